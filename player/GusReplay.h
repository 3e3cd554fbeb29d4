// The replay on the Ultrasound: the timer interrupt handler that runs the engine once per tick, and the
// voice procedures by which the engine plays each channel on its own GF1 voice.
#pragma once
#include <cstdint>

#include "player/Engine.h"

// The pan position of each channel's voice: 0 and 3 left of centre, 1 and 2 right of it.
extern const std::uint8_t PanTable[4];

// The timer interrupt handler while the Ultrasound plays: one tick per interrupt.
void GusTick();

// The engine's Voice record on the GF1 voices, channel n on voice n (selected by GusTick before the
// channel's cell).
extern const VoiceType GusVoice;

// The card plays from its own memory, which the program does not read back: for the channels' levels the
// replay follows each voice as the card plays it, from what it programmed (start, loop, end, frequency)
// and the tick's length, and looks up the loudest byte of each 256 bytes of the card's memory that the
// voice went over, as the loader noted them when it uploaded the samples.
constexpr std::uint32_t kGusPeakBlockBytes = 256;
struct GusVoiceTrackType {
  std::uint32_t position;        // card address, in 1/1024 of a byte
  std::uint32_t loopStart, end;  // card addresses
  std::uint16_t frequency;       // the frequency control value: 1/1024 of a byte per output sample
  std::uint8_t loops;
  std::uint8_t playing;
};
extern GusVoiceTrackType GusVoiceTrack[kMaxChannels];
extern std::uint8_t GusBlockPeak[(1u << 20) / kGusPeakBlockBytes];  // 0..128, by card address / 256
extern std::uint16_t GusTickRate;  // timer interrupts a second, as PlayerStart and Fxx set them
// At the end of a tick: each voice moved on by the tick's output samples, its level from what it played.
void GusFollowVoices();
