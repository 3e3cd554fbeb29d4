// The Gravis Ultrasound driver: the GF1 behind its select and data ports. Detection and reset, DRAM
// writes and reads, register writes, and the conversions from module values (a DRAM address, an Amiga
// period, a 0..64 volume) to register values.
//
// Every access is a register select followed by its data; the foreground makes them before PlayerStart
// and after PlayerStop, GusTick inside the timer interrupt in between, so no two ever interleave.
#include "player/GusDriver.h"

#include <algorithm>

#include "machine/Pc.h"

namespace {

constexpr std::uint16_t kMixControlPort = 0x000;
constexpr std::uint16_t kVoiceSelectPort = 0x102;
constexpr std::uint16_t kRegisterSelectPort = 0x103;
constexpr std::uint16_t kDataWordPort = 0x104;
constexpr std::uint16_t kDataBytePort = 0x105;
constexpr std::uint16_t kDramDataPort = 0x107;

constexpr std::uint8_t kLineOutOnLatchesOn = 0x09;  // line input off, line output on, latches enabled
constexpr std::uint8_t kInReset = 0;
constexpr std::uint8_t kRunWithIrq = 7;  // running, DAC output and GF1 interrupts enabled
constexpr std::uint16_t kResetDelays = 3001;
constexpr std::uint8_t kTestByte = 0x42;

constexpr std::uint8_t kCounter0Mode2 = 0x34;  // counter 0, low then high byte, rate generator
constexpr std::uint8_t kDelayCountByte = 0xB4;
constexpr std::uint16_t kDelayClocks = 6;

constexpr std::uint32_t kBankBytes = 0x40000;
constexpr std::uint32_t kBanks = 4;
constexpr std::uint8_t kBankZeroMark = 0xA5;
constexpr std::uint8_t kBankMark = 0x5A;

std::uint16_t Port(std::uint16_t offset) { return static_cast<std::uint16_t>(PlayerState.gusPort + offset); }

void SelectDramAddress(std::uint8_t high, std::uint16_t low) {
  PortOut(Port(kRegisterSelectPort), kGf1DramLow);
  PortOutWord(Port(kDataWordPort), low);
  PortOut(Port(kRegisterSelectPort), kGf1DramHigh);
  PortOut(Port(kDataBytePort), high);
}

std::uint16_t LatchedCount() {
  PortOut(kPitControl, kLatchCounter0);
  const std::uint8_t low = PortIn(kPitCounter0);
  const std::uint8_t high = PortIn(kPitCounter0);
  return static_cast<std::uint16_t>(high << 8 | low);
}

void StopVoicesAndRamps() {
  GusWriteByte(kGf1VoiceControl, kGf1VoiceStopped);
  GusWriteByte(kGf1RampControl, kGf1VoiceStopped);
}

}  // namespace

void GusWriteByte(std::uint8_t reg, std::uint8_t value) {
  PortOut(Port(kRegisterSelectPort), reg);
  PortOut(Port(kDataBytePort), value);
}

void GusWriteWord(std::uint8_t reg, std::uint16_t value) {
  PortOut(Port(kRegisterSelectPort), reg);
  PortOutWord(Port(kDataWordPort), value);
}

void GusSelectVoice(std::uint16_t voice) { PortOut(Port(kVoiceSelectPort), static_cast<std::uint8_t>(voice)); }

void GusPoke(std::uint8_t high, std::uint16_t low, std::uint8_t value) {
  SelectDramAddress(high, low);
  PortOut(Port(kDramDataPort), value);
}

std::uint8_t GusPeek(std::uint8_t high, std::uint16_t low) {
  SelectDramAddress(high, low);
  return PortIn(Port(kDramDataPort));
}

// Both address registers are written again for every byte; the card does not count them on by itself.
// The OUTs of GusPoke, byte after byte, go out as one unrolled sequence of a block of bytes at a time.
void GusUpload(FarPtr source, std::uint8_t high, std::uint16_t low, std::uint16_t count) {
  constexpr std::size_t kBlock = 256, kPerByte = 5;
  const bool interrupts = SaveInterruptsAndDisable();
  const std::uint8_t* segment = SegmentPtr(source.segment);
  std::uint16_t offset = source.offset;
  const std::uint16_t select = Port(kRegisterSelectPort), word = Port(kDataWordPort), byte = Port(kDataBytePort),
                      dram = Port(kDramDataPort);
  // The same five writes for each byte; only the address and the byte change.
  zub::PortWrite16 writes[kBlock * kPerByte];
  for (std::size_t i = 0; i < kBlock; ++i) {
    zub::PortWrite16* w = writes + i * kPerByte;
    w[0] = {select, kGf1DramLow};
    w[1] = {word, 0, true};
    w[2] = {select, kGf1DramHigh};
    w[3] = {byte, 0};
    w[4] = {dram, 0};
  }
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min<std::size_t>(count - done, kBlock);
    zub::PortWrite16* w = writes;
    for (std::size_t i = 0; i < n; ++i, w += kPerByte) {
      w[1].value = low;
      w[3].value = high;
      w[4].value = segment[offset];
      ++offset;
      ++low;
      if (low == 0) ++high;
    }
    PortOutSequence(writes, n * kPerByte);
    done += n;
  }
  RestoreInterrupts(interrupts);
}

// Address bits 19..7 go to bits 12..0 of the high register, bits 6..0 to bits 15..9 of the low one,
// whose bits 8..0 (the fraction of a byte) are 0.
void GusSetAddress(std::uint8_t reg, std::uint32_t address) {
  GusWriteWord(reg, static_cast<std::uint16_t>(address >> 7));
  GusWriteWord(static_cast<std::uint8_t>(reg + 1), static_cast<std::uint16_t>(address << 9));
}

// The divisions truncate in this order, so every note is slightly flat, as the card has always played
// them. Before PlayerStart there is no output rate to convert to, and nothing is written.
std::uint16_t GusFrequencyFor(std::uint16_t period) {
  const std::uint32_t perRate = kAmigaClock / PlayerState.gusRate;
  return static_cast<std::uint16_t>(perRate * 512 / period * 2);
}

void GusSetFrequency(std::uint16_t period) {
  if (period == 0 || PlayerState.gusRate == 0) return;
  GusWriteWord(kGf1Frequency, GusFrequencyFor(period));
}

// The GF1's volume is logarithmic: the linear 0..64 is laid on a curve of five straight pieces, each
// continuing the one before with a smaller slope.
std::uint16_t GusVolumeValue(std::uint16_t volume) {
  std::uint16_t value;
  if (volume == 0) {
    value = 0;
  } else if (volume <= 15) {
    value = static_cast<std::uint16_t>(0xAA00 + 0x230 * volume);
  } else if (volume <= 31) {
    value = static_cast<std::uint16_t>(0xCD00 + 0x110 * (volume - 16));
  } else if (volume <= 47) {
    value = static_cast<std::uint16_t>(0xDE00 + 0x80 * (volume - 32));
  } else if (volume <= 58) {
    value = static_cast<std::uint16_t>(0xE600 + 0x60 * (volume - 48));
  } else if (volume <= 64) {
    value = static_cast<std::uint16_t>(0xE9C0 + 0x48 * (volume - 58));
  } else {
    value = 0xAA00;
  }
  return value;
}

void GusSetVolume(std::uint16_t volume) { GusWriteWord(kGf1Volume, GusVolumeValue(volume)); }

// A pause of at least six PIT input clocks, measured on counter 0, which is reloaded with 0xB4B4 each time
// so that it never runs out during a series of calls. It must not run while the player owns the timer.
void GusDelay() {
  PortOut(kPitControl, kCounter0Mode2);
  PortOut(kPitCounter0, kDelayCountByte);
  PortOut(kPitCounter0, kDelayCountByte);
  const std::uint16_t start = static_cast<std::uint16_t>(LatchedCount() - kDelayClocks);
  while (LatchedCount() > start) {
  }
}

// Voices and their volume ramps are stopped twice, with a pause between.
void GusReset() {
  GusWriteByte(kGf1ResetRegister, kInReset);
  PortOut(Port(kMixControlPort), kLineOutOnLatchesOn);
  for (std::uint16_t i = 0; i < kResetDelays; ++i) GusDelay();
  GusWriteByte(kGf1ResetRegister, kRunWithIrq);
  for (std::uint16_t voice = 0; voice < kGf1Voices; ++voice) {
    GusSelectVoice(voice);
    StopVoicesAndRamps();
    GusDelay();
    StopVoicesAndRamps();
  }
}

// The card is there when a byte written to DRAM address 0 reads back. The loader clears it again.
std::uint16_t GusDetect(std::uint16_t port) {
  PlayerState.gusPort = port;
  GusReset();
  GusPoke(0, 0, kTestByte);
  const std::uint16_t found = GusPeek(0, 0) == kTestByte ? 1 : 0;
  for (std::uint16_t voice = 0; voice < kGf1Voices; ++voice) {
    GusSelectVoice(voice);
    GusWriteByte(kGf1VoiceControl, kGf1VoiceStopped);
  }
  return found;
}

// Each bank is tried at its first byte. A card whose address lines do not reach a bank answers there with
// nothing, or with bank 0's byte, which the write then overwrites at address 0. The bytes tried are left 0.
std::uint32_t GusDramSize() {
  GusPoke(0, 0, kBankZeroMark);
  std::uint32_t banks = GusPeek(0, 0) == kBankZeroMark ? 1 : 0;
  while (banks != 0 && banks < kBanks) {
    const std::uint8_t high = static_cast<std::uint8_t>(banks * kBankBytes >> 16);
    const std::uint8_t mark = static_cast<std::uint8_t>(kBankMark + banks);
    GusPoke(high, 0, mark);
    const bool keeps = GusPeek(high, 0) == mark && GusPeek(0, 0) == kBankZeroMark;
    GusPoke(high, 0, 0);
    if (!keeps) break;
    ++banks;
  }
  GusPoke(0, 0, 0);
  return banks * kBankBytes;
}
