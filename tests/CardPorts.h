// Bare register access to the machine's sound cards, as a DOS program makes it, for the tests, the
// benchmarks and the fuzz target: the GF1 behind its voice and register selects, its data ports and its
// DRAM window, and the Sound Blaster DSP's reset, data and write ports. Through the machine's own port
// calls (a test or a benchmark driving a machine from outside) or through the program's port services (a
// test or the fuzz target in the program's place).
#pragma once
#include <cstdint>

#include "machine/Machine.h"
#include "machine/Services.h"

namespace cards {

// Port offsets from the card's base port.
inline constexpr std::uint16_t kGusMixControl = 0x000;
inline constexpr std::uint16_t kGusVoiceSelect = 0x102;
inline constexpr std::uint16_t kGusRegisterSelect = 0x103;
inline constexpr std::uint16_t kGusDataWord = 0x104;  // a 16-bit OUT, or the low byte
inline constexpr std::uint16_t kGusDataByte = 0x105;  // an 8-bit register, or the high byte
inline constexpr std::uint16_t kGusDram = 0x107;
inline constexpr std::uint16_t kDspReset = 0x06;
inline constexpr std::uint16_t kDspReadData = 0x0A;
inline constexpr std::uint16_t kDspWrite = 0x0C;  // command and data on write, buffer status on read
inline constexpr std::uint8_t kDspBusy = 0x80;

struct MachinePorts {
  MachinePorts(zub::Machine& machine) : m(machine) {}  // NOLINT: a machine is the ports it has
  void Out(std::uint16_t port, std::uint8_t value) { m.Out(port, value); }
  void OutWord(std::uint16_t port, std::uint16_t value) { m.OutWord(port, value); }
  std::uint8_t In(std::uint16_t port) { return m.In(port); }
  void Delay(std::uint32_t ms) { m.Delay(ms); }
  zub::Machine& m;
};

struct ProgramPorts {
  void Out(std::uint16_t port, std::uint8_t value) { PortOut(port, value); }
  void OutWord(std::uint16_t port, std::uint16_t value) { PortOutWord(port, value); }
  std::uint8_t In(std::uint16_t port) { return PortIn(port); }
  void Delay(std::uint32_t ms) { ::Delay(ms); }
};

// The GF1: every register access is its select, then the data. Read registers are given as the card
// numbers them (0x80 and up for a voice's registers).
template <class Ports>
struct Gf1 {
  explicit Gf1(Ports p, std::uint16_t basePort = 0x240) : ports(p), base(basePort) {}
  std::uint16_t Port(std::uint16_t offset) const { return static_cast<std::uint16_t>(base + offset); }
  void Voice(int v) { ports.Out(Port(kGusVoiceSelect), static_cast<std::uint8_t>(v)); }
  void Byte(std::uint8_t reg, std::uint8_t value) {
    ports.Out(Port(kGusRegisterSelect), reg);
    ports.Out(Port(kGusDataByte), value);
  }
  void Word(std::uint8_t reg, std::uint16_t value) {
    ports.Out(Port(kGusRegisterSelect), reg);
    ports.OutWord(Port(kGusDataWord), value);
  }
  std::uint8_t ReadByte(std::uint8_t reg) {
    ports.Out(Port(kGusRegisterSelect), reg);
    return ports.In(Port(kGusDataByte));
  }
  std::uint16_t ReadWord(std::uint8_t reg) {
    ports.Out(Port(kGusRegisterSelect), reg);
    const std::uint8_t low = ports.In(Port(kGusDataWord));
    return static_cast<std::uint16_t>(low | ports.In(Port(kGusDataByte)) << 8);
  }
  // A voice address register pair: bits 19..7 in the first, bits 6..0 in the second's bits 15..9.
  void Address(std::uint8_t reg, std::uint32_t address) {
    Word(reg, static_cast<std::uint16_t>(address >> 7));
    Word(static_cast<std::uint8_t>(reg + 1), static_cast<std::uint16_t>(address << 9));
  }
  // The pair read back as a DRAM byte address, the fraction dropped.
  std::uint32_t ReadAddress(std::uint8_t readReg) {
    const std::uint32_t high = ReadWord(readReg) & 0x1FFFu;
    return high << 7 | ReadWord(static_cast<std::uint8_t>(readReg + 1)) >> 9;
  }
  void DramAddress(std::uint32_t address) {
    Word(0x43, static_cast<std::uint16_t>(address));
    Byte(0x44, static_cast<std::uint8_t>(address >> 16));
  }
  void Poke(std::uint32_t address, std::uint8_t value) {
    DramAddress(address);
    ports.Out(Port(kGusDram), value);
  }
  std::uint8_t Peek(std::uint32_t address) {
    DramAddress(address);
    return ports.In(Port(kGusDram));
  }
  Ports ports;
  std::uint16_t base;
};

// The Sound Blaster's DSP.
template <class Ports>
struct Dsp {
  explicit Dsp(Ports p, std::uint16_t basePort = 0x220) : ports(p), base(basePort) {}
  std::uint16_t Port(std::uint16_t offset) const { return static_cast<std::uint16_t>(base + offset); }
  // One reset pulse, 1 ms each way.
  void Pulse() {
    ports.Out(Port(kDspReset), 1);
    ports.Delay(1);
    ports.Out(Port(kDspReset), 0);
    ports.Delay(1);
  }
  std::uint8_t ReadData() { return ports.In(Port(kDspReadData)); }
  void Wait() {
    while (ports.In(Port(kDspWrite)) & kDspBusy) {
    }
  }
  // A command or data byte, once the write buffer takes it.
  void Write(std::uint8_t value) {
    Wait();
    ports.Out(Port(kDspWrite), value);
  }
  Ports ports;
  std::uint16_t base;
};

using MachineGf1 = Gf1<MachinePorts>;
using ProgramGf1 = Gf1<ProgramPorts>;
using MachineDsp = Dsp<MachinePorts>;

}  // namespace cards
