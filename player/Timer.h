// The timer that clocks the player, its interrupt 08h handlers' installation, and the DOS clock.
#pragma once
#include <cstdint>

// PIT counter 0 at `rate` interrupts a second (the slowest there is when the divisor does not fit).
void SetTimerRate(std::uint16_t rate);
// The BIOS's 18.2 Hz.
void RestoreTimerRate();
void InstallDacHandler();
void InstallBlasterHandler();
// Sets the DOS date and time from the real-time clock.
void RestoreDosClock();
std::uint16_t BcdToBinary(std::uint16_t value);
