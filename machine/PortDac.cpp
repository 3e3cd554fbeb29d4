#include "machine/PortDac.h"

namespace zub {

// The ladder has no filter of its own; only the capture's anti-alias filter stands between its held
// steps and the output.
PortDac::PortDac(std::uint16_t port) : port_(port), output_(AnalogLowPass(AntiAliasSections())) {}

// The printer port's data register reads back what was written to it.
std::uint8_t PortDac::Read(std::uint16_t, Time) { return value_; }

void PortDac::Render(std::int64_t firstFrame, std::size_t count, float* mix) { output_.Render(firstFrame, count, mix); }
void PortDac::RenderOver(std::int64_t firstFrame, std::size_t count, float* mix) {
  output_.Render(firstFrame, count, mix, true);
}

}  // namespace zub
