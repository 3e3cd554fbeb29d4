// 8259 interrupt controller, as far as IRQ 0 goes.
//   port 0x20  write 0x20: non-specific EOI (clears the in-service bit); read: the request register
// A request sets the request bit (repeated requests collapse into one); taking the interrupt moves it to
// in-service; nothing more is delivered until the EOI.
#pragma once
#include "machine/PortBus.h"

namespace zub {

class Pic final : public PortDevice {
 public:
  static constexpr std::uint16_t kPort = 0x20;
  static constexpr std::uint8_t kEoi = 0x20;
  static constexpr std::uint8_t kTimerVector = 0x08;

  void Request() { requested_ = true; }
  bool Pending() const { return requested_ && !inService_; }
  void Acknowledge() {
    requested_ = false;
    inService_ = true;
  }
  bool InService() const { return inService_; }
  bool Requested() const { return requested_; }

  std::uint8_t Read(std::uint16_t, Time) override { return requested_ ? 0x01 : 0x00; }
  void Write(std::uint16_t, std::uint8_t value, Time) override {
    if (EndsInterrupt(value)) inService_ = false;
  }
  // OCW2 with EOI set (bits 5 and 3..4 = 0x20 pattern); only the non-specific EOI matters here.
  static bool EndsInterrupt(std::uint8_t value) { return (value & 0xE0) == 0x20; }

 private:
  bool requested_ = false;
  bool inService_ = false;
};

}  // namespace zub
