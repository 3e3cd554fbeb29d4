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
