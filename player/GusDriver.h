// The Gravis Ultrasound driver: detection and reset, register and DRAM access, and the conversions from
// module values to register values.
#pragma once
#include <cstdint>

#include "player/PlayerState.h"

// GF1 registers and values the player writes.
constexpr std::uint8_t kGf1VoiceControl = 0x00;
constexpr std::uint8_t kGf1Frequency = 0x01;
constexpr std::uint8_t kGf1LoopStart = 0x02;  // high word; the low word is the next register
constexpr std::uint8_t kGf1End = 0x04;
constexpr std::uint8_t kGf1Volume = 0x09;
constexpr std::uint8_t kGf1Position = 0x0A;
constexpr std::uint8_t kGf1Pan = 0x0C;
constexpr std::uint8_t kGf1RampControl = 0x0D;
constexpr std::uint8_t kGf1ActiveVoices = 0x0E;
constexpr std::uint8_t kGf1DramLow = 0x43;
constexpr std::uint8_t kGf1DramHigh = 0x44;
constexpr std::uint8_t kGf1ResetRegister = 0x4C;

constexpr std::uint8_t kGf1VoiceStopped = 0x03;  // stopped and stop
constexpr std::uint8_t kGf1VoiceStop = 0x02;
constexpr std::uint8_t kGf1VoicePlayOnce = 0x00;
constexpr std::uint8_t kGf1VoicePlayLoop = 0x08;

constexpr std::uint16_t kGf1Voices = 32;

std::uint16_t GusDetect(std::uint16_t port);
void GusReset();
void GusDelay();
void GusPoke(std::uint8_t high, std::uint16_t low, std::uint8_t value);
std::uint8_t GusPeek(std::uint8_t high, std::uint16_t low);
// Copies count (1..65535) bytes from source on to DRAM from high:low on; the source stays in its segment.
void GusUpload(FarPtr source, std::uint8_t high, std::uint16_t low, std::uint16_t count);
void GusWriteByte(std::uint8_t reg, std::uint8_t value);
void GusWriteWord(std::uint8_t reg, std::uint16_t value);
void GusSelectVoice(std::uint16_t voice);
void GusSetAddress(std::uint8_t reg, std::uint32_t address);
void GusSetFrequency(std::uint16_t period);
// The frequency control value GusSetFrequency writes for a period (not 0), at PlayerState.gusRate.
std::uint16_t GusFrequencyFor(std::uint16_t period);
void GusSetVolume(std::uint16_t volume);
// The register value GusSetVolume writes for a volume.
std::uint16_t GusVolumeValue(std::uint16_t volume);
// The DRAM the card has, in bytes: the 256 KiB banks from the first on that keep a byte written to them.
std::uint32_t GusDramSize();
