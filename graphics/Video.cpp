#include "graphics/Video.h"

#include <cstring>

#include "machine/Pc.h"
#include "machine/Services.h"

namespace {
constexpr std::uint8_t kRetraceMask = 0x0A;  // bit 3 vertical retrace, tested together with bit 1
}  // namespace

void SetGraphicsMode() {
  Registers r;
  r.ax = 0x0013;
  Intr(0x10, r);
}

void SetVideoMode(std::uint16_t mode) {
  Registers r;
  r.ax = mode & 0x00FF;  // AH = 0: set mode; AL = the mode
  Intr(0x10, r);
}

void WaitRetrace() {
  // A retrace already under way is waited out, so the call returns at the start of the next one.
  PortPoll(kInputStatus1, kRetraceMask, false);
  PortPoll(kInputStatus1, kRetraceMask, true);
}

void ClearBuffer(std::uint8_t colour, Segment target) {
  // 32000 word stores of colour * 0x0101 amount to the same bytes.
  std::memset(SegmentPtr(target), colour, kScreenBytes);
}

void CopyBuffer(Segment source, Segment destination) {
  std::memmove(SegmentPtr(destination), SegmentPtr(source), kScreenBytes);
}

void SetDacEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  PortOut(kDacWriteIndex, index);
  const std::uint8_t components[3] = {red, green, blue};
  PortOutBlock(kDacData, components, 3);
}

void GetDacEntry(std::uint8_t index, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  PortOut(kDacReadIndex, index);
  red = PortIn(kDacData);
  green = PortIn(kDacData);
  blue = PortIn(kDacData);
}
