// An 8-bit DAC on one output port (a resistor ladder on the printer port's data lines): every byte
// written is the new output level, held until the next.
#pragma once
#include <cstdint>

#include "machine/Audio.h"
#include "machine/PortBus.h"
#include "machine/Time.h"

namespace zub {

namespace dac {
constexpr std::uint16_t kData = 0x00;  // write: unsigned 8-bit level, 0x80 silence; read: the last byte written
}  // namespace dac

class PortDac final : public PortDevice, public SoundSource {
 public:
  explicit PortDac(std::uint16_t port);
  std::uint16_t Port() const { return port_; }
  std::uint8_t Read(std::uint16_t port, Time now) override;
  void Write(std::uint16_t, std::uint8_t value, Time now) override { Put(value, now); }
  // The write itself, for a caller that knows the device.
  void Put(std::uint8_t value, Time now) {
    if (value == value_) return;
    value_ = value;
    output_.Set(now, static_cast<float>((value - 128) * 256));
  }
  // Put(values[i], at[i]) for each i in turn.
  void Puts(const std::uint8_t* values, const Time* at, std::size_t count) {
    if (count == 0) return;
    int level = (value_ - 128) * 256;
    output_.SetBytes(values, at, count, level);
    value_ = values[count - 1];
  }
  // Every byte is a level of its own: a run of them, one per interrupt, is Puts.
  bool TakesRun(std::uint16_t, const std::uint8_t* lead) const override { return !lead; }
  void WriteRun(std::uint16_t, const std::uint8_t*, const std::uint8_t* values, const Time*, const Time* at,
                std::size_t count) override {
    Puts(values, at, count);
  }
  void Prepare(std::int64_t, std::size_t) override { output_.Handover(); }
  void Take() override { output_.Take(); }
  void Render(std::int64_t firstFrame, std::size_t count, float* mix) override;
  void RenderOver(std::int64_t firstFrame, std::size_t count, float* mix) override;

 private:
  std::uint16_t port_ = 0;
  std::uint8_t value_ = 0x80;
  LevelOutput output_;
};

}  // namespace zub
