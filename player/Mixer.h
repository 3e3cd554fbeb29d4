// The software mixer of the port DAC and the Sound Blaster: the interrupt 08h handlers that mix one output
// sample each, the channel end, the step table, and the engine's Voice record on the mixer's fields.
#pragma once
#include <cstdint>

#include "player/Engine.h"

// Per-period resampling steps, 16.16 fixed point, indexed by Amiga period 0..1023.
struct StepTableType {
  std::uint16_t integer[1024];
  std::uint16_t fraction[1024];
};
extern StepTableType StepTable;

// The steps for PlayerState.mixRate: the Amiga clock over the period, truncated, over the rate.
void BuildStepTable();

// Interrupt 08h handlers: one mixed output sample per timer interrupt, with a tick every samplesPerTick.
void DacSampleHandler();
void BlasterSampleHandler();
// What they do: their port scripts for the ports in PlayerState, around the tick and the mixing.
const zub::PortScript& DacScript();
const zub::PortScript& BlasterScript();
// A channel's position has reached its endOffset: loop back, or end a one-shot sample.
void ChannelEnd(std::uint16_t channel);

// The engine's Voice record on the mixer's channel fields.
extern const VoiceType MixerVoice;
