// zubplay's program on the virtual PC: any four-channel module file, served as ZUB.EXE, through the same
// player as the intro, until a given virtual time, the song's first loop, or a key.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ZubPlaySettingsType {
  std::uint16_t device;     // DeviceKind
  std::uint16_t port;
  std::uint32_t playMs;     // 0: until the song loops back (at most kZubPlayLongestMs)
};
extern ZubPlaySettingsType ZubPlaySettings;

constexpr std::uint32_t kZubPlayLongestMs = 600'000;
constexpr std::uint16_t kZubPlayRate = 22000;

// One row start as the engine began it.
struct TimelineRow {
  double ms;  // virtual milliseconds since PlayerStart
  std::uint16_t orderPosition;
  std::uint16_t row;
  std::uint16_t pattern;
};

enum ZubPlayEnd : std::uint16_t { ZubPlayNotStarted, ZubPlaySongLooped, ZubPlayTimeUp, ZubPlayKey };

struct ZubPlayResultType {
  std::uint16_t end;  // ZubPlayEnd
  double playedMs;
  std::string error;  // why the module was not played: one line, empty when it was
  std::vector<TimelineRow> timeline;
};
extern ZubPlayResultType ZubPlayResult;

void ZubPlayMain();
void ZubPlayReset();
// The line "ms order row pattern" of one timeline entry.
std::string TimelineLine(const TimelineRow& row);
