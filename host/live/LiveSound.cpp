/*
 * Carries machine audio in batches through volume scaling into the device's ring, and turns the
 * ring's fill, or the host clock without a device, into a wait. Take discards the previous batch,
 * so Wait must first have sent its remainder.
 */
#include "host/live/LiveSound.h"

#include <algorithm>
#include <chrono>

namespace zub {

Time HostNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Time FramesToNs(std::size_t frames) { return TimeOfTick(static_cast<std::int64_t>(frames), kAudioRateHz); }

void ApplyVolume(std::vector<std::int16_t>& samples, int percent) {
  if (percent == 100) return;
  // The product is an int, so 30000 at 200 percent reaches 60000 before clamping to 32767.
  for (std::int16_t& s : samples) s = static_cast<std::int16_t>(std::clamp(s * percent / 100, -32768, 32767));
}

void AudioFeed::Take(Machine& machine, int percent) {
  chunk_.clear();
  pushed_ = 0;
  machine.Audio().Drain(chunk_);
  ApplyVolume(chunk_, percent);
  Push();
}

void AudioFeed::Finish(Machine& machine, int percent) {
  // Marked before the last push, so running dry meanwhile counts no underrun.
  if (sound_) sound_->Ring().Finish();
  Take(machine, percent);
}

bool AudioFeed::Behind(Time now) const {
  return sound_ ? sound_->Ring().QueuedFrames() < sound_->DeviceFrames() : pacer_.LagAt(now, HostNow()) > 20 * kNsPerMs;
}

Time AudioFeed::Wait(Time now) {
  if (!sound_) return pacer_.WaitFor(now, HostNow());
  Push();
  const std::size_t queued = sound_->Ring().QueuedFrames();
  // Frames left over mean the ring was full: retry in 1 ms.
  if (pushed_ < chunk_.size() / 2) return kNsPerMs;
  return queued > kAudioAheadFrames ? FramesToNs(queued - kAudioAheadFrames) : 0;
}

void AudioFeed::Push() {
  if (!sound_ || pushed_ * 2 >= chunk_.size()) return;
  pushed_ += sound_->Ring().Push(chunk_.data() + pushed_ * 2, chunk_.size() / 2 - pushed_);
}

}  // namespace zub
