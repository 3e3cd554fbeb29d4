// VGA in the two modes the intro uses, with its timing computed from the clock.
//   0x3C7  DAC read index (write)          0x3C8  DAC write index (write; read gives it back)
//   0x3C9  DAC data: three 6-bit components per entry, red first; the index moves on after blue
//   0x3DA  Input Status #1 (read): bit 3 vertical retrace (scan lines 412-413), bit 0 display not
//          enabled (lines 400 and up, and the horizontal blanking of each line); bits 1 and 2 read 0
// Mode 0x13: 25.175 MHz dot clock, 800 dots x 449 lines = 70.086 Hz. Mode 3: 28.322 MHz, 900 x 449.
// The timeline of a mode starts with line 0 at the moment the mode was set.
#pragma once
#include <array>
#include <cstdint>

#include "machine/PortBus.h"

namespace zub {

struct VgaTiming {
  std::int64_t dotHz;
  std::int64_t dotsPerLine;
  std::int64_t visibleDots;  // dots of a line before its horizontal blanking
};

constexpr VgaTiming kMode13Timing{25'175'000, 800, 640};
constexpr VgaTiming kTextTiming{28'322'000, 900, 720};
constexpr std::int64_t kLinesPerFrame = 449;
constexpr std::int64_t kVisibleLines = 400;
constexpr std::int64_t kRetraceFirstLine = 412;
constexpr std::int64_t kRetraceEndLine = 414;

class Vga final : public PortDevice {
 public:
  static constexpr std::uint16_t kDacReadIndex = 0x3C7;
  static constexpr std::uint16_t kDacWriteIndex = 0x3C8;
  static constexpr std::uint16_t kDacData = 0x3C9;
  static constexpr std::uint16_t kInputStatus1 = 0x3DA;
  static constexpr std::uint8_t kStatusRetrace = 0x08;
  static constexpr std::uint8_t kStatusDisplayOff = 0x01;

  Vga();

  std::uint8_t Read(std::uint16_t port, Time now) override;
  void Write(std::uint16_t port, std::uint8_t value, Time now) override;
  void WriteBlock(std::uint16_t port, const std::uint8_t* values, std::size_t count, Time first) override;
  using PortDevice::WriteSequence;
  void WriteSequence(const PortWrite* writes, std::size_t count, Time first) override;
  Time SteadyUntil(std::uint16_t port, std::uint8_t mask, Time now) const override;
  bool Peek(std::uint16_t port, std::uint8_t mask, Time now, std::uint8_t& bits) const override {
    if (port != kInputStatus1 || (mask & kStatusDisplayOff)) return false;
    if (now < edges_.from || now >= edges_.until) FindEdges(now);
    bits = edges_.status & mask;
    return true;
  }

  void SetMode(std::uint8_t mode, Time now);
  std::uint8_t Mode() const { return mode_; }

  std::uint8_t StatusAt(Time now) const {
    if (now < span_.from || now >= span_.until) FindSpan(now);
    return span_.status;
  }
  // The first time after `now` at which the status byte differs from StatusAt(now).
  Time NextStatusChange(Time now) const {
    if (now < span_.from || now >= span_.until) FindSpan(now);
    return span_.until;
  }
  // The next start of a vertical retrace strictly after `now`.
  Time NextRetraceStart(Time now) const;
  // The first time after `now` at which the vertical retrace bit changes.
  Time NextRetraceEdge(Time now) const {
    if (now < edges_.from || now >= edges_.until) FindEdges(now);
    return edges_.until;
  }

  const std::array<std::uint8_t, 768>& Dac() const { return dac_; }
  void LoadDefaultPalette();

 private:
  void WriteDacData(std::uint8_t value) {
    if (writeComponent_ < 2) {
      pending_[writeComponent_++] = value & 0x3F;
      return;
    }
    // The DAC stores an entry once its blue component arrives.
    std::uint8_t* entry = &dac_[writeIndex_ * 3];
    entry[0] = pending_[0];
    entry[1] = pending_[1];
    entry[2] = value & 0x3F;
    writeComponent_ = 0;
    ++writeIndex_;
  }
  const VgaTiming& Timing() const { return mode_ == 0x13 ? kMode13Timing : kTextTiming; }
  // A stretch of time over which the status byte does not change; polling asks for the same one many times.
  struct Span {
    Time from = 0, until = 0;
    std::uint8_t status = 0;
  };
  void FindSpan(Time now) const;
  void FindEdges(Time now) const;
  template <VgaTiming timing>
  void FindSpanFor(Time now) const;
  std::int64_t DotAt(Time now) const;
  Time TimeOfDot(std::int64_t dot) const;

  std::uint8_t mode_ = 3;
  Time modeStart_ = 0;
  std::array<std::uint8_t, 768> dac_{};
  std::uint8_t writeIndex_ = 0, readIndex_ = 0;
  int writeComponent_ = 0, readComponent_ = 0;
  std::array<std::uint8_t, 2> pending_{};  // red and green, until blue comes
  mutable Span span_;
  mutable Span edges_;  // a stretch between two edges of the retrace bit
};

}  // namespace zub
