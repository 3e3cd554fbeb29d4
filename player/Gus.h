// The Ultrasound's part of the player, as the rest of the player calls it: detection and reset, register
// writes, the sample upload of PlayerLoad, and the tick handler with its note start and pitch changes.
#pragma once
#include <cstdint>

#include "player/Player.h"

std::uint16_t GusDetect(std::uint16_t port);
void GusReset();
void GusWriteByte(std::uint8_t reg, std::uint8_t value);
void GusSetFrequency(std::uint16_t period);
// PlayerLoad's step for the Ultrasound: clears DRAM 0..15 and uploads every sample from the file's current
// position on. Returns 0 (and sets LoadFailure) on failure.
std::uint16_t GusLoadSamples(FileRec& file);
// The timer interrupt handler while the Ultrasound plays.
void GusTick();
// Starts the note of CurrentCell on the selected voice, in place of StartNote.
void GusStartNote(std::uint16_t channel);
// 9xx on the selected voice: restarts it at its sample's DRAM start plus offset.
void GusSampleOffset(std::uint16_t channel, std::uint16_t offset);
