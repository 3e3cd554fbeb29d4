// The analog side of the machine's audio output: the rate it is sampled at, and the continuous-time
// low-pass filters a card's held level goes through before it is sampled (LevelOutput, StreamOutput).
#pragma once
#include <cstdint>
#include <vector>

namespace zub {

constexpr std::int64_t kAudioRateHz = 48'000;

// A continuous-time low-pass filter made of first- and second-order sections with unity gain at DC, kept
// in modal form: y = sum of Re(gain * z) over the modes, where each mode's state obeys z' = pole * z + u.
// A conjugate pair of poles is one mode with its gain doubled. The poles must be distinct.
class AnalogLowPass {
 public:
  struct Section {
    double cutoffHz = 0;
    double q = 0;  // 0: a first-order section; otherwise above 0.5 (complex poles)
  };
  struct Mode {
    double pole_re = 0, pole_im = 0;  // rad/s
    double gain_re = 0, gain_im = 0;  // 1/s
  };
  explicit AnalogLowPass(std::vector<Section> sections);
  const std::vector<Mode>& Modes() const { return modes_; }

 private:
  std::vector<Mode> modes_;
};

// What every 48 kHz capture of these cards goes through before it is sampled: a sixth-order Butterworth
// anti-alias filter above the audible band (18 kHz).
std::vector<AnalogLowPass::Section> AntiAliasSections();

// Four lanes of single-precision arithmetic side by side (the compiler maps it onto the host's vector
// unit, or onto plain scalar code where there is none).
using FloatLanes = float __attribute__((vector_size(16)));

}  // namespace zub
