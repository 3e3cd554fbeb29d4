// The replay on the Ultrasound: the row and effect engine of the software devices, run once per timer
// interrupt, with each channel on its own GF1 voice (channel n on voice n). The note start, the pitch
// changes and the sample offset program the voice instead of the mixer's fields; the card plays and
// loops the samples from its DRAM by itself, so there is no channel end here.
#include "player/Engine.h"
#include "player/Gus.h"

const std::uint8_t PanTable[4] = {4, 12, 12, 4};

namespace {

constexpr std::uint16_t kPicPort = 0x20;
constexpr std::uint8_t kEndOfInterrupt = 0x20;

// The voice may hold the bounds of another sample than the channel's: a tone portamento that names a
// sample takes it over without restarting the voice. A restart sets them from the sample it plays.
void PlaySample(const SampleInfo& s, std::uint32_t from) {
  GusSetAddress(kGf1LoopStart, s.loops ? s.dramLoopStart : s.dramStart);
  GusSetAddress(kGf1End, s.dramEnd);
  GusSetAddress(kGf1Position, from);
  GusWriteByte(kGf1VoiceControl, s.loops ? kGf1VoicePlayLoop : kGf1VoicePlayOnce);
}

}  // namespace

// The handler that vector 8 held before is not called: the BIOS clock stands still while the card plays,
// and PlayerStop sets the DOS clock again.
void GusTick() {
  AdvanceSongClock();
  for (std::uint16_t ch = 0; ch < kChannels; ++ch) {
    GusSelectVoice(ch);
    ChannelTick(ch);
  }
  SetMixVolumes();
  for (std::uint16_t ch = 0; ch < kChannels; ++ch) {
    GusSelectVoice(ch);
    GusSetVolume(static_cast<std::uint16_t>(ChannelState[ch].mixVolume));
  }
  PortOut(kPicPort, kEndOfInterrupt);
}

// The voice starts at the volume it already has; the note's volume reaches it at the end of the tick.
void GusStartNote(std::uint16_t ch) {
  ChannelStateType& c = ChannelState[ch];
  if (CurrentCell.sample) {
    c.pendingSample = static_cast<std::uint16_t>(CurrentCell.sample - 1);
    c.volume = ModuleData.samples[c.pendingSample].volume;
  }
  if (!CurrentCell.note) return;
  c.active = 1;
  if (CurrentCell.effect == 0x3 || CurrentCell.effect == 0x5) {
    // Tone portamento: the voice plays on; only the sample named takes over its parameters.
    if (CurrentCell.sample) c.sampleNumber = c.pendingSample;
  } else {
    c.tremoloPos = 0;
    c.vibratoPos = 0;
    c.note = static_cast<std::uint16_t>(CurrentCell.note - 1);
    c.sampleNumber = c.pendingSample;
    const SampleInfo& s = ModuleData.samples[c.sampleNumber];
    c.period = static_cast<std::int16_t>(PeriodTable[s.finetune * kNotes + c.note]);
    GusWriteByte(kGf1VoiceControl, kGf1VoiceStop);
    GusSetFrequency(static_cast<std::uint16_t>(c.period));
    GusWriteByte(kGf1Pan, PanTable[ch]);
    PlaySample(s, s.dramStart);
  }
  // The target is always a finetune-0 period, whatever the sample's finetune.
  c.targetPeriod = static_cast<std::int16_t>(PeriodTable[CurrentCell.note - 1]);
}

// An offset beyond the sample's last byte played starts the voice on that byte, so that it ends (or loops)
// at once, as the software devices do; it never runs on into the next sample's data.
void GusSampleOffset(std::uint16_t ch, std::uint16_t offset) {
  const SampleInfo& s = ModuleData.samples[ChannelState[ch].sampleNumber];
  std::uint32_t from = s.dramStart + offset;
  if (from > s.dramEnd) from = s.dramEnd;
  PlaySample(s, from);
}
