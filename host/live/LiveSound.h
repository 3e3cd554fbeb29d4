// The live front end's sound device: SDL's audio thread plays what the machine's thread puts in the ring.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/live/Live.h"
#include "host/live/LiveParts.h"
#include "host/live/Sdl.h"
#include "machine/Audio.h"

namespace zub {

constexpr std::size_t kRingFrames = 8192;  // 170 ms: far more than is ever queued, so a push never waits

// The sound device, fed from the ring by SDL's audio thread.
class SoundDevice {
 public:
  SoundDevice() {
    if (!audio_.Ok()) return;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(kAudioRateHz);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(kAudioDeviceFrames);
    want.callback = &SoundDevice::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts if the hardware wants another format, so the ring's frames are
    // always the machine's.
    id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id_ == 0) return;
    deviceFrames_ = have.samples;
    SDL_PauseAudioDevice(id_, 0);
  }
  ~SoundDevice() {
    // Closing waits for the callback to return, so the ring outlives its last use.
    if (id_ != 0) SDL_CloseAudioDevice(id_);
  }
  SoundDevice(const SoundDevice&) = delete;
  SoundDevice& operator=(const SoundDevice&) = delete;

  bool Ok() const { return id_ != 0; }
  // A paused device plays nothing and asks the ring for nothing, so a pause is no underrun.
  void Pause(bool paused) {
    if (id_ != 0) SDL_PauseAudioDevice(id_, paused ? 1 : 0);
  }
  AudioRing& Ring() { return ring_; }
  std::size_t DeviceFrames() const { return deviceFrames_; }

 private:
  static void Callback(void* self, Uint8* stream, int bytes) {
    static_cast<SoundDevice*>(self)->ring_.Pop(reinterpret_cast<std::int16_t*>(stream),
                                               static_cast<std::size_t>(bytes) / 4);
  }

  SdlSubsystem audio_{SDL_INIT_AUDIO};
  AudioRing ring_{kRingFrames};
  SDL_AudioDeviceID id_ = 0;
  std::size_t deviceFrames_ = kAudioDeviceFrames;
};

// The machine's audio on its way to the sound device at every Pace, and how long the machine's thread
// then waits: the machine keeps kAudioAheadFrames ahead of the speaker, or, without a sound device, in
// step with the host's clock.
class AudioFeed {
 public:
  explicit AudioFeed(SoundDevice* sound) : sound_(sound) {}
  // Drains the machine's new audio, scaled to `percent` of its level, and sends what fits.
  void Take(Machine& machine, int percent = 100);
  // The last of it, after the run: from now on the device running dry is the end, not an underrun.
  void Finish(Machine& machine, int percent = 100);
  // Whether the host is behind: the device is about to run dry, or (silent) the clock is 20 ms late.
  bool Behind(Time now) const;
  // Sends more of what was taken; how long to wait before virtual time `now` may run on (0: at once).
  Time Wait(Time now);

 private:
  void Push();
  SoundDevice* sound_;
  ClockPacer pacer_;
  std::vector<std::int16_t> chunk_;
  std::size_t pushed_ = 0;  // frames of chunk_ in the ring
};

// The host's steady clock, and a number of output frames as time.
Time HostNow();
Time FramesToNs(std::size_t frames);

// Scales interleaved samples by percent, saturating at the 16-bit limits.
void ApplyVolume(std::vector<std::int16_t>& samples, int percent);

// The output volume's steps (+ and - in the terminal and the window), in percent of the machine's level.
constexpr int kVolumeStepPercent = 10;
constexpr int kLoudestPercent = 200;
// `percent` moved by `steps` steps, within 0 and kLoudestPercent.
inline int SteppedVolume(int percent, int steps) {
  return std::clamp(percent + steps * kVolumeStepPercent, 0, kLoudestPercent);
}

}  // namespace zub
