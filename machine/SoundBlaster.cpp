#include "machine/SoundBlaster.h"

#include <algorithm>

namespace zub {

namespace {

// Data bytes that follow each command of the 2.01 command set (the rest take none).
int DataBytes(std::uint8_t command) {
  switch (command) {
    case sb::kDirectOutput:
    case sb::kTimeConstant:
    case sb::kIdentify:
    case sb::kWriteTest:
    case 0x38:  // MIDI output
      return 1;
    case 0x14:  // 8-bit DMA output
    case 0x16:  // 2-bit ADPCM output
    case 0x17:
    case 0x24:  // 8-bit DMA input
    case 0x48:  // DMA block size
    case 0x74:  // 4-bit ADPCM output
    case 0x75:
    case 0x76:  // 2.6-bit ADPCM output
    case 0x77:
    case 0x80:  // silence
      return 2;
    default: return 0;
  }
}

AnalogLowPass CardFilter() {
  std::vector<AnalogLowPass::Section> sections = {{sb::kFilterCutoffHz, sb::kFilterQ}};
  for (const AnalogLowPass::Section& s : AntiAliasSections()) sections.push_back(s);
  return AnalogLowPass(std::move(sections));
}

}  // namespace

// --- DSP ---

void Dsp::WriteReset(bool high, Time now) {
  if (high) {
    if (!resetHigh_) resetSince_ = now;
    resetHigh_ = true;
    return;
  }
  if (!resetHigh_) return;
  resetHigh_ = false;
  if (now - resetSince_ < sb::kResetPulseNs) return;  // too short for the DSP to notice
  // The firmware starts over: speaker off, DAC at rest, and after a while the answer byte.
  output_.clear();
  output_.push_back(sb::kResetAnswer);
  readyAt_ = now + sb::kResetReadyNs;
  busyUntil_ = 0;
  dataWanted_ = dataHave_ = 0;
  speaker_ = false;
  dac_ = 0x80;
}

bool Dsp::DataAvailable(Time now) const { return Listening(now) && !output_.empty(); }

std::uint8_t Dsp::ReadData(Time now) {
  if (DataAvailable(now)) {
    lastRead_ = output_.front();
    output_.pop_front();
  }
  return lastRead_;
}

bool Dsp::WriteOther(std::uint8_t value, Time now) {
  if (!Listening(now)) return false;
  busyUntil_ = now + sb::kBusyNs;
  if (dataWanted_ > 0) {
    data_[static_cast<std::size_t>(dataHave_++)] = value;
    if (dataHave_ < dataWanted_) return false;
    dataWanted_ = 0;
  } else {
    command_ = value;
    dataWanted_ = DataBytes(value);
    dataHave_ = 0;
    if (dataWanted_ > 0) return false;
  }
  Execute(now);
  return true;
}

void Dsp::Execute(Time) {
  switch (command_) {
    case sb::kDirectOutput: dac_ = data_[0]; break;
    case sb::kTimeConstant: timeConstant_ = data_[0]; break;
    case sb::kSpeakerOn: speaker_ = true; break;
    case sb::kSpeakerOff: speaker_ = false; break;
    case sb::kSpeakerStatus: output_.push_back(speaker_ ? 0xFF : 0x00); break;
    case sb::kDirectInput:
      output_.push_back(0x80);  // nothing plugged into the input: silence
      break;
    case sb::kIdentify: output_.push_back(static_cast<std::uint8_t>(~data_[0])); break;
    case sb::kVersion:
      output_.push_back(sb::kVersionMajor);
      output_.push_back(sb::kVersionMinor);
      break;
    case sb::kWriteTest: test_ = data_[0]; break;
    case sb::kReadTest: output_.push_back(test_); break;
    default: break;
  }
}

// --- card ---

SoundBlaster::SoundBlaster(std::uint16_t base) : base_(base), output_(CardFilter()) {}

std::uint8_t SoundBlaster::Read(std::uint16_t port, Time now) {
  switch (static_cast<std::uint16_t>(port - base_)) {
    case sb::kReadData: return dsp_.ReadData(now);
    case sb::kWrite: return dsp_.WriteBusy(now) ? 0xFF : 0x7F;
    case sb::kReadStatus: return dsp_.DataAvailable(now) ? 0xFF : 0x7F;
    default: return 0xFF;
  }
}

Time SoundBlaster::SteadyUntil(std::uint16_t port, std::uint8_t, Time now) const {
  // The write port's busy bit follows the clock alone; the other ports' reads take bytes away or wait
  // for the firmware.
  return static_cast<std::uint16_t>(port - base_) == sb::kWrite ? dsp_.WriteBusyChange(now) : now;
}

bool SoundBlaster::WriteBufferOf(std::uint16_t port, std::uint8_t mask, bool set, WriteBuffer& buffer) const {
  if (port != base_ + sb::kWrite || mask != 0x80 || set) return false;
  // Every byte the DSP takes keeps bit 7 set for kBusyNs; in reset and until it has started over it
  // takes none.
  buffer = {dsp_.WriteReadyAt(), dsp_.ListensFrom(), sb::kBusyNs, 0xFF, 0x7F};
  return true;
}

void SoundBlaster::Write(std::uint16_t port, std::uint8_t value, Time now) {
  // Only a reset or a command carried out can move the DAC or the speaker.
  switch (static_cast<std::uint16_t>(port - base_)) {
    case sb::kReset: dsp_.WriteReset((value & 1) != 0, now); break;
    case sb::kWrite: WriteDsp(value, now); return;
    default: return;
  }
  LevelMayChange(now);
}

void SoundBlaster::Render(std::int64_t firstFrame, std::size_t count, float* mix) {
  output_.Render(firstFrame, count, mix);
}

void SoundBlaster::RenderOver(std::int64_t firstFrame, std::size_t count, float* mix) {
  output_.Render(firstFrame, count, mix, true);
}

}  // namespace zub
