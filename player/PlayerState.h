// The module player's shared record: the device, the song clock, the output's timing, the Ultrasound's
// DRAM and the timer vector the player took over.
#pragma once
#include <cstdint>

#include "machine/Services.h"

enum DeviceKind : std::uint16_t { DeviceDac = 0, DeviceSoundBlaster = 1, DeviceUltrasound = 2 };

// The player's global record. The timer interrupt writes `row` and `orderPosition`, which the intro polls;
// the intro writes `masterVolume` during its fade. Each is one 16-bit word.
struct PlayerStateType {
  std::uint16_t pattern;
  std::uint16_t orderPosition;  // 0xFFFF stands for -1
  std::uint16_t sampleCount;
  std::uint16_t masterVolume;
  std::uint16_t patternDelayActive;
  std::uint16_t patternDelayTimes;  // y + 1 of the row's EEy: the row lasts its final speed that many times
  std::uint16_t mixRate;
  std::uint16_t deviceKind;
  std::uint16_t port;
  std::uint16_t dspWritePort;
  std::uint16_t tick;
  std::uint16_t samplesPerTick;
  std::uint16_t tickCountdown;
  std::uint16_t baseSamplesPerTick;
  std::uint16_t speed;
  std::uint16_t savedSpeed;
  std::uint16_t row;
  std::uint16_t rowOffset;
  std::uint16_t gusPort;
  std::uint16_t gusRate;
  std::uint32_t dramNext;
  FarPtr savedTimerVector;
};
extern PlayerStateType PlayerState;
