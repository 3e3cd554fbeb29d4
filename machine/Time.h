// The virtual PC's one timeline: a signed 64-bit count of nanoseconds since power-on.
#pragma once
#include <cstdint>

namespace zub {

using Time = std::int64_t;  // nanoseconds

constexpr Time kNsPerSecond = 1'000'000'000;
constexpr Time kNsPerMs = 1'000'000;
constexpr Time kNever = INT64_MAX;

// An ISA bus cycle: what one IN or OUT costs on the machines of the era.
constexpr Time kBusCycleNs = 1'000;
// What a BIOS, DOS or runtime service call costs, whatever it does.
constexpr Time kServiceCallNs = 10'000;

// PIT input clock.
constexpr std::int64_t kPitHz = 1'193'182;

// Exact conversions between nanoseconds and the ticks of a clock of `hz` (up to a few GHz), for t, k >= 0.
// Splitting off whole seconds keeps every product inside 64 bits.
constexpr std::int64_t TicksAt(Time t, std::int64_t hz) {
  return t / kNsPerSecond * hz + t % kNsPerSecond * hz / kNsPerSecond;
}
// Time at which tick k of a clock of rate hz begins (the first nanosecond with TicksAt >= k).
constexpr Time TimeOfTick(std::int64_t k, std::int64_t hz) {
  return k / hz * kNsPerSecond + (k % hz * kNsPerSecond + hz - 1) / hz;
}

}  // namespace zub
