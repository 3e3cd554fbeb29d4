#include "zubplay/ZubPlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include "player/Engine.h"
#include "player/Player.h"
#include "zubplay/Screen.h"

ZubPlaySettingsType ZubPlaySettings;
ZubPlayResultType ZubPlayResult;
ZubPlayStatusType ZubPlayStatus;

namespace {

constexpr char kFile[] = "ZUB.EXE";
constexpr std::uint8_t kEscape = 27;
constexpr std::uint8_t kExtendedKey = 0;  // the BIOS buffer's lead byte of a key without a character
constexpr std::uint8_t kLeftScan = 0x4B;
constexpr std::uint8_t kRightScan = 0x4D;
constexpr std::uint16_t kLevelFallMs = 6;  // a level falls by 1 (of 64) this often
static_assert(kZubPlayLookMs <= kLevelFallMs, "a look lets a level fall by one at most");

zub::Time startTime;
std::uint16_t looped;
std::uint16_t lastPosition;
std::uint16_t userJump;     // a jump asked by a key: the position it enters is not the song's loop
std::uint16_t subsong;      // the one playing, 0 on
std::uint16_t subsongRows;  // rows begun in it
std::uint16_t loopsLeft;    // of the song's own loop, to be taken before it ends
// The position the last key asked for until the song enters it, kNoJump when none waits: the next arrow
// moves on from there, so that no press is lost to the row that has not yet come.
constexpr std::uint16_t kNoJump = 0xFFFF;
std::uint16_t jumpTarget = kNoJump;
double firstRowMs;
double songOffsetMs;          // the song's time less the time played, set at each jump by a key
std::uint64_t screenDrawnAt;  // the retrace count at the last drawing

double MsSinceStart() { return static_cast<double>(VirtualTime() - startTime) / zub::kNsPerMs; }

void RecordRow(std::uint16_t positionEntered) {
  if (looped) return;
  const bool first = subsongRows == 0;
  // From a jump by a key or the song's loop on, the time shown is the song's: one pass's time to the
  // position entered, and on from it.
  const auto songTimeFromHere = [] {
    const std::uint32_t songMs = ZubPlayInfo.positionMs[PlayerState.orderPosition % kOrderSlots];
    if (songMs != kPositionNotReached) songOffsetMs = songMs - (MsSinceStart() - firstRowMs);
  };
  if (positionEntered && userJump) {
    userJump = 0;
    jumpTarget = kNoJump;
    songTimeFromHere();
  } else if (ZubPlaySettings.playMs == 0 && !first &&
             EndsSubsong(positionEntered, PlayerState.orderPosition, lastPosition, subsong, ZubPlayInfo)) {
    // --repeat: the song's own loop, taken as many times as asked.
    if (loopsLeft == 0) {
      looped = 1;
      ZubPlayResult.loopMs = MsSinceStart();
      return;
    }
    if (loopsLeft != kZubPlayRepeatForever) --loopsLeft;
    ++ZubPlayStatus.loops;
    songTimeFromHere();
  }
  lastPosition = PlayerState.orderPosition;
  const double ms = MsSinceStart();
  if (first) firstRowMs = ms;
  ++subsongRows;
  ++ZubPlayResult.rows;
  if (ZubPlaySettings.timeline)
    ZubPlayResult.timeline.push_back({ms, PlayerState.orderPosition, PlayerState.row, PlayerState.pattern});
  ZubPlayStatus.playing = 1;
  ZubPlayStatus.orderPosition = PlayerState.orderPosition;
  ZubPlayStatus.row = PlayerState.row;
  ZubPlayStatus.pattern = PlayerState.pattern;
  if (const std::uint16_t tempo = RowTempo()) ZubPlayStatus.tempo = tempo;
}

std::string PortText(std::uint16_t port) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", port);
  return text;
}

[[noreturn]] void Refuse(const std::string& why) {
  ZubPlayResult.error = why;
  Halt(1);
}

// The next row start enters `position` at row 0, through the engine's own position jump; interrupts are
// held off so that the tick never sees half of it.
void JumpTo(std::uint16_t position) {
  const bool was = SaveInterruptsAndDisable();
  userJump = 1;
  jumpTarget = position;
  PositionJumpTo(position);
  RestoreInterrupts(was);
}

// The keys of a playing module; anything else is passed over. Returns the end a key asks for, or 0.
std::uint16_t HandleKey() {
  const std::uint8_t key = static_cast<std::uint8_t>(ReadKey());
  switch (key) {
    case 'q':
    case 'Q':
    case kEscape: return ScreenKey(key) ? 0 : ZubPlayQuit;
    case 'n':
    case 'N': return ZubPlayNext;
    case 'p':
    case 'P': return ZubPlayPrevious;
    case '>': return ZubPlayNextSubsong;
    case kExtendedKey: break;
    default: ScreenKey(key); return 0;
  }
  if (!KeyPressed()) return 0;
  const std::uint8_t scan = static_cast<std::uint8_t>(ReadKey());
  const std::uint16_t position = jumpTarget != kNoJump ? jumpTarget : ZubPlayStatus.orderPosition;
  if (scan == kLeftScan) JumpTo(position ? static_cast<std::uint16_t>(position - 1) : 0);
  // Past the last position there is nothing more of the song: it has ended.
  if (scan == kRightScan) {
    if (position + 1u >= ModuleData.songLength) return ZubPlaySongLooped;
    JumpTo(static_cast<std::uint16_t>(position + 1));
  }
  return 0;
}

// Each channel's level, as the player measured what the channel put out since the last look (0..8192
// there, 0..64 here). A peak falls back slowly, as a meter's needle does.
// `ms`: the loop's milliseconds so far, `step` of them since the last update.
void UpdateLevels(std::uint32_t ms, std::uint32_t step) {
  for (std::uint16_t ch = 0; ch < PlayerState.channelCount; ++ch) {
    ChannelStateType& c = ChannelState[ch];
    const int level = std::min(64, (c.level + 127) / 128);
    c.level = 0;
    std::uint8_t& shown = ZubPlayStatus.levels[ch];
    if (level >= shown) {
      shown = static_cast<std::uint8_t>(level);
    } else if (ms / kLevelFallMs != (ms - step) / kLevelFallMs) {
      --shown;
    }
  }
}

// The screen once per frame, at the first look after a retrace: drawn at once, it is never seen half done.
void DrawScreen() {
  if (!ZubPlaySettings.screen || RetraceCount() == screenDrawnAt) return;
  screenDrawnAt = RetraceCount();
  ScreenDraw();
}

// A break ends the program from inside the loop below, through the exit chain: the time played so far
// is recorded there.
void RecordBreak() {
  if (ZubPlayResult.end == ZubPlayBroken) ZubPlayResult.playedMs = MsSinceStart();
}

// The playing loop of one sub-song, from PlayerStart to PlayerStop: until the time is up, the sub-song
// loops or a key ends it; gives the end.
std::uint16_t PlaySubsong(std::uint16_t k) {
  subsong = k;
  subsongRows = 0;
  loopsLeft = ZubPlaySettings.repeat;
  ZubPlayStatus.loops = 0;
  looped = 0;
  userJump = 0;
  jumpTarget = kNoJump;
  songOffsetMs = 0;
  ZubPlayStatus.subsong = static_cast<std::uint16_t>(k + 1);
  if (ZubPlayInfo.subsongCount) {
    ZubPlayStatus.totalMs = ZubPlayInfo.subsongs[k].passMs;
    ZubPlayStatus.speed = ZubPlayInfo.subsongs[k].startSpeed;
  }
  ZubPlayStatus.tempo = kZubPlayStartTempo;
  const double begin = MsSinceStart();
  if (const std::uint16_t start = ZubPlayInfo.subsongCount ? ZubPlayInfo.subsongs[k].start : 0) {
    // The first tick enters the sub-song's first position, as it enters position 0 of the first.
    const bool was = SaveInterruptsAndDisable();
    PlayerStart(kZubPlayRate);
    PositionJumpTo(start);
    RestoreInterrupts(was);
  } else {
    PlayerStart(kZubPlayRate);
  }
  // Without --seconds, the song's loop ends it (at most kZubPlayLongestMs a pass), or nothing for ever.
  const std::uint16_t repeat = ZubPlaySettings.repeat;
  const double limit = ZubPlaySettings.playMs            ? begin + ZubPlaySettings.playMs
                       : repeat == kZubPlayRepeatForever ? std::numeric_limits<double>::infinity()
                                                         : begin + double{kZubPlayLongestMs} * (repeat + 1);
  std::uint16_t end = ZubPlayTimeUp;
  std::uint32_t ms = 0;
  for (double now; (now = MsSinceStart()) < limit;) {
    if (looped) {
      end = ZubPlaySongLooped;
      break;
    }
    if (KeyPressed()) {
      if (const std::uint16_t key = HandleKey()) {
        end = key;
        break;
      }
    }
    // The last look comes when the time is up.
    const auto step = static_cast<std::uint32_t>(std::min<double>(kZubPlayLookMs, std::ceil(limit - now)));
    Delay(step);
    ms += step;
    const bool was = SaveInterruptsAndDisable();
    if (ZubPlayStatus.playing)
      ZubPlayStatus.elapsedMs = static_cast<std::uint32_t>(std::max(0.0, MsSinceStart() - firstRowMs + songOffsetMs));
    ZubPlayStatus.speed = PlayerState.patternDelayActive ? PlayerState.savedSpeed : PlayerState.speed;
    if (ZubPlaySettings.meters) UpdateLevels(ms, step);
    DrawScreen();
    RestoreInterrupts(was);
  }
  ZubPlayResult.playedMs = MsSinceStart();
  PlayerStop();
  return end;
}

// The sub-song asked for, or each from the first; > goes on to the next one whatever was asked.
void Play() {
  PlayerOptions.rowHook = RecordRow;
  startTime = VirtualTime();
  ZubPlayResult.musicStartNs = startTime;
  ZubPlayResult.musicStarted = 1;
  // Before PlayerStart: the chain runs last registered first, so the time is taken once the music stops.
  AddExitProc(RecordBreak);
  ZubPlayResult.end = ZubPlayBroken;  // until the loop ends by itself
  const std::uint16_t asked = ZubPlaySettings.subsong;
  const bool all = asked == kZubPlayAllSubsongs;
  std::uint16_t k = all || asked == 0 ? 0 : static_cast<std::uint16_t>(asked - 1);
  std::uint16_t end;
  for (;;) {
    end = PlaySubsong(k);
    const bool onward =
        end == ZubPlayNextSubsong || (all && end != ZubPlayQuit && end != ZubPlayNext && end != ZubPlayPrevious);
    if (!onward || k + 1u >= ZubPlayInfo.subsongCount) break;
    ++k;
  }
  // Past the last sub-song there is nothing more of the module: it has ended.
  ZubPlayResult.end = end == ZubPlayNextSubsong ? std::uint16_t{ZubPlaySongLooped} : end;
  ZubPlayStatus.playing = 0;
  if (ZubPlaySettings.screen) ScreenDraw();
  PlayerOptions.rowHook = nullptr;
}

}  // namespace

void ZubPlayMain() {
  FileRec f;
  if (!TryOpenFile(f, kFile)) Refuse("cannot open the file (is it empty?)");
  PlayerOptions.moduleSize = FileSize(f);
  CloseFile(f);
  if (!PlayerInit(ZubPlaySettings.device, ZubPlaySettings.port)) {
    static constexpr const char* kDevices[] = {"no port DAC", "no Sound Blaster", "no Gravis Ultrasound"};
    Refuse(std::string(ZubPlaySettings.device <= DeviceUltrasound ? kDevices[ZubPlaySettings.device] : "no device") +
           " answers at port " + PortText(ZubPlaySettings.port));
  }
  PlayerOptions.shortFileFails = 1;
  PlayerOptions.keepLevels = ZubPlaySettings.meters ? 1 : 0;
  if (!PlayerLoad(kFile))
    Refuse(LoadFailureText() + (LoadFailure.kind == LoadUnsupportedTag ? ": zubplay plays 1 to 32" : ""));
  // Another sub-song than the first needs the song clock to find where it starts.
  if (ZubPlaySettings.songClock || ZubPlaySettings.infoOnly || ZubPlaySettings.subsong) DryRunSongClock();
  ReadSongInfo();
  if (ZubPlaySettings.infoOnly) Halt(0);
  ZubPlayStatus.songLength = ModuleData.songLength;
  ZubPlayStatus.channelCount = PlayerState.channelCount;
  ZubPlayStatus.totalMs = ZubPlayInfo.passMs;
  ZubPlayStatus.speed = ZubPlayInfo.startSpeed;
  ZubPlayStatus.tempo = kZubPlayStartTempo;
  ZubPlayStatus.subsongCount = ZubPlayInfo.subsongCount;
  if (ZubPlaySettings.subsong != kZubPlayAllSubsongs && ZubPlaySettings.subsong > ZubPlayInfo.subsongCount)
    Refuse("no sub-song " + std::to_string(ZubPlaySettings.subsong) + ": the module has " +
           std::to_string(ZubPlayInfo.subsongCount));
  if (ZubPlaySettings.screen) ScreenDraw();
  Play();
  Halt(0);
}

void ZubPlayReset() {
  ZubPlayResult = ZubPlayResultType{};
  ZubPlayStatus = ZubPlayStatusType{};
  ZubPlayInfo = ZubPlayInfoType{};
  looped = 0;
  lastPosition = 0;
  userJump = 0;
  jumpTarget = kNoJump;
  songOffsetMs = 0;
  std::fill(std::begin(ZubPlayInfo.positionMs), std::end(ZubPlayInfo.positionMs), kPositionNotReached);
  std::fill(std::begin(ZubPlayInfo.positionSubsong), std::end(ZubPlayInfo.positionSubsong), kNoSubsong);
  subsong = 0;
  subsongRows = 0;
  startTime = 0;
  firstRowMs = 0;
  screenDrawnAt = ~std::uint64_t{0};
  ScreenReset();
}

std::string TimelineLine(const TimelineRow& r) {
  char line[64];
  std::snprintf(line, sizeof line, "%.3f %u %u %u", r.ms, r.orderPosition, r.row, r.pattern);
  return line;
}
