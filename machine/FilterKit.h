// What the two filters of the audio output (LevelOutput, StreamOutput) and their plain references share:
// the units of time they work in, the tolerance of their rest state, and the hand-over of their lists
// between the machine's thread and the rendering side. Only for the filters' own files.
#pragma once
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/AnalogLowPass.h"
#include "machine/StreamOutput.h"
#include "machine/Time.h"

namespace zub::filter {

using Complex = std::complex<double>;

inline Complex PoleOf(const AnalogLowPass::Mode& m) { return {m.pole_re, m.pole_im}; }

// Thirds of a nanosecond: the finest unit in which both the nanosecond timeline and the output frames
// fall on whole numbers (a frame is 62 500 of them).
constexpr std::int64_t kThirdNsPerFrame = 3 * kNsPerSecond / kAudioRateHz;
constexpr double kSecondsPerThirdNs = 1.0 / (3.0 * static_cast<double>(kNsPerSecond));
constexpr double kSecondsPerStreamTick = 1.0 / static_cast<double>(kStreamTicksPerSecond);
static_assert(kThirdNsPerFrame * kAudioRateHz == 3 * kNsPerSecond);
static_assert(kStreamTicksPerFrame * kAudioRateHz == kStreamTicksPerSecond);

// Below this a filter's output has no audible trace left: far under one 16-bit step.
constexpr double kRestTolerance = 1e-4;

// Whether some lane of a*(|b|+|c|), each lane worked out as a float as the scalar sum of the terms works
// it out, reaches the tolerance: then that sum of non-negative terms does too, and the state is not at
// rest. (Only a state near rest is summed term by term.)
using IntLanes = std::int32_t __attribute__((vector_size(16)));
inline bool SomeLaneReachesRest(FloatLanes a, FloatLanes b, FloatLanes c) {
  const IntLanes noSign = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
  const FloatLanes term = a * (reinterpret_cast<FloatLanes>(reinterpret_cast<IntLanes>(b) & noSign) +
                               reinterpret_cast<FloatLanes>(reinterpret_cast<IntLanes>(c) & noSign));
  // The least float not below the tolerance.
  static const float threshold = [] {
    float f = static_cast<float>(kRestTolerance);
    return static_cast<double>(f) < kRestTolerance ? std::nextafter(f, 1.0f) : f;
  }();
  const IntLanes reached = term >= FloatLanes{threshold, threshold, threshold, threshold};
#if defined(__SSE__)
  return __builtin_ia32_movmskps(reinterpret_cast<FloatLanes>(reached)) != 0;
#else
  return (reached[0] | reached[1] | reached[2] | reached[3]) != 0;
#endif
}

// The rendering side's list, not rendered from `head` on, takes what the pushing side put after the
// `room` places it keeps in front: what is left on the rendering side (a few items after the last frame
// asked for) goes into that room and the two lists change hands, so nothing else is copied. The pushing
// side's list is left as room alone.
template <class T>
void HandOver(std::vector<T>& rendered, std::size_t& head, std::vector<T>& incoming, std::size_t room) {
  const std::size_t left = rendered.size() - head;
  if (left > room) {
    rendered.erase(rendered.begin(), rendered.begin() + static_cast<std::ptrdiff_t>(head));
    rendered.insert(rendered.end(), incoming.begin() + static_cast<std::ptrdiff_t>(room), incoming.end());
    head = 0;
  } else {
    std::copy(rendered.begin() + static_cast<std::ptrdiff_t>(head), rendered.end(),
              incoming.begin() + static_cast<std::ptrdiff_t>(room - left));
    rendered.swap(incoming);
    head = room - left;
  }
  incoming.resize(room);
}

}  // namespace zub::filter
