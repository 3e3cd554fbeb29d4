// Sample synthesis for the song composer.
//
// Everything here is deterministic: the only floating-point operations are
// IEEE basic arithmetic (+ - * / sqrt, floor), whose results are the same on
// every conforming machine, so the module comes out byte for byte the same
// everywhere.  Sine and exponential are our own series, not the C library's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace compose {

// sin(2·pi·cycles).
double Sin2Pi(double cycles);
// e^x, 2^x, tanh(x).
double Exp(double x);
double Exp2(double x);
double Tanh(double x);

// A small xorshift generator; Next() gives a value in [-1, 1).
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
  std::uint32_t NextBits();
  double Next();

 private:
  std::uint32_t state_;
};

// Playback rates.  A sample's pitch at period p is 3546836 / p samples per
// second; the two reference notes used by the song are C-2 and C-3.
constexpr double kRateC2 = 3546836.0 / 428.0;  // ≈ 8287 Hz
constexpr double kRateC3 = 3546836.0 / 214.0;  // ≈ 16574 Hz

// One finished instrument as it goes into the module.
struct Sample {
  std::string name;               // at most 22 characters
  std::vector<std::int8_t> data;  // signed 8-bit, even length
  int loopStart = 0;              // bytes, even
  int loopLength = 0;             // bytes, even; 0 = one-shot
  int volume = 64;                // default volume 0..64
};

// Slot numbers (1-based, as the patterns name them).
enum Instrument : int {
  kKick = 1,
  kKickClap,
  kClap,
  kOpenHat,
  kClosedHat,
  kCrash,
  kImpact,
  kTom,
  kBass,
  kLead,
  kChoir,
  kPadMinor,
  kPadMajor,
  kPluck,
  kBell,
  kChip,
  kStab,
  kNoise,
  kInstrumentCount = kNoise
};

// The clap's default volume; retriggered claps keep it.
constexpr int kClapVolume = 52;

// Builds all instruments, indexed by slot − 1.
std::vector<Sample> BuildSamples();

}  // namespace compose
