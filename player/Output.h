// Sample output for the software devices, the Sound Blaster's DSP reset, the timer and the DOS clock.
#pragma once
#include <cstdint>

#include "player/Player.h"

// Interrupt 08h handlers: one mixed output sample per timer interrupt, with a tick every samplesPerTick.
void DacSampleHandler();
void BlasterSampleHandler();
// A channel's position has reached its endOffset: loop back, or end a one-shot sample.
void ChannelEnd(std::uint16_t channel);
std::uint16_t ResetDsp(std::uint16_t base);
// Waits until the DSP can take a byte at dspWritePort, for a bounded number of status reads.
void DspWait();

void SetTimerRate(std::uint16_t rate);
void RestoreTimerRate();
void InstallDacHandler();
void InstallBlasterHandler();
void RestoreDosClock();
std::uint16_t BcdToBinary(std::uint16_t value);
