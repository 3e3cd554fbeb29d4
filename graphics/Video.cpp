#include "graphics/Video.h"

#include <algorithm>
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

void SetDacEntries(std::uint8_t first, const std::uint8_t* rgb, std::size_t count) {
  zub::PortWrite writes[4 * 256];
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min<std::size_t>(count - done, 256);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* c = rgb + 3 * (done + i);
      writes[4 * i] = {kDacWriteIndex, static_cast<std::uint8_t>(first + done + i)};
      for (int k = 0; k < 3; ++k) writes[4 * i + 1 + k] = {kDacData, c[k]};
    }
    PortOutSequence(writes, 4 * n);
    done += n;
  }
}

void GetDacEntry(std::uint8_t index, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  PortOut(kDacReadIndex, index);
  red = PortIn(kDacData);
  green = PortIn(kDacData);
  blue = PortIn(kDacData);
}
