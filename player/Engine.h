// The row and effect engine, one for every device: the song clock, note starts and the ProTracker effects,
// kept in ChannelState. What reaches the device goes through the Voice record that PlayerInit chose: the
// software mixer's fields, or the Ultrasound's voice registers.
#pragma once
#include <cstdint>

#include "player/Loader.h"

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
  // Set by a front end's key: the engine runs the channel as ever, but its output volume is 0.
  std::uint8_t muted;
  // The loudest the channel has put out since the foreground last took the value (and set it to 0): the
  // largest sample byte times mixVolume, as a magnitude, 0..8192. Kept by the software mixer for every
  // sample it mixes, and by the Ultrasound's replay from the card's voice at the end of every tick.
  std::uint16_t level;
};
// Channels 0 to PlayerState.channelCount - 1 play; the others stay as PlayerStart left them.
extern ChannelStateType ChannelState[kMaxChannels];

// The cell being processed.
struct CurrentCellType {
  std::uint8_t effect;
  std::uint8_t parameter;
  std::uint8_t note;
  std::uint8_t sample;
};
extern CurrentCellType CurrentCell;

extern const std::int16_t SineTable[64];

// How the engine plays a channel on the device, chosen once by PlayerInit (the software mixer's record or
// the Ultrasound's): the engine calls nothing else below it, and no voice procedure calls back into the engine.
struct VoiceType {
  // A note starts afresh: play samples[sampleNumber] from its first byte at `period`.
  void (*playNote)(std::uint16_t channel);
  // The channel's pitch, for the Amiga period given (any int: slides and vibrato leave the table's range).
  void (*setPitch)(std::uint16_t channel, int period);
  // 9xx: play on from this byte offset of the channel's sample.
  void (*setOffset)(std::uint16_t channel, std::uint16_t offset);
  // Fxx with xx >= 32: the tick rate for this tempo.
  void (*setTempo)(std::uint16_t tempo);
};
extern VoiceType Voice;

// One tick of the software devices: reloads tickCountdown, then the clock, the row's cells and the volumes.
void PlayerTick();
// A sample named sets pendingSample and the volume; a note makes the channel active; under effect 3 or 5
// it sets the tone-portamento target, otherwise the note starts afresh and goes to the device.
void StartNote(std::uint16_t channel);
// Effect Bxx's step, also for a front end's jump: the next row start enters order position `position` at
// row 0 (a position past the song's end is position 0).
void PositionJumpTo(std::uint16_t position);

// The parts of a tick that both tick handlers share: the song clock with the pattern-delay restore, one
// channel's cell, and the volumes sent to the output at the end of the tick.
void AdvanceSongClock();
void ChannelTick(std::uint16_t channel);
void SetMixVolumes();
