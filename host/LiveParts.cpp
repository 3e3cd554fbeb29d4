/*
 * Holds the parts of a live run that need neither window nor sound device: a sample ring, a pacer,
 * picture geometry and a line of text about the cards. The ring passes stereo frames from one
 * producer calling Push to one consumer calling Pop, and its atomic counters are their only link.
 * The pacer ties virtual time to host time through a pair of base times.
 */
#include "host/LiveParts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zub {

AudioRing::AudioRing(std::size_t capacityFrames) : capacity_(capacityFrames), samples_(capacityFrames * 2) {}

std::size_t AudioRing::QueuedFrames() const {
  return static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
}

// Returns how many frames fitted; the caller keeps the rest. The counters only grow, and a
// position is the counter modulo the capacity. With capacity 8, written 14 and read 10, 4 frames
// are queued and 4 fit: 2 go to position 6 and 2 wrap to the start.
std::size_t AudioRing::Push(const std::int16_t* samples, std::size_t frames) {
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  const std::size_t queued = static_cast<std::size_t>(written - read_.load(std::memory_order_acquire));
  const std::size_t count = std::min(frames, capacity_ - queued);
  const std::size_t at = static_cast<std::size_t>(written % capacity_);
  const std::size_t first = std::min(count, capacity_ - at);
  std::memcpy(&samples_[at * 2], samples, first * 2 * sizeof(std::int16_t));
  std::memcpy(samples_.data(), samples + first * 2, (count - first) * 2 * sizeof(std::int16_t));
  // Stored with release after the copies, so a consumer that sees the new count also sees the
  // samples.
  written_.store(written + count, std::memory_order_release);
  if (count > 0) started_.store(true, std::memory_order_release);
  return count;
}

void AudioRing::Pop(std::int16_t* out, std::size_t frames) {
  const std::uint64_t read = read_.load(std::memory_order_relaxed);
  const std::size_t queued = static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read);
  const std::size_t count = std::min(frames, queued);
  const std::size_t at = static_cast<std::size_t>(read % capacity_);
  const std::size_t first = std::min(count, capacity_ - at);
  std::memcpy(out, &samples_[at * 2], first * 2 * sizeof(std::int16_t));
  std::memcpy(out + first * 2, samples_.data(), (count - first) * 2 * sizeof(std::int16_t));
  std::memset(out + count * 2, 0, (frames - count) * 2 * sizeof(std::int16_t));
  read_.store(read + count, std::memory_order_release);
  // A shortfall is filled with silence, but counts as an underrun only between the first Push and
  // the finish.
  if (count < frames && started_.load(std::memory_order_acquire) && !finished_.load(std::memory_order_acquire))
    underruns_.fetch_add(1, std::memory_order_relaxed);
}

Time ClockPacer::WaitFor(Time virtualNow, Time hostNow) {
  // The first call, or too great a lag, sets new bases, so lost time is dropped instead of being
  // caught up.
  if (!started_ || LagAt(virtualNow, hostNow) > kMaxLagNs) {
    started_ = true;
    virtualBase_ = virtualNow;
    hostBase_ = hostNow;
    return 0;
  }
  // With bases 100 virtual and 1000 host, virtual 130 is due at 1030; at host time 1010 the wait
  // is 20.
  const Time due = hostBase_ + (virtualNow - virtualBase_);
  return std::max<Time>(0, due - hostNow);
}

Time ClockPacer::LagAt(Time virtualNow, Time hostNow) const {
  if (!started_) return 0;
  return std::max<Time>(0, hostNow - (hostBase_ + (virtualNow - virtualBase_)));
}

PixelRect FitPicture(int outputW, int outputH) {
  PixelRect r;
  // Whole multiples of 320 x 240 come first: 1920 x 1080 gives n = 4, so 1280 x 960 at (320, 60).
  // A smaller output gets the largest 4:3 area instead: 300 x 200 gives 266 x 200.
  const int n = std::min(outputW / 320, outputH / 240);
  if (n >= 1) {
    r.w = 320 * n;
    r.h = 240 * n;
  } else if (outputW * 3 <= outputH * 4) {
    r.w = outputW;
    r.h = outputW * 3 / 4;
  } else {
    r.w = outputH * 4 / 3;
    r.h = outputH;
  }
  r.x = (outputW - r.w) / 2;
  r.y = (outputH - r.h) / 2;
  return r;
}

Prescale PrescaleFor(int srcW, int srcH, int dstW, int dstH) {
  // Rounds up, so the scaled source covers the target: 200 to 960 gives 5. The source size must
  // not be zero.
  auto axis = [](int src, int dst) { return std::max(1, (dst + src - 1) / src); };
  return {axis(srcW, dstW), axis(srcH, dstH)};
}

std::string CardPortsLine(const MachineConfig& config) {
  auto card = [](const char* name, const std::optional<std::uint16_t>& port) {
    if (!port) return std::string("no ") + name;
    char text[16];
    std::snprintf(text, sizeof text, "$%03X", static_cast<unsigned>(*port));
    return std::string(name) + " at " + text;
  };
  return card("Sound Blaster", config.sbPort) + ", " + card("Gravis Ultrasound", config.gusPort) + ", " +
         card("port DAC", config.dacPort);
}

}  // namespace zub
