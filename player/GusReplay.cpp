// The replay on the Ultrasound: the row and effect engine, run once per timer interrupt, with each channel
// on its own GF1 voice (channel n on voice n; the pans go left, right, right, left, four channels at a
// time, as the Amiga's do). The voice procedures program the voice: a fresh note, a pitch,
// a sample offset; the tempo is the timer's rate. The card plays and loops the samples from its DRAM by
// itself, so there is no channel end here.
#include "player/GusReplay.h"

#include <algorithm>
#include <iterator>

#include "machine/Pc.h"
#include "player/GusDriver.h"
#include "player/Timer.h"

const std::uint8_t PanTable[4] = {4, 12, 12, 4};
GusVoiceTrackType GusVoiceTrack[kMaxChannels];
std::uint8_t GusBlockPeak[(1u << 20) / kGusPeakBlockBytes];
std::uint16_t GusTickRate;

namespace {

// The voice may hold the bounds of another sample than the channel's: a tone portamento that names a
// sample takes it over without restarting the voice. A restart sets them from the sample it plays.
void PlaySample(std::uint16_t ch, const SampleInfo& s, std::uint32_t from) {
  GusSetAddress(kGf1LoopStart, s.loops ? s.dramLoopStart : s.dramStart);
  GusSetAddress(kGf1End, s.dramEnd);
  GusSetAddress(kGf1Position, from);
  GusWriteByte(kGf1VoiceControl, s.loops ? kGf1VoicePlayLoop : kGf1VoicePlayOnce);
  GusVoiceTrackType& t = GusVoiceTrack[ch];
  t.position = from << 10;
  t.loopStart = s.loops ? s.dramLoopStart : s.dramStart;
  t.end = s.dramEnd;
  t.loops = s.loops;
  t.playing = 1;
}

// The frequency the card was given (a period of 0 leaves it as it was).
void FollowPitch(std::uint16_t ch, int period) {
  if (period > 0 && period <= 0xFFFF && PlayerState.gusRate)
    GusVoiceTrack[ch].frequency = GusFrequencyFor(static_cast<std::uint16_t>(period));
}

// --- the engine's voice procedures, on the voice GusTick selected ---

// The voice starts at the volume it already has; the note's volume reaches it at the end of the tick.
void PlayNote(std::uint16_t ch) {
  const ChannelStateType& c = ChannelState[ch];
  const SampleInfo& s = ModuleData.samples[c.sampleNumber];
  GusWriteByte(kGf1VoiceControl, kGf1VoiceStop);
  GusSetFrequency(static_cast<std::uint16_t>(c.period));
  GusWriteByte(kGf1Pan, PanTable[ch % 4]);
  FollowPitch(ch, static_cast<std::uint16_t>(c.period));
  PlaySample(ch, s, s.dramStart);
}

void SetPitch(std::uint16_t ch, int period) {
  GusSetFrequency(static_cast<std::uint16_t>(period));
  FollowPitch(ch, static_cast<std::uint16_t>(period));
}

// 9xx restarts the voice at its sample's DRAM start plus the offset. An offset beyond the sample's last
// byte played starts the voice on that byte, so that it ends (or loops) at once, as the software devices
// do; it never runs on into the next sample's data.
void SetOffset(std::uint16_t ch, std::uint16_t offset) {
  const SampleInfo& s = ModuleData.samples[ChannelState[ch].sampleNumber];
  std::uint32_t from = s.dramStart + offset;
  if (from > s.dramEnd) from = s.dramEnd;
  PlaySample(ch, s, from);
}

// The tempo as whole timer interrupts a second: xx * 2 / 5, truncated.
void SetTempo(std::uint16_t tempo) {
  GusTickRate = static_cast<std::uint16_t>(tempo * 50 / 125);
  SetTimerRate(GusTickRate);
}

}  // namespace

const VoiceType GusVoice = {PlayNote, SetPitch, SetOffset, SetTempo};

// The handler that vector 8 held before is not called: the BIOS clock stands still while the card plays,
// and PlayerStop sets the DOS clock again.
void GusTick() {
  AdvanceSongClock();
  for (std::uint16_t ch = 0; ch < PlayerState.channelCount; ++ch) {
    GusSelectVoice(ch);
    ChannelTick(ch);
  }
  SetMixVolumes();
  // The GF1's volume is logarithmic: one step of its exponent (0x1000) halves the amplitude, which
  // gives a module of many channels the software mixer's headroom.
  const auto fall = static_cast<std::uint16_t>(HeadroomHalvings() * 0x1000);
  for (std::uint16_t ch = 0; ch < PlayerState.channelCount; ++ch) {
    GusSelectVoice(ch);
    const std::uint16_t value = GusVolumeValue(static_cast<std::uint16_t>(ChannelState[ch].mixVolume));
    GusWriteWord(kGf1Volume, value > fall ? static_cast<std::uint16_t>(value - fall) : 0);
  }
  // Only where something shows the levels: following the voices touches no port.
  if (PlayerOptions.keepLevels) GusFollowVoices();
  PortOut(kPicPort, kEndOfInterrupt);
}

// The card's loop jumps back when the position reaches the end address; a one-shot voice stops there. At
// most a few blocks are looked at a tick; a voice that runs over more takes the loudest of those. No port
// is touched: the card's sound and its timing are as without it.
void GusFollowVoices() {
  constexpr std::uint32_t kMostBlocks = 16;
  const std::uint32_t rate = GusTickRate ? GusTickRate : 50;
  for (std::uint16_t ch = 0; ch < PlayerState.channelCount; ++ch) {
    GusVoiceTrackType& t = GusVoiceTrack[ch];
    if (!t.playing) continue;
    const std::uint32_t from = t.position >> 10;
    std::uint64_t to = t.position + std::uint64_t{t.frequency} * PlayerState.gusRate / rate;
    std::uint32_t last = static_cast<std::uint32_t>(std::min<std::uint64_t>(to >> 10, t.end));
    if (last < from) last = from;
    int peak = 0;
    for (std::uint32_t b = from / kGusPeakBlockBytes, n = 0; b <= last / kGusPeakBlockBytes && n < kMostBlocks;
         ++b, ++n)
      peak = std::max<int>(peak, GusBlockPeak[b % std::size(GusBlockPeak)]);
    if ((to >> 10) >= t.end) {
      if (t.loops && t.loopStart < t.end) {
        const std::uint64_t length = std::uint64_t{t.end - t.loopStart} << 10;
        to = (std::uint64_t{t.loopStart} << 10) + (to - (std::uint64_t{t.end} << 10)) % length;
      } else {
        t.playing = 0;
      }
    }
    t.position = static_cast<std::uint32_t>(to);
    ChannelStateType& c = ChannelState[ch];
    c.level = static_cast<std::uint16_t>(std::max<int>(c.level, peak * c.mixVolume));
  }
}
