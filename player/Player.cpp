// The player's life: PlayerInit picks and probes the device, PlayerStart sets the song clock going and
// hooks the timer, PlayerStop puts timer, vector, sound card and DOS clock back.
#include "player/Player.h"

#include <cstring>

#include "machine/Pc.h"
#include "player/BlasterDriver.h"
#include "player/Engine.h"
#include "player/GusDriver.h"
#include "player/GusReplay.h"
#include "player/Mixer.h"
#include "player/Timer.h"

namespace {

constexpr std::uint16_t kDspWritePort = 0x0C;
constexpr std::uint16_t kHighestBlasterRate = 44000;
// The GF1 mixes its active voices one after another, 14 to 32 of them, and its output rate falls as their
// count grows: 617400 Hz over the count (Gravis' UltraSound Lowlevel ToolKit v2.22: 1 000 000 /
// (1.619695497 x voices)), 44100 Hz at 14, the fewest.
constexpr std::uint16_t kGusFewestVoices = 14;
constexpr std::uint32_t kGusVoiceSlotHz = 617400;
constexpr std::uint8_t kGusRunWithoutIrq = 3;

// Whether the timer interrupt is the player's, and whether the exit chain already knows to stop it.
std::uint8_t playing;
std::uint8_t exitProcRegistered;

// Every way out after PlayerStart (a runtime error, a break) runs the exit chain; this puts the timer,
// its vector and the sound card back first.
void StopOnExit() {
  if (playing) PlayerStop();
}

void ResetChannels() {
  for (ChannelStateType& c : ChannelState) {
    c.stepFraction = 0;
    c.stepInteger = 0;
    c.active = 0;
    c.volume = 0;
    c.mixVolume = 0;
    c.level = 0;
    c.position = 0;
    c.sampleSegment = 0;
    c.endOffset = 0xFFFF;
    c.patternLoopCount = -1;
    c.sampleNumber = 0;
  }
}

void HookTimer() {
  switch (PlayerState.deviceKind) {
    case DeviceSoundBlaster:
      SetTimerRate(PlayerState.mixRate);
      InstallBlasterHandler();
      break;
    case DeviceDac:
      SetTimerRate(PlayerState.mixRate);
      InstallDacHandler();
      break;
    case DeviceUltrasound: {
      // One voice a channel.
      const std::uint16_t voices =
          PlayerState.channelCount > kGusFewestVoices ? PlayerState.channelCount : kGusFewestVoices;
      PlayerState.gusRate = static_cast<std::uint16_t>(kGusVoiceSlotHz / voices);
      GusWriteByte(kGf1ActiveVoices, static_cast<std::uint8_t>(voices - 1));
      GusWriteByte(kGf1ResetRegister, kGusRunWithoutIrq);
      GusTickRate = 50;
      SetTimerRate(GusTickRate);
      SetIntVec(kTimerVector, HandlerAddress(GusTick));
      break;
    }
    default: break;
  }
}

}  // namespace

std::uint16_t PlayerInit(std::uint16_t kind, std::uint16_t port) {
  PlayerState.masterVolume = 64;
  PlayerState.channelCount = 4;  // until a module names another count
  switch (kind) {
    case DeviceSoundBlaster:
      PlayerState.deviceKind = DeviceSoundBlaster;
      Voice = MixerVoice;
      if (!ResetDsp(port)) return 0;
      PlayerState.port = port;
      PlayerState.dspWritePort = static_cast<std::uint16_t>(port + kDspWritePort);
      return 1;
    case DeviceUltrasound: {
      PlayerState.deviceKind = DeviceUltrasound;
      Voice = GusVoice;
      const std::uint16_t found = GusDetect(port);
      // The detection's waits leave PIT counter 0 at 0xB4B4, and the BIOS would count its 25.8 Hz as
      // 18.2 Hz ticks. Whatever follows (the load, or an end without music), the timer is the BIOS's again.
      RestoreTimerRate();
      return found;
    }
    case DeviceDac:
      PlayerState.deviceKind = DeviceDac;
      Voice = MixerVoice;
      PlayerState.port = port;
      return 1;
    default: return 0;
  }
}

// A Sound Blaster rate above 44000 is reported with 0, and plays all the same.
std::uint16_t PlayerStart(std::uint16_t rate) {
  PlayerState.mixRate = rate;
  const std::uint16_t result = PlayerState.deviceKind == DeviceSoundBlaster && rate > kHighestBlasterRate ? 0 : 1;
  if (PlayerState.deviceKind != DeviceUltrasound) {
    PlayerState.samplesPerTick = static_cast<std::uint16_t>(rate / 50);
    PlayerState.baseSamplesPerTick = static_cast<std::uint16_t>(rate / 50);
    BuildStepTable();
  }
  if (PlayerState.deviceKind == DeviceSoundBlaster) DspSpeakerOn();
  PlayerState.speed = 6;
  PlayerState.tick = 5;
  PlayerState.row = 63;
  PlayerState.pattern = 0;
  PlayerState.orderPosition = 0xFFFF;
  PlayerState.tickCountdown = 1;
  PlayerState.patternDelayActive = 0;
  ResetChannels();
  PlayerState.savedTimerVector = GetIntVec(kTimerVector);
  if (!exitProcRegistered) AddExitProc(StopOnExit);
  exitProcRegistered = 1;
  playing = 1;
  HookTimer();
  return result;
}

// The first RestoreTimerRate runs while the player's handler is still installed; it may run once more.
void PlayerStop() {
  playing = 0;
  RestoreTimerRate();
  SetIntVec(kTimerVector, PlayerState.savedTimerVector);
  if (PlayerState.deviceKind == DeviceSoundBlaster) ResetDsp(PlayerState.port);
  if (PlayerState.deviceKind == DeviceUltrasound) {
    GusReset();
    RestoreTimerRate();  // GusReset's waits reload PIT counter 0
  }
  RestoreDosClock();
}

void PlayerReset() {
  PlayerState = PlayerStateType{};
  std::memset(&StepTable, 0, sizeof StepTable);
  std::memset(ChannelState, 0, sizeof ChannelState);
  std::memset(GusVoiceTrack, 0, sizeof GusVoiceTrack);
  std::memset(GusBlockPeak, 0, sizeof GusBlockPeak);
  GusTickRate = 0;
  CurrentCell = CurrentCellType{};
  ModuleData = ModuleDataType{};
  LoadFailure = LoadFailureType{};
  PlayerOptions = PlayerOptionsType{};
  Voice = VoiceType{};
  playing = 0;
  exitProcRegistered = 0;
}
