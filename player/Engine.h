// The row and effect engine of the software devices: the song clock, note starts and the ProTracker
// effects, leaving in ChannelState what the mixer needs for the next tick. The Ultrasound's tick handler
// runs the same song clock and channel steps with its own note start and voice programming.
#pragma once
#include <cstdint>

#include "player/Module.h"

struct ChannelStateType {
  std::int16_t period;
  std::int16_t volume;
  std::int16_t mixVolume;
  std::int16_t targetPeriod;
  std::uint16_t portaSpeed;
  std::uint16_t patternLoopRow;
  std::int16_t patternLoopCount;  // -1: no loop running
  std::uint16_t endOffset;
  std::uint16_t positionFraction;
  std::uint16_t sampleNumber;   // index 0..30
  std::uint16_t pendingSample;  // index 0..30
  std::uint16_t stepInteger;
  std::uint16_t stepFraction;
  std::uint16_t vibratoPos;
  std::uint16_t vibratoDepth;
  std::uint16_t vibratoSpeed;
  std::uint16_t tremoloPos;
  std::uint16_t tremoloDepth;
  std::uint16_t tremoloSpeed;
  std::uint16_t note;  // 0..35
  std::uint8_t active;
  std::uint16_t position;
  std::uint16_t sampleSegment;
  // The loop of the data at sampleSegment, set with it when a note starts afresh: a tone portamento that
  // names another sample changes sampleNumber, but the mixer goes on reading (and looping) the old data.
  std::uint8_t loops;
  std::uint16_t loopStart;
  // 1 while an arpeggio or a vibrato plays another pitch than `period`; the next row gives the channel
  // its own period back.
  std::uint8_t pitchModulated;
};
extern ChannelStateType ChannelState[kChannels];

// The cell being processed.
struct CurrentCellType {
  std::uint8_t effect;
  std::uint8_t parameter;
  std::uint8_t note;
  std::uint8_t sample;
};
extern CurrentCellType CurrentCell;

extern const std::int16_t SineTable[64];

// Called at every row start, once the new row, order position and pattern are set and before the row's
// effects can move the song position; positionEntered is 1 when the row begins an order position (the
// song went past row 63, or a jump or break took it there). Null unless a tool installs one.
extern void (*PlayerRowHook)(std::uint16_t positionEntered);

void PlayerTick();
// Effect Bxx's step, also for a front end's jump: the next row start enters order position `position` at
// row 0 (a position past the song's end is position 0).
void PositionJumpTo(std::uint16_t position);
void StartNote(std::uint16_t channel);

// What both devices' note starts share: a sample named sets pendingSample and the volume; a note makes the
// channel active and sets its tone-portamento target; a note that starts afresh (not under effect 3 or 5)
// also resets the modulation positions and sets note, sampleNumber and period. The device then programs
// its output for a fresh note.
enum class NoteStart { None, Portamento, Fresh };
NoteStart BeginNote(ChannelStateType& c);

// The parts of a tick that both tick handlers share: the song clock with the pattern-delay restore, one
// channel's cell, and the volumes sent to the output at the end of the tick.
void AdvanceSongClock();
void ChannelTick(std::uint16_t channel);
void SetMixVolumes();
