#include "machine/AnalogLowPass.h"

#include <cassert>
#include <cmath>
#include <complex>
#include <numbers>

namespace zub {

using Complex = std::complex<double>;

AnalogLowPass::AnalogLowPass(std::vector<Section> sections) {
  std::vector<Complex> poles;
  for (const Section& s : sections) {
    const double w = 2.0 * std::numbers::pi * s.cutoffHz;
    if (s.q == 0) {
      poles.push_back(-w);
    } else {
      assert(s.q > 0.5);
      const double re = -w / (2.0 * s.q);
      const double im = w * std::sqrt(1.0 - 1.0 / (4.0 * s.q * s.q));
      poles.push_back({re, im});
      poles.push_back({re, -im});
    }
  }
  // H(s) = K / prod(s - p) with K = prod(-p), so H(0) = 1; residue of pole i: K / prod over j != i (p_i - p_j).
  Complex k = 1.0;
  for (Complex p : poles) k *= -p;
  for (std::size_t i = 0; i < poles.size(); ++i) {
    if (poles[i].imag() < 0) continue;  // folded into its conjugate
    Complex r = k;
    for (std::size_t j = 0; j < poles.size(); ++j)
      if (j != i) r /= poles[i] - poles[j];
    if (poles[i].imag() > 0) r *= 2.0;
    modes_.push_back({poles[i].real(), poles[i].imag(), r.real(), poles[i].imag() > 0 ? r.imag() : 0.0});
  }
}

std::vector<AnalogLowPass::Section> AntiAliasSections() {
  // Sixth-order Butterworth: Q = 1 / (2 cos(k pi / 12)) for k = 1, 3, 5.
  constexpr double kCutoffHz = 18'000;
  return {{kCutoffHz, 0.517638090205041}, {kCutoffHz, 0.707106781186548}, {kCutoffHz, 1.931851652578137}};
}
}  // namespace zub
