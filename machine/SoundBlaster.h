// Sound Blaster 2.0: the DSP as a program reaches it through four ports, and the card's mono output.
#pragma once
#include <array>
#include <cstdint>
#include <deque>

#include "machine/Audio.h"
#include "machine/PortBus.h"
#include "machine/Time.h"

namespace zub {

namespace sb {
// Ports, as offsets from the card's base.
constexpr std::uint16_t kReset = 0x06;       // write: 1, then 0 at least 3 us later, resets the DSP; reads 0xFF
constexpr std::uint16_t kReadData = 0x0A;    // read: the DSP's next byte, or the last one again
constexpr std::uint16_t kWrite = 0x0C;       // write: command or data byte; read: bit 7 = 1 while busy
constexpr std::uint16_t kReadStatus = 0x0E;  // read: bit 7 = 1 while a byte waits at kReadData
constexpr std::array<std::uint16_t, 4> kPorts = {kReset, kReadData, kWrite, kReadStatus};

// DSP commands of a version 2.01 DSP that this model carries out; other commands only have their data
// bytes swallowed.
constexpr std::uint8_t kDirectInput = 0x20;   // -> one byte from the ADC
constexpr std::uint8_t kDirectOutput = 0x10;  // nn: the DAC's new level
constexpr std::uint8_t kTimeConstant = 0x40;  // nn: the DMA rate, 256 - 1 000 000 / rate
constexpr std::uint8_t kSpeakerOn = 0xD1;
constexpr std::uint8_t kSpeakerOff = 0xD3;
constexpr std::uint8_t kSpeakerStatus = 0xD8;  // -> 0xFF on, 0x00 off
constexpr std::uint8_t kIdentify = 0xE0;       // nn -> nn inverted
constexpr std::uint8_t kVersion = 0xE1;        // -> major, minor
constexpr std::uint8_t kWriteTest = 0xE4;      // nn: a scratch byte
constexpr std::uint8_t kReadTest = 0xE8;       // -> the scratch byte

constexpr std::uint8_t kResetAnswer = 0xAA;
constexpr std::uint8_t kVersionMajor = 2, kVersionMinor = 1;

// Timing of the DSP's firmware.
constexpr Time kResetPulseNs = 3'000;   // shortest reset pulse the DSP notices
constexpr Time kResetReadyNs = 20'000;  // from the end of the pulse to kResetAnswer
constexpr Time kBusyNs = 2'500;         // the write buffer is full this long after each byte

// The card's output filter: a second-order Butterworth at 4.8 kHz, the figure dosbox-staging gives the
// Sound Blaster 2.0 from recordings of real cards (src/hardware/sblaster.cpp, sb_filter "sb2"; pull request
// #1694). Cards differ: DOSBox-X's maintainer measured a 2.0 without any low-pass (dosbox-staging #3815).
constexpr double kFilterCutoffHz = 4'800;
constexpr double kFilterQ = 0.7071;
}  // namespace sb

// The DSP chip: reset handshake, command parser, DAC and speaker switch.
class Dsp {
 public:
  void WriteReset(bool high, Time now);
  // True when the byte completed a command, which was carried out. Direct output, the command a sample
  // handler sends at every sample, is taken here; the rest in WriteOther.
  bool Write(std::uint8_t value, Time now) {
    if (Listening(now)) {
      if (dataWanted_ == 0 && value == sb::kDirectOutput) {
        busyUntil_ = now + sb::kBusyNs;
        command_ = value;
        dataWanted_ = 1;
        dataHave_ = 0;
        return false;
      }
      if (dataWanted_ == 1 && dataHave_ == 0 && command_ == sb::kDirectOutput) {
        busyUntil_ = now + sb::kBusyNs;
        data_[0] = value;
        dataHave_ = 1;
        dataWanted_ = 0;
        dac_ = value;
        return true;
      }
    }
    return WriteOther(value, now);
  }
  std::uint8_t ReadData(Time now);
  bool DataAvailable(Time now) const;
  bool WriteBusy(Time now) const { return !Listening(now) || now < busyUntil_; }
  // The first time after `now` at which WriteBusy may give another answer without a write.
  Time WriteBusyChange(Time now) const {
    const Time ready = WriteReadyAt();
    return now < ready ? ready : kNever;
  }
  // For a caller that works out a run of direct-output exchanges ahead: the time from which a write is
  // taken (kNever in reset: busy until the reset line goes low again, which is a write), and from which
  // the firmware listens at all; whether no command waits for data.
  Time WriteReadyAt() const {
    if (resetHigh_) return kNever;
    return readyAt_ > busyUntil_ ? readyAt_ : busyUntil_;
  }
  Time ListensFrom() const { return resetHigh_ ? kNever : readyAt_; }
  bool Idle() const { return dataWanted_ == 0; }
  // Direct output's command byte and its data byte at once, for such a caller: the DSP listens at both
  // times and no command waits for data (Idle). The same as Write(kDirectOutput, ...), then Write(value, at).
  void DirectOutput(std::uint8_t value, Time at) {
    busyUntil_ = at + sb::kBusyNs;
    command_ = sb::kDirectOutput;
    data_[0] = value;
    dataHave_ = 1;
    dataWanted_ = 0;
    dac_ = value;
  }
  // What the DAC puts out through the speaker switch, in 16-bit units.
  int Level() const { return speaker_ ? (dac_ - 128) * 256 : 0; }
  bool SpeakerOn() const { return speaker_; }

 private:
  bool WriteOther(std::uint8_t value, Time now);
  void Execute(Time now);
  bool Listening(Time now) const { return !resetHigh_ && now >= readyAt_; }

  bool resetHigh_ = false;
  Time resetSince_ = 0;
  Time readyAt_ = 0;
  Time busyUntil_ = 0;
  std::deque<std::uint8_t> output_;  // bytes for kReadData, available from readyAt_
  std::uint8_t lastRead_ = 0;
  std::uint8_t command_ = 0;
  int dataWanted_ = 0;
  int dataHave_ = 0;
  std::array<std::uint8_t, 2> data_{};
  bool speaker_ = false;
  std::uint8_t dac_ = 0x80;
  std::uint8_t timeConstant_ = 0;
  std::uint8_t test_ = 0;
};

// The card: the DSP on its ports, its DAC through the card's filter onto the machine's output.
class SoundBlaster final : public PortDevice, public SoundSource {
 public:
  explicit SoundBlaster(std::uint16_t base);
  std::uint16_t Base() const { return base_; }
  std::uint8_t Read(std::uint16_t port, Time now) override;
  void Write(std::uint16_t port, std::uint8_t value, Time now) override;
  // A byte to the DSP's write port (Write at base + kWrite), for a caller that knows the device.
  void WriteDsp(std::uint8_t value, Time now) {
    if (dsp_.Write(value, now)) LevelMayChange(now);
  }
  const Dsp& Chip() const { return dsp_; }
  // Dsp::DirectOutput on the card, its level following.
  void DirectOutput(std::uint8_t value, Time at) {
    dsp_.DirectOutput(value, at);
    LevelMayChange(at);
  }
  // DirectOutput of values[i] at at[i] for each i in turn.
  void DirectOutputs(const std::uint8_t* values, const Time* at, std::size_t count) {
    dsp_.DirectOutput(values[count - 1], at[count - 1]);
    if (!dsp_.SpeakerOn()) {
      LevelMayChange(at[0]);
      return;
    }
    output_.SetBytes(values, at, count, level_);
  }
  Time SteadyUntil(std::uint16_t port, std::uint8_t mask, Time now) const override;
  // The write port's busy bit, for a wait on it alone.
  bool WriteBufferOf(std::uint16_t port, std::uint8_t mask, bool set, WriteBuffer& buffer) const override;
  // A run of direct outputs, the command byte and the sample at every interrupt, while no other command
  // waits for its data.
  bool TakesRun(std::uint16_t port, const std::uint8_t* lead) const override {
    return port == base_ + sb::kWrite && lead && *lead == sb::kDirectOutput && dsp_.Idle();
  }
  void WriteRun(std::uint16_t, const std::uint8_t*, const std::uint8_t* values, const Time*, const Time* at,
                std::size_t count) override {
    DirectOutputs(values, at, count);
  }
  void Prepare(std::int64_t, std::size_t) override { output_.Handover(); }
  void Take() override { output_.Take(); }
  void Render(std::int64_t firstFrame, std::size_t count, float* mix) override;
  void RenderOver(std::int64_t firstFrame, std::size_t count, float* mix) override;

 private:
  void LevelMayChange(Time now) {
    if (dsp_.Level() == level_) return;
    level_ = dsp_.Level();
    output_.Set(now, static_cast<float>(level_));
  }
  std::uint16_t base_ = 0;
  Dsp dsp_;
  int level_ = 0;
  LevelOutput output_;
};

}  // namespace zub
