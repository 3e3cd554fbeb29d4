// A player that starts nothing, until the real one is in place.
#include <cstring>

#include "player/Player.h"

std::uint16_t PlayerInit(std::uint16_t kind, std::uint16_t port) {
  PlayerState.masterVolume = 64;
  if (kind > DeviceUltrasound) return 0;
  PlayerState.deviceKind = kind;
  PlayerState.port = port;
  return 1;
}
std::uint16_t PlayerLoad(std::string_view) { return 1; }
std::uint16_t PlayerStart(std::uint16_t rate) {
  PlayerState.mixRate = rate;
  PlayerState.row = 63;
  PlayerState.orderPosition = 0xFFFF;
  return 1;
}
void PlayerStop() {}
void PlayerReset() {
  PlayerState = PlayerStateType{};
  std::memset(&StepTable, 0, sizeof StepTable);
}
