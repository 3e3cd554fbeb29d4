// The module loader and the module it loads: the sample table, order table and pattern blocks, and
// ProTracker's period table.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "player/PlayerState.h"

// Channels of a module: 4 for the ProTracker tags and the 15-sample modules, 1 to 32 for the trackers
// that name their count in the tag (xCHN, xxCH, TDZx; FLT8, CD81, OKTA and OCTA are 8).
constexpr std::uint16_t kMaxChannels = 32;
constexpr std::uint16_t kRows = 64;
constexpr std::uint16_t kCellBytes = 4;
constexpr std::uint16_t kFourChannelPatternBytes = kRows * 4 * kCellBytes;
constexpr std::uint16_t kPatternSlots = 100;
constexpr std::uint16_t kOrderSlots = 128;
constexpr std::uint16_t kSampleSlots = 31;
constexpr std::uint16_t kNotes = 36;              // three octaves per finetune row
constexpr std::uint16_t kLongestSample = 0xFFFE;  // what one segment holds of a sample, in whole words

struct SampleInfo {
  std::uint16_t length;  // software devices: after loading, the offset at which playback ends
  std::uint8_t finetune;
  std::uint8_t volume;
  std::uint16_t loopStart;
  std::uint16_t loopLength;
  std::uint8_t loops;
  std::uint16_t dataSegment;
  std::uint32_t dramStart;
  std::uint32_t dramLoopStart;
  std::uint32_t dramEnd;
};

// A cell after loading: sample 0 none or 1..31, note 0 none or 1..36 (a PeriodTable index plus 1).
struct PatternCell {
  std::uint8_t sample;
  std::uint8_t note;
  std::uint8_t effect;
  std::uint8_t parameter;
};

struct ModuleDataType {
  std::uint8_t songLength;
  std::uint8_t orders[kOrderSlots];
  std::uint8_t highestPattern;
  std::uint16_t patterns[kPatternSlots];  // segment of each pattern's block, 0 for an empty slot
  SampleInfo samples[kSampleSlots];
};
extern ModuleDataType ModuleData;

// A pattern block: 64 rows of PlayerState.channelCount cells.
inline std::uint16_t RowBytes() { return static_cast<std::uint16_t>(PlayerState.channelCount * kCellBytes); }
inline std::uint16_t PatternBytes() { return static_cast<std::uint16_t>(kRows * RowBytes()); }

// The headroom of a module of many channels: the output halves once for each doubling of the channel
// count past four (none for 1 to 4, 1 for 5 to 8, 2 for 9 to 16, 3 for 17 to 32), so that every
// channel at full volume never goes past the full scale of the device.
inline int HeadroomHalvings() {
  const std::uint16_t n = PlayerState.channelCount;
  return (n > 4) + (n > 8) + (n > 16);
}

// 16 finetune rows (0..7, then -8..-1) of 36 Amiga periods each, C-1 to B-3.
extern const std::uint16_t PeriodTable[16 * kNotes];

// Why the last PlayerLoad returned 0, for a front end that names the reason (the intro shows none).
enum LoadFailureKind : std::uint16_t {
  LoadOk,
  LoadCannotOpen,
  LoadUnsupportedTag,  // tag holds the format tag, item the channel count it names (0: none)
  LoadSongLengthZero,
  LoadPatternMemory,  // item: the pattern number
  LoadTransferMemory,
  LoadSampleMemory,  // item: the sample number, 1..31; needed: its length
  LoadShortFile,     // needed: the bytes the headers announce up to the failed read; available: the file size
  LoadUltrasound,
};
struct LoadFailureType {
  std::uint16_t kind;
  std::uint16_t item;
  char tag[4];
  std::uint32_t needed;
  std::uint32_t available;
};
extern LoadFailureType LoadFailure;
// LoadFailure in words, for a front end: "not enough memory for pattern 12".
std::string LoadFailureText();

// Cell conversion of one period: the highest-pitched row-0 note whose period does not exceed it, or 0.
std::uint8_t NoteOfPeriod(std::uint16_t period);

// Loads the module at the end of the file into memory (or the Ultrasound's DRAM) for the device chosen
// by PlayerInit; 0, with LoadFailure set, when it cannot.
std::uint16_t PlayerLoad(std::string_view fileName);
