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
  // The module's channels, 1..32, as its tag names them (4 until a module is loaded): the engine and the
  // devices play channels 0 to channelCount - 1, and a pattern row holds that many cells.
  std::uint16_t channelCount;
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

// What a front end chooses for the player before PlayerLoad; the intro leaves all but moduleSize at zero.
struct PlayerOptionsType {
  // The module is the last moduleSize bytes of the file PlayerLoad opens: the intro sets it from the
  // appended block's ModuleSize, zubplay to the size of the file it plays.
  std::uint32_t moduleSize;
  // 0 (the intro): a file that ends before the data its headers announce ends the program with runtime
  // error 100. 1 (zubplay): PlayerLoad returns 0 with LoadShortFile instead.
  std::uint8_t shortFileFails;
  // Called at every row start, once the new row, order position and pattern are set and before the row's
  // effects can move the song position; positionEntered is 1 when the row begins an order position (the
  // song went past row 63, or a jump or break took it there). Null unless a tool installs one.
  void (*rowHook)(std::uint16_t positionEntered);
  // 1 (zubplay, where its screen or status line shows the meters): the software mixer measures each
  // channel's ChannelState.level, the loudest it put out since the foreground last took it. 0 (the intro,
  // renders and captures nobody watches): it leaves the levels alone, which the sound does not depend on.
  std::uint8_t keepLevels;
};
extern PlayerOptionsType PlayerOptions;
