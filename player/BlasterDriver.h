// The Sound Blaster driver: the DSP's reset, the wait for its write buffer and the speaker.
#pragma once
#include <cstdint>

#include "player/PlayerState.h"

// Pulses the DSP's reset until its data port reads 0xAA, at most 101 times; 1 when it answered in time.
std::uint16_t ResetDsp(std::uint16_t base);
// Waits until the DSP can take a byte at dspWritePort, for a bounded number of status reads.
void DspWait();
// The same wait as one of a handler's port steps.
zub::PortOp DspWaitOp();
// Turns the DSP's speaker output on (command 0xD1 through dspWritePort).
void DspSpeakerOn();
