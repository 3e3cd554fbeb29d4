// Measurements on a capture of the machine's audio (48 kHz, interleaved left and right, 16-bit), over the
// stretch of one channel from `fromSeconds` to `toSeconds` after its first frame.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "machine/Audio.h"

// The frame at a time; a time that is a whole frame in decimal seconds stays on that frame.
inline std::size_t CaptureFrame(double seconds) {
  return static_cast<std::size_t>(seconds * static_cast<double>(zub::kAudioRateHz) + 1e-9);
}

// The length of a capture in seconds.
inline double CaptureSeconds(const std::vector<std::int16_t>& s) {
  return static_cast<double>(s.size() / 2) / static_cast<double>(zub::kAudioRateHz);
}

inline double Rms(const std::vector<std::int16_t>& s, int channel, double fromSeconds, double toSeconds) {
  const std::size_t from = CaptureFrame(fromSeconds), to = CaptureFrame(toSeconds);
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[2 * i + channel]) * s[2 * i + channel];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// Rising zero crossings per second.
inline double Frequency(const std::vector<std::int16_t>& s, int channel, double fromSeconds, double toSeconds) {
  const std::size_t from = CaptureFrame(fromSeconds), to = CaptureFrame(toSeconds);
  std::size_t first = 0, last = 0;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (s[2 * (i - 1) + channel] < 0 && s[2 * i + channel] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  return (crossings - 1) * static_cast<double>(zub::kAudioRateHz) / static_cast<double>(last - first);
}

// The amplitude of one frequency (Hann-windowed), to compare levels within one capture.
inline double Tone(const std::vector<std::int16_t>& s, int channel, double hz, double fromSeconds, double toSeconds) {
  const std::size_t from = CaptureFrame(fromSeconds), to = CaptureFrame(toSeconds);
  const double length = static_cast<double>(to - from);
  double re = 0, im = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i - from) / length);
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / static_cast<double>(zub::kAudioRateHz);
    re += w * s[2 * i + channel] * std::cos(phase);
    im += w * s[2 * i + channel] * std::sin(phase);
  }
  return std::hypot(re, im) * 4 / length;
}
