// Stand-ins for the Ultrasound until its driver and replay are built: no card is ever detected, so the
// player never loads or starts on it.
#include "player/Gus.h"

#include "player/Module.h"

std::uint16_t GusDetect(std::uint16_t port) {
  PlayerState.gusPort = port;
  return 0;
}
void GusReset() {}
void GusWriteByte(std::uint8_t, std::uint8_t) {}
void GusSetFrequency(std::uint16_t) {}
std::uint16_t GusLoadSamples(FileRec&) {
  LoadFailure.kind = LoadUltrasound;
  return 0;
}
void GusTick() { PortOut(0x20, 0x20); }
void GusStartNote(std::uint16_t) {}
void GusSampleOffset(std::uint16_t, std::uint16_t) {}
