#include "machine/Audio.h"

#include <algorithm>

namespace zub {

void AudioMixer::RenderUntil(Time now) {
  const std::int64_t target = TicksAt(now, kAudioRateHz);
  if (target <= rendered_) return;
  const std::size_t count = static_cast<std::size_t>(target - rendered_);
  mix_.assign(count * 2, 0);
  for (SoundSource* s : sources_) s->Render(rendered_, count, mix_.data());
  const std::size_t base = pending_.size();
  pending_.resize(base + count * 2);
  for (std::size_t i = 0; i < count * 2; ++i)
    pending_[base + i] = static_cast<std::int16_t>(std::clamp(mix_[i], -32768, 32767));
  rendered_ = target;
}

void AudioMixer::Drain(std::vector<std::int16_t>& out) {
  out.insert(out.end(), pending_.begin(), pending_.end());
  pending_.clear();
}

}  // namespace zub
