// zubplay's program on the virtual PC: any module file of the ProTracker family, served as ZUB.EXE, through the same
// player as the intro, until a given virtual time, the song's first loop, or a key; or, for --info, the
// module read and its song clock run dry without playing it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "player/Loader.h"

struct ZubPlaySettingsType {
  std::uint16_t device;  // DeviceKind
  std::uint16_t port;
  std::uint32_t playMs;         // 0: until the song loops back (at most kZubPlayLongestMs)
  std::uint16_t infoOnly = 0;   // 1: load the module and describe it in ZubPlayInfo, without playing it
  std::uint16_t meters = 1;     // 0: ZubPlayStatus.levels are not kept (nobody shows them)
  std::uint16_t songClock = 1;  // 0: the pass is not worked out before playing (nobody shows its length)
  std::uint16_t timeline = 1;   // 0: the rows are counted, not kept (nobody writes them)
  std::uint16_t screen = 1;     // 0: the player screen is not drawn on the text screen (nobody looks at it)
  std::string fileName = {};    // as the screen names it
  std::uint16_t fileNumber = 1, fileCount = 1;  // the file's place in the list
  // The sub-song to play, 1 on; 0: the first; kZubPlayAllSubsongs: each in turn, from the first.
  std::uint16_t subsong = 0;
  // How many times the song's own loop is taken before it ends, or kZubPlayRepeatForever.
  std::uint16_t repeat = 0;
};
constexpr std::uint16_t kZubPlayRepeatForever = 0xFFFF;
constexpr std::uint16_t kZubPlayAllSubsongs = 0xFFFF;
extern ZubPlaySettingsType ZubPlaySettings;

constexpr std::uint32_t kZubPlayLongestMs = 600'000;
constexpr std::uint16_t kZubPlayRate = 22000;
constexpr std::uint16_t kZubPlayStartTempo = 125;
// How often the playing loop looks at the keys, the song and the time: a key or the song's loop is taken
// at most this long after it comes. Every look is work for the machine while the music plays (the timer's
// interrupts come between the look's own steps).
constexpr std::uint32_t kZubPlayLookMs = 5;

// One row start as the engine began it.
struct TimelineRow {
  double ms;  // virtual milliseconds since PlayerStart
  std::uint16_t orderPosition;
  std::uint16_t row;
  std::uint16_t pattern;
};

enum ZubPlayEnd : std::uint16_t {
  ZubPlayNotStarted,
  ZubPlaySongLooped,
  ZubPlayTimeUp,
  ZubPlayQuit,         // q or Escape
  ZubPlayNext,         // n
  ZubPlayPrevious,     // p
  ZubPlayBroken,       // a break from the front end ended the program while it played
  ZubPlayNextSubsong,  // >: on to the next sub-song, or the end after the last
};

struct ZubPlayResultType {
  std::uint16_t end;   // ZubPlayEnd
  double playedMs;     // since PlayerStart, until the music stopped (also when a break ended it)
  double loopMs;       // when the row start that loops the song came, since PlayerStart; 0 if none came
  std::string error;   // why the module was not played: one line, empty when it was
  std::uint64_t rows;  // row starts played
  // The virtual time (ns) the music starts at, once the module is loaded (on the Ultrasound, after its
  // samples' upload): where zubplay's WAV begins; musicStarted 0 until then.
  zub::Time musicStartNs;
  std::uint16_t musicStarted;
  std::vector<TimelineRow> timeline;  // each of them, where ZubPlaySettings.timeline asks
};
extern ZubPlayResultType ZubPlayResult;

// What the program shows of itself while it plays, for a front end to watch: the row fields are written at
// every row start (in the timer interrupt), the rest once per virtual millisecond.
struct ZubPlayStatusType {
  std::uint16_t playing;  // 1 from the first row until the music stops
  std::uint16_t orderPosition;
  std::uint16_t songLength;
  std::uint16_t row;
  std::uint16_t pattern;
  std::uint16_t speed;
  std::uint16_t tempo;
  // The song's time: since the first row, and after a jump by a key the time one pass takes to the
  // position jumped to, plus the time since.
  std::uint32_t elapsedMs;
  std::uint32_t totalMs;              // one pass of the song, from the dry run of its clock
  std::uint16_t channelCount;         // the module's channels, 1..32
  std::uint16_t subsong;              // the one playing, 1 on
  std::uint16_t subsongCount;         // 0 until the song clock is worked out
  std::uint16_t loops;                // the song's own loops taken in the sub-song playing
  std::uint8_t levels[kMaxChannels];  // 0..64: each channel's output level, a peak that falls back slowly
};
extern ZubPlayStatusType ZubPlayStatus;

// How one pass of the song ends, as the dry run of its clock finds it.
enum ZubPlayPassEnd : std::uint16_t {
  ZubPlayPassWraps,      // past its last position, back to position 0
  ZubPlayPassJumpsBack,  // a position jump back to an earlier position (or its own)
  ZubPlayPassEndless,    // no loop within kZubPlayLongestMs
  ZubPlayPassJoins,      // on into a position of an earlier sub-song
};

struct ZubPlaySampleInfo {
  char name[23];             // code page 437, as the file has it (control bytes as spaces)
  std::uint32_t length;      // bytes, as the file's header gives them
  std::uint32_t loopStart;   // bytes
  std::uint32_t loopLength;  // bytes
  std::uint8_t loops;        // the player plays a loop
  std::uint8_t volume;       // 0..64, as the player uses it
  std::int8_t finetune;      // -8..7
};

// A sub-song: the order positions one pass plays from `start`, which no earlier sub-song reaches. The
// first starts at position 0; each next one at the first position that none before it entered (the
// rule of libopenmpt and the trackers that list sub-songs).
struct ZubPlaySubsong {
  std::uint16_t start;
  std::uint32_t passMs;
  std::uint16_t passEnd;       // ZubPlayPassEnd
  std::uint16_t loopPosition;  // where the pass goes when it ends
  std::uint16_t startSpeed;
  std::uint16_t startTempo;
};
constexpr std::uint16_t kNoSubsong = 0xFFFF;

struct ZubPlayInfoType {
  char title[21];             // code page 437, as the file has it (control bytes as spaces)
  char tag[5];                // empty for a 15-sample module, which has none
  std::uint16_t sampleCount;  // 31 or 15
  std::uint16_t channelCount;
  std::uint16_t songLength;
  std::uint8_t orders[kOrderSlots];
  std::uint16_t patterns;  // highest pattern number in the order table + 1
  std::uint32_t passMs;    // one pass, from the first row to the row start that loops
  // When one pass first enters each order position, in ms from the first row; kPositionNotReached for a
  // position the pass never enters (and for all of them when the pass was not worked out).
  std::uint32_t positionMs[kOrderSlots];  // from the first row of the sub-song the position is in
  std::uint16_t subsongCount;             // 1 at least once the pass is worked out
  ZubPlaySubsong subsongs[kOrderSlots];
  std::uint16_t positionSubsong[kOrderSlots];  // the sub-song that enters each position, kNoSubsong for none
  std::uint16_t passEnd;                       // ZubPlayPassEnd
  std::uint16_t loopPosition;                  // the position the pass loops back to
  std::uint16_t startSpeed;                    // after the first row's effects
  std::uint16_t startTempo;
  std::uint16_t effects;          // bit e: effect e appears in a pattern of the song
  std::uint16_t extendedEffects;  // bit x: effect Ex appears
  ZubPlaySampleInfo samples[kSampleSlots];
};
extern ZubPlayInfoType ZubPlayInfo;
constexpr std::uint32_t kPositionNotReached = 0xFFFFFFFF;

void ZubPlayMain();
void ZubPlayReset();
// The line "ms order row pattern" of one timeline entry.
std::string TimelineLine(const TimelineRow& row);

// The song clock alone, run tick by tick from where PlayerStart sets it until the song loops (or
// kZubPlayLongestMs), without the timer or a device, on the module loaded: fills passMs, passEnd,
// loopPosition, startSpeed and startTempo of ZubPlayInfo (the first sub-song's), and then the same
// for each further sub-song into subsongs. The player's state is as before afterwards.
void DryRunSongClock();
// The tempo a row's cells set (the last Fxx of 32 or more in channel order), or 0; for the row begun.
std::uint16_t RowTempo();
// The module's headers and the effects its patterns use, into ZubPlayInfo (after PlayerLoad).
void ReadSongInfo();
// Whether a row start loops the song: it enters an order position at or before the one the song was in
// (the wrap from the last position to 0, or a position jump back, also onto its own position).
inline bool IsSongLoop(std::uint16_t positionEntered, std::uint16_t position, std::uint16_t lastPosition) {
  return positionEntered && position <= lastPosition;
}
// Whether a row start of sub-song `subsong` ends it: its loop, or a position that an earlier sub-song
// entered first.
inline bool EndsSubsong(std::uint16_t positionEntered, std::uint16_t position, std::uint16_t lastPosition,
                        std::uint16_t subsong, const ZubPlayInfoType& info) {
  if (IsSongLoop(positionEntered, position, lastPosition)) return true;
  const std::uint16_t owner = info.positionSubsong[position % kOrderSlots];
  return positionEntered && owner != kNoSubsong && owner < subsong;
}
