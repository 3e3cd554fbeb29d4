// Gravis Ultrasound: the GF1 wavetable synthesiser with its DRAM, on the card's ports (base 0x2X0).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "machine/Audio.h"
#include "machine/PortBus.h"
#include "machine/Time.h"
#include "machine/ZeroBlock.h"

namespace zub {

namespace gus {
// Ports, as offsets from the card's base.
constexpr std::uint16_t kMixControl = 0x000;      // write: bit 0 line in off, bit 1 line out off, bit 3 latch enable
constexpr std::uint16_t kVoiceSelect = 0x102;     // the voice (0-31) the voice registers address
constexpr std::uint16_t kRegisterSelect = 0x103;  // the GF1 register of the next data access
constexpr std::uint16_t kDataLow = 0x104;         // a 16-bit OUT here writes a 16-bit register; read: low byte
constexpr std::uint16_t kDataHigh = 0x105;        // a byte OUT here writes the register; read: high byte
constexpr std::uint16_t kDramData = 0x107;        // the DRAM byte at the address in kDramLow / kDramHigh
constexpr std::uint8_t kLineOutOff = 0x02;        // in kMixControl

// Voice registers, for the selected voice. Reading one: its number | kRead.
constexpr std::uint8_t kVoiceControl = 0x00;  // 8 bit, see below
constexpr std::uint8_t kFrequency = 0x01;     // 16 bit: the position advances fc / 1024 samples per sample
constexpr std::uint8_t kStartHigh = 0x02;     // 16 bit: address bits 19-7 in bits 12-0
constexpr std::uint8_t kStartLow = 0x03;      // 16 bit: address bits 6-0 in bits 15-9, fraction in 8-0
constexpr std::uint8_t kEndHigh = 0x04;
constexpr std::uint8_t kEndLow = 0x05;
constexpr std::uint8_t kRampRate = 0x06;  // 8 bit, kept (the ramps are not run)
constexpr std::uint8_t kRampStart = 0x07;
constexpr std::uint8_t kRampEnd = 0x08;
constexpr std::uint8_t kVolume = 0x09;        // 16 bit: exponent in 15-12, mantissa in 11-4
constexpr std::uint8_t kPositionHigh = 0x0A;  // current address, as kStartHigh
constexpr std::uint8_t kPositionLow = 0x0B;   // as kStartLow, with the 9-bit fraction
constexpr std::uint8_t kPan = 0x0C;           // 8 bit: 0 left .. 15 right
constexpr std::uint8_t kRampControl = 0x0D;   // 8 bit, kept (3: stopped)
// Global registers.
constexpr std::uint8_t kActiveVoices = 0x0E;  // 8 bit: N - 1, N = 14..32
constexpr std::uint8_t kDramLow = 0x43;       // 16 bit: DRAM address bits 15-0
constexpr std::uint8_t kDramHigh = 0x44;      // 8 bit: DRAM address bits 19-16 in bits 3-0
constexpr std::uint8_t kReset = 0x4C;         // 8 bit, see below
constexpr std::uint8_t kRead = 0x80;

// Voice control bits.
constexpr std::uint8_t kStopped = 0x01;  // set by the chip when a one-shot voice reaches its end
constexpr std::uint8_t kStop = 0x02;
constexpr std::uint8_t kLoop = 0x08;
// Reset register bits.
constexpr std::uint8_t kRun = 0x01;        // 0 holds the GF1 in reset and clears it
constexpr std::uint8_t kDacEnable = 0x02;  // no output without it

constexpr int kVoices = 32;
constexpr int kMinActiveVoices = 14;
// One voice per slot: the output rate is this / N (Gravis' UltraSound Lowlevel ToolKit v2.22, p. 3:
// 1 000 000 / (1.619695497 N) Hz).
constexpr std::int64_t kVoiceSlotHz = 617'400;
constexpr std::uint32_t kMaxDramBytes = 1u << 20;
constexpr int kFractionBits = 9;
constexpr std::uint32_t kPositionMask = (1u << (20 + kFractionBits)) - 1;
// The card's output filter: a gentle first-order low-pass, the one dosbox-staging fitted to recordings of
// the GUS Classic (src/hardware/gus.cpp, Gus::SetFilter).
constexpr double kFilterCutoffHz = 8'000;
}  // namespace gus

// The GF1 chip. It renders its voices in stereo at its own rate, up to the virtual time of each register
// access before carrying it out, into its DAC's output stream.
class Gf1 {
 public:
  explicit Gf1(std::uint32_t dramBytes);
  // 16-bit registers take the whole value, 8-bit registers its high byte.
  void Write(int voice, std::uint8_t reg, std::uint16_t value, Time now);
  // 8-bit registers come back in the high byte.
  std::uint16_t Read(int voice, std::uint8_t reg, Time now);
  void WriteDram(std::uint8_t value, Time now);
  // What writes of kDramLow and then kDramHigh leave: an address of 20 bits.
  void SetDramAddress(std::uint32_t address) { dramAddress_ = address & 0xFFFFF; }
  // Bytes poked at `count` addresses in a row from `address` on, all of them fitted, while no voice is
  // heard: what setting each address and WriteDram would leave.
  void WriteDramRun(std::uint32_t address, const std::uint8_t* values, std::size_t count);
  std::uint32_t DramBytes() const { return dramBytes_; }
  // Whether some voice is heard: only then can a byte of DRAM change what the chip puts out (a silent
  // voice moves on without reading it).
  bool Heard();
  std::uint8_t ReadDram(Time now);
  void WriteMixControl(std::uint8_t value, Time now);
  // Renders every sample due before `tick` (stream ticks).
  void RenderUntil(std::int64_t tick);
  StreamOutput& Output() { return output_; }

 private:
  struct Voice {
    std::uint8_t control = gus::kStopped | gus::kStop;
    std::uint16_t frequency = 0;
    std::uint32_t start = 0, end = 0, position = 0;  // address << 9 | fraction
    std::uint16_t volume = 0;
    std::uint8_t pan = 7;
    std::uint8_t rampRate = 0, rampStart = 0, rampEnd = 0;
    std::uint8_t rampControl = gus::kStopped | gus::kStop;
    float gainLeft = 0, gainRight = 0;  // volume and pan, per unit of Sample()
  };
  void Catch(Time now) { RenderUntil(now * kStreamTicksPerNs); }
  void Reset();
  void SetActiveVoices(int n);
  void UpdateGains(Voice& v);
  float Sample(std::uint32_t position) const;
  // Adds `count` samples of a moving voice from `position` on; returns the position after them.
  std::uint32_t Mix(std::uint32_t position, std::uint32_t step, float gl, float gr, float* out,
                    std::size_t count) const;
  std::uint32_t MixAvx2(std::uint32_t position, std::uint32_t step, float gl, float gr, float* out,
                        std::size_t count) const;
  // Adds the same sample (left, right) to each of `count` samples: a voice that stands still.
  static void AddHeld(float left, float right, float* out, std::size_t count);
  static void AddHeldAvx2(float left, float right, float* out, std::size_t count);
  void ReachEnd(Voice& v);
  void RenderVoice(Voice& v, float* out, std::size_t count);

  std::uint32_t dramBytes_ = 0;
  // Four bytes more than the addresses: a copy of byte 0, the one after the last as the card interpolates
  // (the address wraps at 1 MiB), then room for reading four bytes from the last address on.
  ZeroBlock<std::int8_t> dram_;
  std::uint32_t dramAddress_ = 0;
  std::array<Voice, gus::kVoices> voices_{};
  int active_ = gus::kMinActiveVoices;
  std::uint8_t reset_ = 0;  // held in reset from power-on
  bool lineOut_ = true;
  int heard_ = -1;  // Heard(), or -1 where a register that moves it has been written since
  StreamOutput output_;
};

// The card: the GF1 behind its select and data ports.
class Gus final : public PortDevice, public SoundSource {
 public:
  Gus(std::uint16_t base, std::uint32_t dramKb);
  std::uint16_t Base() const { return base_; }
  std::uint8_t Read(std::uint16_t port, Time now) override;
  void Write(std::uint16_t port, std::uint8_t value, Time now) override;
  void WriteWord(std::uint16_t port, std::uint16_t value, Time now) override;
  using PortDevice::WriteSequence;
  void WriteSequence(const PortWrite16* writes, std::size_t count, Time first) override;
  void Prepare(std::int64_t firstFrame, std::size_t count) override;
  void Take() override { gf1_.Output().Take(); }
  void Render(std::int64_t firstFrame, std::size_t count, float* mix) override;

 private:
  std::uint16_t base_ = 0;
  int voice_ = 0;
  std::uint8_t register_ = 0;
  std::uint16_t data_ = 0;
  Gf1 gf1_;
};

}  // namespace zub
