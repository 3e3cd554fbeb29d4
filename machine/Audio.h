// The machine's audio output: what the sound devices play, mixed into one 48 kHz 16-bit stereo stream on
// the virtual timeline. Output frame n stands for virtual time n / 48000 s.
#pragma once
#include <cstdint>
#include <vector>

#include "machine/Time.h"

namespace zub {

constexpr std::int64_t kAudioRateHz = 48'000;

// A device that makes sound. It renders its own output for output frames [first, first + count) of the
// 48 kHz timeline, adding into `mix` (interleaved left/right, in 16-bit units with headroom).
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  virtual void Render(std::int64_t firstFrame, std::size_t count, std::int32_t* mix) = 0;
};

class AudioMixer {
 public:
  void AddSource(SoundSource* source) { sources_.push_back(source); }
  // Mixes everything up to virtual time `now` onto the output.
  void RenderUntil(Time now);
  // Hands over the frames rendered so far (interleaved stereo) and forgets them.
  void Drain(std::vector<std::int16_t>& out);
  std::int64_t FramesRendered() const { return rendered_; }

 private:
  std::vector<SoundSource*> sources_;
  std::int64_t rendered_ = 0;
  std::vector<std::int32_t> mix_;
  std::vector<std::int16_t> pending_;
};

}  // namespace zub
