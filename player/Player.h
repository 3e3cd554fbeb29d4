// The module player as the intro calls it: PlayerInit picks and probes the device (and with it the voice
// steps the engine plays through), PlayerStart sets the song clock going and hooks the timer, PlayerStop
// puts timer, vector, sound card and DOS clock back. PlayerLoad is the loader's (player/Loader.h).
#pragma once
#include <cstdint>

#include "player/PlayerState.h"

std::uint16_t PlayerInit(std::uint16_t kind, std::uint16_t port);
std::uint16_t PlayerStart(std::uint16_t rate);
void PlayerStop();

// Puts every global of the player back to its state at program start (all zero), for a new run.
void PlayerReset();
