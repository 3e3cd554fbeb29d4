// Instruments of the song, synthesised from scratch.
//
// Pitched instruments are tuned by their cycle length P: a note C played at
// period 428 (C-2, ≈ 8287 samples per second) sounds 8287 / P Hz.  Sustained
// instruments are built from oscillators that complete a whole number of
// cycles inside the loop, so the loop is a seamless period of the signal;
// their attack, where they have one, is the same periodic signal faded in.
// Drums are recorded for playback at C-3 (≈ 16574 samples per second).
#include "compose_synth.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace compose {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;

}  // namespace

double Sin2Pi(double cycles) {
  double c = cycles - std::floor(cycles);  // [0, 1)
  if (c >= 0.5) c -= 1.0;                  // [-0.5, 0.5)
  // Fold into [-0.25, 0.25] with sin(pi − x) = sin(x).
  if (c > 0.25) c = 0.5 - c;
  if (c < -0.25) c = -0.5 - c;
  const double x = 2.0 * kPi * c;
  const double x2 = x * x;
  // Taylor series to x^19: error below 1e-15 on [-pi/2, pi/2].
  double term = x;
  double sum = x;
  for (int k = 1; k <= 9; ++k) {
    term *= -x2 / static_cast<double>((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

double Exp(double x) {
  if (x < -700.0) return 0.0;
  if (x > 700.0) x = 700.0;
  const double k = std::floor(x / kLn2 + 0.5);
  const double r = x - k * kLn2;  // |r| <= ln2 / 2
  double term = 1.0;
  double sum = 1.0;
  for (int i = 1; i <= 22; ++i) {
    term *= r / static_cast<double>(i);
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

double Exp2(double x) { return Exp(x * kLn2); }

double Tanh(double x) {
  if (x > 20.0) return 1.0;
  if (x < -20.0) return -1.0;
  const double e = Exp(2.0 * x);
  return (e - 1.0) / (e + 1.0);
}

std::uint32_t Noise::NextBits() {
  std::uint32_t x = state_;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  state_ = x;
  return x;
}

double Noise::Next() { return static_cast<double>(NextBits()) / 2147483648.0 - 1.0; }

namespace {

using Signal = std::vector<double>;

// RBJ biquad.  Coefficients come from our own sine, so they are exact
// functions of the arguments on every machine.
class Biquad {
 public:
  enum class Kind { kLowPass, kHighPass, kBandPass };
  Biquad(Kind kind, double cutoffHz, double q, double rateHz) {
    const double w = cutoffHz / rateHz;  // cycles per sample
    const double cs = Sin2Pi(w + 0.25);
    const double sn = Sin2Pi(w);
    const double alpha = sn / (2.0 * q);
    double b0 = 0, b1 = 0, b2 = 0;
    switch (kind) {
      case Kind::kLowPass:
        b0 = (1.0 - cs) / 2.0;
        b1 = 1.0 - cs;
        b2 = b0;
        break;
      case Kind::kHighPass:
        b0 = (1.0 + cs) / 2.0;
        b1 = -(1.0 + cs);
        b2 = b0;
        break;
      case Kind::kBandPass:
        b0 = alpha;
        b1 = 0.0;
        b2 = -alpha;
        break;
    }
    const double a0 = 1.0 + alpha;
    b0_ = b0 / a0;
    b1_ = b1 / a0;
    b2_ = b2 / a0;
    a1_ = -2.0 * cs / a0;
    a2_ = (1.0 - alpha) / a0;
  }
  double Run(double x) {
    const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double b0_ = 0, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

int Samples(double seconds, double rate) {
  int n = static_cast<int>(seconds * rate);
  return n + (n & 1);
}

// Linear fade to silence over the last `seconds` of a one-shot.
void FadeTail(Signal& s, double seconds, double rate) {
  const int n = std::min<int>(static_cast<int>(s.size()), static_cast<int>(seconds * rate));
  for (int i = 0; i < n; ++i) {
    s[s.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(n);
  }
}

// Scales to the given peak and rounds half away from zero.
std::vector<std::int8_t> Quantize(const Signal& s, double peak) {
  double top = 0.0;
  for (double v : s) top = std::max(top, std::fabs(v));
  const double scale = top > 0.0 ? peak / top : 0.0;
  std::vector<std::int8_t> out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double v = s[i] * scale;
    double r = v >= 0.0 ? std::floor(v + 0.5) : -std::floor(-v + 0.5);
    r = std::clamp(r, -127.0, 127.0);
    out[i] = static_cast<std::int8_t>(r);
  }
  return out;
}

// Subtracts a one-pole estimate of the running mean (a gentle DC blocker).
void BlockDc(Signal& s) {
  double x1 = 0.0, y1 = 0.0;
  for (double& v : s) {
    const double y = v - x1 + 0.9975 * y1;
    x1 = v;
    y1 = y;
    v = y;
  }
}

Sample OneShot(std::string name, const Signal& s, double peak = 126.0) {
  Sample out;
  out.name = std::move(name);
  out.data = Quantize(s, peak);
  if (out.data.size() & 1) out.data.push_back(0);
  out.data[0] = 0;
  out.data[1] = 0;
  return out;
}

// A looped instrument: `attack` samples of fade-in followed by one period
// of `loopLen` samples; `periodic(n)` must repeat every loopLen samples.
// A `drive` above 0 saturates the period softly (tanh of drive × v / rms),
// which lowers its crest factor so it sounds louder at the same peak.
template <typename F>
Sample Looped(std::string name, int attack, int loopLen, double peak, double drive, F periodic) {
  // Start the period at an upward zero crossing so the first bytes are near
  // silence and the note begins without a click.
  Signal cycle(loopLen);
  for (int n = 0; n < loopLen; ++n) cycle[n] = periodic(n);
  double mean = 0.0;
  for (double v : cycle) mean += v;
  mean /= loopLen;
  for (double& v : cycle) v -= mean;
  if (drive > 0.0) {
    double squares = 0.0;
    for (double v : cycle) squares += v * v;
    const double rms = std::sqrt(squares / loopLen);
    for (double& v : cycle) v = Tanh(drive * v / rms);
    // Odd saturation of a signal without DC keeps it without DC only
    // approximately; take the rest out.
    double m = 0.0;
    for (double v : cycle) m += v;
    m /= loopLen;
    for (double& v : cycle) v -= m;
  }
  int start = 0;
  double best = 1e300;
  for (int n = 0; n < loopLen; ++n) {
    const double prev = cycle[(n + loopLen - 1) % loopLen];
    if (prev < 0.0 && cycle[n] >= 0.0 && std::fabs(cycle[n]) < best) {
      best = std::fabs(cycle[n]);
      start = n;
    }
  }
  const int lead = 2;  // the two silent bytes every sample begins with
  Signal s(lead + attack + loopLen, 0.0);
  for (int i = 0; i < attack + loopLen; ++i) {
    const double v = cycle[(start - attack % loopLen + loopLen + i) % loopLen];
    double env = 1.0;
    if (i < attack) {
      const double t = static_cast<double>(i) / attack;
      env = t * t * (3.0 - 2.0 * t);
    }
    s[lead + i] = v * env;
  }
  Sample out;
  out.name = std::move(name);
  out.data = Quantize(s, peak);
  out.loopStart = lead + attack;
  out.loopLength = loopLen;
  if ((out.loopStart & 1) || (out.loopLength & 1)) throw std::logic_error("odd loop");
  return out;
}

// ---------------------------------------------------------------- drums

Signal KickSignal(double rate) {
  const int n = Samples(0.34, rate);
  Signal s(n);
  Noise noise(0x4B1C);
  Biquad clickFilter(Biquad::Kind::kLowPass, 3000.0, 0.7, rate);
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    const double f = 44.0 + 115.0 * Exp(-t / 0.035) + 320.0 * Exp(-t / 0.005);
    phase += f / rate;
    const double env = std::min(1.0, t / 0.0015) * Exp(-t / 0.17);
    const double body = Sin2Pi(phase) * env;
    const double click = clickFilter.Run(noise.Next()) * Exp(-t / 0.0025) * 0.5;
    s[i] = Tanh(1.9 * (body + click));
  }
  FadeTail(s, 0.04, rate);
  return s;
}

Signal ClapSignal(double rate) {
  const int n = Samples(0.36, rate);
  Signal s(n);
  Noise noise(0xC1A9);
  Biquad band(Biquad::Kind::kBandPass, 1150.0, 1.3, rate);
  Biquad snap(Biquad::Kind::kHighPass, 3200.0, 0.7, rate);
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    double env = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double tk = k * 0.0095;
      if (t >= tk) env += 0.75 * Exp(-(t - tk) / 0.0035);
    }
    if (t >= 0.028) env += Exp(-(t - 0.028) / 0.085);
    const double w = noise.Next();
    const double body = band.Run(w) * env * 2.2;
    const double bright = snap.Run(w) * Exp(-t / 0.05) * 0.35;
    phase += (180.0 + 40.0 * Exp(-t / 0.01)) / rate;
    const double tone = Sin2Pi(phase) * Exp(-t / 0.045) * 0.45;
    s[i] = Tanh(1.4 * (body + bright + tone));
  }
  FadeTail(s, 0.05, rate);
  BlockDc(s);
  return s;
}

// Six detuned square waves, as in the classic analogue hi-hat circuit.
double Metal(double t) {
  static const double kFreq[6] = {349.0, 517.5, 628.3, 888.6, 918.0, 1360.0};
  double sum = 0.0;
  for (double f : kFreq) sum += Sin2Pi(f * t) >= 0.0 ? 1.0 : -1.0;
  return sum / 6.0;
}

Signal HatSignal(double rate, double seconds, double decay, std::uint32_t seed) {
  const int n = Samples(seconds, rate);
  Signal s(n);
  Noise noise(seed);
  Biquad hp1(Biquad::Kind::kHighPass, 5200.0, 0.8, rate);
  Biquad hp2(Biquad::Kind::kHighPass, 5200.0, 0.8, rate);
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    const double src = 0.6 * Metal(t) + 0.55 * noise.Next();
    const double env = std::min(1.0, t / 0.0008) * Exp(-t / decay);
    s[i] = hp2.Run(hp1.Run(src)) * env;
  }
  FadeTail(s, std::min(0.03, seconds / 3), rate);
  return s;
}

Signal CrashSignal(double rate) {
  const int n = Samples(1.55, rate);
  Signal s(n);
  Noise noise(0xC4A5);
  Biquad hp(Biquad::Kind::kHighPass, 3400.0, 0.7, rate);
  Biquad band(Biquad::Kind::kBandPass, 5200.0, 0.9, rate);
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    const double src = 0.5 * Metal(t * 1.37) + noise.Next();
    const double env = std::min(1.0, t / 0.003) * (0.75 * Exp(-t / 0.55) + 0.25 * Exp(-t / 0.06));
    s[i] = (hp.Run(src) + 0.6 * band.Run(src)) * env;
  }
  FadeTail(s, 0.3, rate);
  return s;
}

// A deep boom with a rumble: the accent of the opening bars.
Signal ImpactSignal(double rate) {
  const int n = Samples(1.1, rate);
  Signal s(n);
  Noise noise(0x1A9C);
  Biquad lp(Biquad::Kind::kLowPass, 500.0, 0.8, rate);
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    phase += (36.0 + 90.0 * Exp(-t / 0.07)) / rate;
    const double boom = Sin2Pi(phase) * std::min(1.0, t / 0.002) * Exp(-t / 0.42);
    const double rumble = lp.Run(noise.Next()) * Exp(-t / 0.22) * 1.6;
    s[i] = Tanh(1.6 * (boom + rumble));
  }
  FadeTail(s, 0.15, rate);
  BlockDc(s);
  return s;
}

Signal TomSignal(double rate) {
  const int n = Samples(0.42, rate);
  Signal s(n);
  Noise noise(0x7031);
  Biquad lp(Biquad::Kind::kLowPass, 2500.0, 0.7, rate);
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    phase += 130.0 * (1.0 + 0.55 * Exp(-t / 0.04)) / rate;
    const double env = std::min(1.0, t / 0.001) * Exp(-t / 0.14);
    s[i] = Tanh(1.5 * (Sin2Pi(phase) * env + lp.Run(noise.Next()) * Exp(-t / 0.006) * 0.4));
  }
  FadeTail(s, 0.05, rate);
  return s;
}

// ------------------------------------------------------- pitched sounds

// Bass: a saw through a closing low-pass, one cycle per 128 samples, with
// a sub fundamental.  Each attack cycle is a little darker than the last;
// the final cycle loops.
Sample BassSample() {
  constexpr int kP = 128;
  constexpr int kAttackCycles = 18;
  Signal s;
  s.reserve((kAttackCycles + 1) * kP + 2);
  s.push_back(0.0);
  s.push_back(0.0);
  for (int c = 0; c <= kAttackCycles; ++c) {
    const double hc = 5.0 + 26.0 * Exp(-c / 3.5);
    for (int n = 0; n < kP; ++n) {
      double v = 0.0;
      for (int h = 1; h < kP / 2; ++h) {
        const double r = h / hc;
        const double lp = 1.0 / std::sqrt(1.0 + r * r * r * r);
        const double odd = (h & 1) ? 1.0 : 0.7;  // a touch of square for body
        v += odd * lp / h * Sin2Pi(static_cast<double>(h * n) / kP);
      }
      v += 0.55 * Sin2Pi(static_cast<double>(n) / kP);
      s.push_back(v);
    }
  }
  Sample out;
  out.name = "bass";
  out.data = Quantize(s, 124.0);
  out.data[0] = 0;
  out.data[1] = 0;
  out.loopStart = 2 + kAttackCycles * kP;
  out.loopLength = kP;
  out.volume = 64;
  return out;
}

struct Voice {
  int cycles;  // whole cycles per loop
  double gain;
  double phase;
};

// Sum of band-limited saws; harmonics stop below half the sample rate and
// are shaped by a gentle low-pass at `cutoff` cycles per sample.
double SawVoices(const std::vector<Voice>& voices, int loopLen, int n, double cutoff, int poles) {
  double v = 0.0;
  for (const Voice& voice : voices) {
    for (int h = 1; 2 * h * voice.cycles < loopLen; ++h) {
      const double f = static_cast<double>(h * voice.cycles) / loopLen;
      const double r = f / cutoff;
      double lp = 1.0 + r * r;
      if (poles == 4) lp = 1.0 + r * r * r * r;
      const double phase = static_cast<double>(static_cast<long long>(h) * voice.cycles * n % loopLen) / loopLen;
      v += voice.gain / h / std::sqrt(lp) * Sin2Pi(phase + h * voice.phase);
    }
  }
  return v;
}

std::vector<Voice> Detuned(int base, std::initializer_list<int> offsets, Noise& noise, double gain) {
  std::vector<Voice> out;
  for (int d : offsets) out.push_back({base + d, gain, noise.Next()});
  return out;
}

// Lead: a supersaw of five saws, one cycle per 32 samples.
Sample LeadSample() {
  constexpr int kL = 8192;
  Noise noise(0x1EAD);
  std::vector<Voice> voices = Detuned(256, {-3, -1, 0, 1, 3}, noise, 0.8);
  voices[2].gain = 1.0;
  return Looped("lead", 0, kL, 124.0, 0.35, [&](int n) { return SawVoices(voices, kL, n, 0.30, 2); });
}

// Choir "aah": four voices whose harmonics are weighted by the formants of
// an open vowel, each with its own slow vibrato.  One cycle per 32 samples.
Sample ChoirSample() {
  constexpr int kL = 16384;
  constexpr int kAttack = 640;
  struct Formant {
    double hz, gain, width;
  };
  // The melody sits around A-2, where playback runs 1.78 times faster
  // than at C-2, so the vowel's formants are placed that much lower.
  static const Formant kVowel[] = {{450, 1.0, 140}, {645, 0.55, 150}, {1630, 0.22, 220}, {2130, 0.08, 260}};
  struct ChoirVoice {
    int cycles, vibCycles;
    double vibDepth;
    std::vector<double> phases;
  };
  Noise noise(0xC401);
  std::vector<ChoirVoice> voices;
  for (int d : {-2, -1, 1, 2}) {
    ChoirVoice v;
    v.cycles = 512 + d;
    v.vibCycles = 5 + static_cast<int>(voices.size());
    v.vibDepth = 0.006 * v.cycles / (2.0 * kPi * v.vibCycles);
    for (int h = 0; h < 16; ++h) v.phases.push_back(noise.Next());
    voices.push_back(v);
  }
  return Looped("choir aah", kAttack, kL, 122.0, 0.4, [&](int n) {
    double sum = 0.0;
    for (const ChoirVoice& v : voices) {
      const double base = static_cast<double>(static_cast<long long>(v.cycles) * n % kL) / kL +
                          v.vibDepth * Sin2Pi(static_cast<double>(v.vibCycles * n % kL) / kL);
      for (int h = 1; 2 * h * v.cycles < kL; ++h) {
        const double hz = h * v.cycles * kRateC2 / kL;
        double g = 0.0;
        for (const Formant& f : kVowel) {
          const double r = (hz - f.hz) / f.width;
          g += f.gain / (1.0 + r * r);
        }
        g = 0.12 / h + g;  // a little of the plain glottal spectrum
        sum += g * Sin2Pi(h * base + v.phases[h - 1]);
      }
    }
    return sum;
  });
}

// Pad chords: root, third, fifth and octave, three detuned saws each, one
// cycle of the root per 64 samples, soft low-pass, slow attack.
Sample PadSample(std::string name, int third, std::uint32_t seed) {
  constexpr int kL = 16384;
  constexpr int kAttack = 2900;
  auto cyclesOf = [](int semitones) { return static_cast<int>(std::floor(256.0 * Exp2(semitones / 12.0) + 0.5)); };
  Noise noise(seed);
  std::vector<Voice> voices;
  const struct {
    int semis;
    double gain;
    std::initializer_list<int> detune;
  } notes[] = {{0, 1.0, {-1, 0, 2}}, {third, 0.75, {-2, 0, 1}}, {7, 0.85, {-1, 1, 2}}, {12, 0.55, {-3, 0, 2}}};
  for (const auto& nt : notes) {
    for (Voice v : Detuned(cyclesOf(nt.semis), nt.detune, noise, nt.gain)) voices.push_back(v);
  }
  return Looped(std::move(name), kAttack, kL, 122.0, 0.0, [&](int n) { return SawVoices(voices, kL, n, 0.075, 4); });
}

// Decaying saw partials: higher harmonics die first, like a plucked string.
Signal Plucked(double seconds, std::initializer_list<double> ratios, double baseDecay, double hDecay,
               double cyclesPerSample, std::uint32_t seed) {
  const int n = Samples(seconds, kRateC2);
  Signal s(n, 0.0);
  Noise noise(seed);
  for (double ratio : ratios) {
    for (double detune : {0.9965, 1.0035}) {
      const double f = cyclesPerSample * ratio * detune;
      const double ph = noise.Next();
      for (int h = 1; h * f < 0.45; ++h) {
        const double rate = baseDecay + hDecay * h;
        for (int i = 0; i < n; ++i) {
          const double t = i / kRateC2;
          s[i] += Exp(-t * rate) / h * Sin2Pi(h * (f * i + ph));
        }
      }
    }
  }
  for (int i = 0; i < n; ++i) s[i] *= std::min(1.0, i / 12.0);
  FadeTail(s, 0.04, kRateC2);
  BlockDc(s);
  return s;
}

Sample BellSample() {
  const int n = Samples(1.0, kRateC2);
  Signal s(n);
  for (int i = 0; i < n; ++i) {
    const double t = i / kRateC2;
    const double c = i / 32.0;
    const double index = 0.35 + 2.1 * Exp(-t / 0.12);
    const double body = Sin2Pi(c + index / (2.0 * kPi) * Sin2Pi(2.0 * c)) * Exp(-t / 0.38);
    const double tine = Sin2Pi(4.0 * c) * Exp(-t / 0.05) * 0.3;
    s[i] = (body + tine) * std::min(1.0, t / 0.002);
  }
  FadeTail(s, 0.08, kRateC2);
  BlockDc(s);
  return OneShot("bell", s, 124.0);
}

// Chip: a square and a quieter, slightly sharp 25 % pulse, for arpeggio
// chords; the pulse only colours the square, so their beating never
// cancels the sound.
Sample ChipSample() {
  constexpr int kL = 4096;
  return Looped("chip square", 0, kL, 120.0, 0.0, [](int n) {
    double v = 0.0;
    for (int h = 1; 2 * h * 128 < kL; h += 2) {
      v += 1.0 / h * Sin2Pi(static_cast<double>(static_cast<long long>(h) * 128 * n % kL) / kL);
    }
    for (int h = 1; 2 * h * 129 < kL; ++h) {
      const double duty = Sin2Pi(h / 8.0);  // sin(pi·h/4): the 25 % pulse's spectrum
      v += 0.35 * duty / h * Sin2Pi(static_cast<double>(static_cast<long long>(h) * 129 * n % kL) / kL + 0.25);
    }
    return v;
  });
}

// Noise for risers: band-limited, looped; its colour rises with the pitch.
Sample NoiseSample() {
  constexpr int kL = 8192;
  Noise noise(0x5EEE);
  Signal white(kL);
  for (double& v : white) v = noise.Next();
  Biquad band(Biquad::Kind::kBandPass, 1800.0, 0.6, kRateC2);
  Biquad hp(Biquad::Kind::kHighPass, 300.0, 0.7, kRateC2);
  Signal filtered(kL);
  // Three passes over the periodic input bring the filters to their
  // periodic steady state, so the loop joins without a step.
  for (int pass = 0; pass < 3; ++pass) {
    for (int i = 0; i < kL; ++i) filtered[i] = hp.Run(band.Run(white[i]));
  }
  return Looped("noise", 0, kL, 118.0, 0.0, [&](int n) { return filtered[n]; });
}

}  // namespace

std::vector<Sample> BuildSamples() {
  std::vector<Sample> out(kInstrumentCount);
  auto set = [&](Instrument slot, Sample s) { out[slot - 1] = std::move(s); };

  const Signal kick = KickSignal(kRateC3);
  const Signal clap = ClapSignal(kRateC3);
  // Kick and clap on one channel: the layered hit keeps the kick's own
  // level (both peak at 1 before the soft limit), so beats 2 and 4 are
  // no weaker than 1 and 3.
  Signal kickClap = kick;
  double kickPeak = 0.0, clapPeak = 0.0;
  for (double v : kick) kickPeak = std::max(kickPeak, std::fabs(v));
  for (double v : clap) clapPeak = std::max(clapPeak, std::fabs(v));
  for (std::size_t i = 0; i < kickClap.size(); ++i) {
    const double layered = kick[i] / kickPeak + (i < clap.size() ? 0.7 * clap[i] / clapPeak : 0.0);
    kickClap[i] = Tanh(1.3 * layered) / Tanh(1.3);
  }
  set(kKick, OneShot("kick", kick));
  set(kKickClap, OneShot("kick+clap", kickClap));
  set(kClap, OneShot("clap", clap));
  set(kOpenHat, OneShot("open hat", HatSignal(kRateC3, 0.30, 0.10, 0x0BE7)));
  set(kClosedHat, OneShot("closed hat", HatSignal(kRateC3, 0.08, 0.018, 0xC105)));
  set(kCrash, OneShot("crash", CrashSignal(kRateC3)));
  set(kImpact, OneShot("impact", ImpactSignal(kRateC2)));
  set(kTom, OneShot("tom", TomSignal(kRateC3)));
  set(kBass, BassSample());
  set(kLead, LeadSample());
  set(kChoir, ChoirSample());
  set(kPadMinor, PadSample("pad minor", 3, 0x9AD3));
  set(kPadMajor, PadSample("pad major", 4, 0x9AD4));
  set(kPluck, OneShot("pluck", Plucked(0.55, {1.0}, 3.5, 2.6, 1.0 / 32.0, 0x9C01), 124.0));
  set(kBell, BellSample());
  set(kChip, ChipSample());
  set(kStab, OneShot("stab", Plucked(0.45, {1.0, 1.4983, 2.0, 2.9966}, 5.0, 2.0, 1.0 / 32.0, 0x57AB), 124.0));
  set(kNoise, NoiseSample());

  // Default volumes: the mix before any volume command.
  const std::pair<Instrument, int> kVolumes[] = {
      {kClap, kClapVolume}, {kOpenHat, 40}, {kClosedHat, 34}, {kCrash, 44},    {kTom, 50},
      {kBass, 42},          {kLead, 42},    {kChoir, 45},     {kPadMinor, 46}, {kPadMajor, 46},
      {kPluck, 40},         {kBell, 42},    {kChip, 30},      {kStab, 44},     {kNoise, 40},
  };
  for (const auto& [slot, volume] : kVolumes) out[slot - 1].volume = volume;
  return out;
}

}  // namespace compose
