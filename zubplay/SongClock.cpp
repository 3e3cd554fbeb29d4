// What zubplay knows of a module without playing it: its headers and effects, and one pass of its song
// clock run dry through the engine's own tick, as fast as the host computes.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "machine/Pc.h"
#include "player/Engine.h"
#include "player/Mixer.h"
#include "zubplay/ZubPlay.h"

ZubPlayInfoType ZubPlayInfo;

namespace {

constexpr std::uint16_t kStartSpeed = 6;
constexpr std::uint16_t kGusStartRate = 50;  // PlayerStart's tick rate on the Ultrasound
constexpr std::uint16_t kTitleBytes = 20;
constexpr std::uint16_t kSampleHeaderBytes = 30;
constexpr std::uint16_t kTagOffset = 1080;

// The PIT count SetTimerRate programs for a rate: rates below 19 Hz get the slowest there is, 65536.
std::uint32_t TimerDivisor(std::uint16_t rate) {
  const std::uint32_t divisor = rate ? kPitHz / rate : 0;
  return divisor == 0 || divisor > 0xFFFF ? 65536 : divisor;
}

struct DryRun {
  std::uint16_t subsong;
  std::uint16_t started;
  std::uint16_t looped;
  std::uint16_t lastPosition;
  std::uint16_t rowTempo;   // set by the row begun in this tick, 0 if none
  std::uint64_t tickStart;  // PIT ticks from the start to the tick being run
  std::uint64_t firstRow;   // the same, to the first row
};
DryRun dry;

ZubPlaySubsong pass;  // the one being run

void DryRunRow(std::uint16_t positionEntered) {
  const std::uint16_t position = PlayerState.orderPosition % kOrderSlots;
  if (dry.started && EndsSubsong(positionEntered, position, dry.lastPosition, dry.subsong, ZubPlayInfo)) {
    dry.looped = 1;
    pass.loopPosition = position;
    const std::uint16_t owner = ZubPlayInfo.positionSubsong[position];
    pass.passEnd =
        IsSongLoop(positionEntered, position, dry.lastPosition) || owner == dry.subsong
            ? dry.lastPosition + 1u >= ModuleData.songLength && position == 0 ? ZubPlayPassWraps : ZubPlayPassJumpsBack
            : ZubPlayPassJoins;
  }
  if (!dry.started) dry.firstRow = dry.tickStart;
  std::uint32_t& entered = ZubPlayInfo.positionMs[position];
  if ((positionEntered || !dry.started) && entered == kPositionNotReached && !dry.looped) {
    entered = static_cast<std::uint32_t>((dry.tickStart - dry.firstRow) * 1000 / kPitHz);
    ZubPlayInfo.positionSubsong[position] = dry.subsong;
  }
  dry.started = 1;
  dry.lastPosition = PlayerState.orderPosition;
  dry.rowTempo = RowTempo();
}

std::uint16_t BigEndianWord(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The bytes as the DOS screen shows them (code page 437, 0x7F and up kept); control bytes, NUL's padding
// among them, become spaces.
void CopyText(char* to, const std::uint8_t* from, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) to[i] = from[i] >= 0x20 ? static_cast<char>(from[i]) : ' ';
  to[count] = 0;
  for (std::uint16_t i = count; i > 0 && (to[i - 1] == ' '); --i) to[i - 1] = 0;
}

}  // namespace

std::uint16_t RowTempo() {
  const std::uint16_t block = PlayerState.pattern < kPatternSlots ? ModuleData.patterns[PlayerState.pattern] : 0;
  if (block == 0) return 0;
  const std::uint8_t* cells = SegmentPtr(block) + PlayerState.rowOffset;
  std::uint16_t tempo = 0;
  for (std::uint16_t ch = 0; ch < PlayerState.channelCount; ++ch)
    if (cells[ch * kCellBytes + 2] == 0xF && cells[ch * kCellBytes + 3] >= 32) tempo = cells[ch * kCellBytes + 3];
  return tempo;
}

// From the state PlayerStart gives the song clock: the first tick begins row 0 of position 0. On the
// software devices a tick lasts samplesPerTick output interrupts, as the tempo leaves it in that very tick.
// On the Ultrasound every tick is one timer period; a tempo reprograms the PIT, whose new count takes over
// at the counter's next reload: the tick that sets it still lasts the old period.
namespace {

// One pass from order position `start` with the clock as PlayerStart sets it, on the mixer's steps.
void RunPass(std::uint16_t start, std::uint16_t subsong, bool gus) {
  PlayerState.baseSamplesPerTick = PlayerState.samplesPerTick = kZubPlayRate / 50;
  PlayerState.speed = kStartSpeed;
  PlayerState.tick = kStartSpeed - 1;
  PlayerState.row = kRows - 1;
  PlayerState.pattern = 0;
  PlayerState.orderPosition = 0xFFFF;
  PlayerState.tickCountdown = 1;
  PlayerState.patternDelayActive = 0;
  if (start) PositionJumpTo(start);
  std::memset(ChannelState, 0, sizeof ChannelState);
  for (ChannelStateType& c : ChannelState) {
    c.patternLoopCount = -1;
    c.endOffset = 0xFFFF;
  }
  dry = DryRun{};
  dry.subsong = subsong;
  pass = ZubPlaySubsong{start, 0, ZubPlayPassEndless, 0, 0, 0};

  const std::uint32_t interruptTicks = TimerDivisor(kZubPlayRate);  // of the PIT, per output sample
  const std::uint64_t limit = std::uint64_t{kZubPlayLongestMs} * kPitHz / 1000;
  std::uint32_t gusDivisor = TimerDivisor(kGusStartRate);
  std::uint64_t pitTicks = 0;
  std::uint16_t tempo = kZubPlayStartTempo;
  for (std::uint32_t t = 0; pitTicks < limit; ++t) {
    dry.rowTempo = 0;
    dry.tickStart = pitTicks;
    PlayerTick();
    if (dry.looped) break;
    if (dry.rowTempo) tempo = dry.rowTempo;
    if (gus) {
      pitTicks += gusDivisor;
      if (dry.rowTempo) gusDivisor = TimerDivisor(static_cast<std::uint16_t>(tempo * 50 / 125));
    } else {
      pitTicks += std::uint64_t{PlayerState.samplesPerTick} * interruptTicks;
    }
    if (t == 0) {
      pass.startSpeed = PlayerState.patternDelayActive ? PlayerState.savedSpeed : PlayerState.speed;
      pass.startTempo = tempo;
    }
  }
  pass.passMs = static_cast<std::uint32_t>(pitTicks * 1000 / kPitHz);
}

}  // namespace

void DryRunSongClock() {
  const PlayerStateType savedState = PlayerState;
  ChannelStateType savedChannels[kMaxChannels];
  std::memcpy(savedChannels, ChannelState, sizeof ChannelState);
  const CurrentCellType savedCell = CurrentCell;
  void (*const savedHook)(std::uint16_t) = PlayerOptions.rowHook;
  const VoiceType savedVoice = Voice;

  const bool gus = PlayerState.deviceKind == DeviceUltrasound;
  // The engine's device steps then only set the mixer's fields: no port is touched (the Ultrasound's own
  // steps would play the whole song into the card and reprogram the timer at every tempo).
  PlayerState.deviceKind = DeviceDac;
  Voice = MixerVoice;
  PlayerOptions.rowHook = DryRunRow;
  std::fill(std::begin(ZubPlayInfo.positionMs), std::end(ZubPlayInfo.positionMs), kPositionNotReached);
  std::fill(std::begin(ZubPlayInfo.positionSubsong), std::end(ZubPlayInfo.positionSubsong), kNoSubsong);
  ZubPlayInfo.subsongCount = 0;
  for (std::uint16_t start = 0; start < ModuleData.songLength; ++start) {
    if (ZubPlayInfo.positionSubsong[start] != kNoSubsong) continue;
    RunPass(start, ZubPlayInfo.subsongCount, gus);
    // A position that begins no row (a jump on its first row, say) is no sub-song of its own.
    if (ZubPlayInfo.positionSubsong[start] == kNoSubsong && ZubPlayInfo.subsongCount) continue;
    ZubPlayInfo.subsongs[ZubPlayInfo.subsongCount++] = pass;
  }
  const ZubPlaySubsong& first = ZubPlayInfo.subsongs[0];
  ZubPlayInfo.passMs = first.passMs;
  ZubPlayInfo.passEnd = first.passEnd;
  ZubPlayInfo.loopPosition = first.loopPosition;
  ZubPlayInfo.startSpeed = first.startSpeed;
  ZubPlayInfo.startTempo = first.startTempo;

  PlayerState = savedState;
  std::memcpy(ChannelState, savedChannels, sizeof ChannelState);
  CurrentCell = savedCell;
  PlayerOptions.rowHook = savedHook;
  Voice = savedVoice;
}

void ReadSongInfo() {
  ZubPlayInfo.sampleCount = PlayerState.sampleCount;
  ZubPlayInfo.channelCount = PlayerState.channelCount;
  ZubPlayInfo.songLength = ModuleData.songLength;
  std::memcpy(ZubPlayInfo.orders, ModuleData.orders, kOrderSlots);
  ZubPlayInfo.patterns = static_cast<std::uint16_t>(ModuleData.highestPattern + 1);

  FileRec f;
  OpenFile(f, "ZUB.EXE");
  const std::uint32_t start = FileSize(f) - PlayerOptions.moduleSize;
  std::uint8_t headers[kTitleBytes + kSampleSlots * kSampleHeaderBytes];
  FileSeek(f, start);
  FileRead(f, headers, static_cast<std::uint16_t>(kTitleBytes + PlayerState.sampleCount * kSampleHeaderBytes));
  std::uint8_t tag[4] = {};
  if (PlayerState.sampleCount == 31) {
    FileSeek(f, start + kTagOffset);
    FileRead(f, tag, 4);
  }
  CloseFile(f);
  CopyText(ZubPlayInfo.title, headers, kTitleBytes);
  CopyText(ZubPlayInfo.tag, tag, PlayerState.sampleCount == 31 ? 4 : 0);
  const std::uint32_t loopUnit = PlayerState.sampleCount == 31 ? 2 : 1;
  for (std::uint16_t i = 0; i < kSampleSlots; ++i) {
    ZubPlaySampleInfo& s = ZubPlayInfo.samples[i];
    s = ZubPlaySampleInfo{};
    if (i >= PlayerState.sampleCount) continue;
    const std::uint8_t* h = headers + kTitleBytes + i * kSampleHeaderBytes;
    CopyText(s.name, h, 22);
    s.length = BigEndianWord(h + 22) * 2u;
    s.loopStart = BigEndianWord(h + 26) * loopUnit;
    s.loopLength = BigEndianWord(h + 28) * loopUnit;
    s.loops = ModuleData.samples[i].loops;
    s.volume = ModuleData.samples[i].volume;
    s.finetune = static_cast<std::int8_t>(ModuleData.samples[i].finetune < 8 ? ModuleData.samples[i].finetune
                                                                             : ModuleData.samples[i].finetune - 16);
  }

  // The effects of the patterns the song plays; 000 is no effect.
  ZubPlayInfo.effects = ZubPlayInfo.extendedEffects = 0;
  for (std::uint16_t p = 0; p < ModuleData.songLength; ++p) {
    const std::uint16_t pattern = ModuleData.orders[p];
    const std::uint16_t block = pattern < kPatternSlots ? ModuleData.patterns[pattern] : 0;
    if (block == 0) continue;
    const std::uint8_t* cells = SegmentPtr(block);
    for (std::uint16_t c = 0; c < PatternBytes() / kCellBytes; ++c) {
      const std::uint8_t effect = cells[c * kCellBytes + 2], parameter = cells[c * kCellBytes + 3];
      if (effect == 0 && parameter == 0) continue;
      ZubPlayInfo.effects = static_cast<std::uint16_t>(ZubPlayInfo.effects | 1u << effect);
      if (effect == 0xE)
        ZubPlayInfo.extendedEffects = static_cast<std::uint16_t>(ZubPlayInfo.extendedEffects | 1u << (parameter >> 4));
    }
  }
}
