// The BIOS: the timer tick on IRQ 0, video services (INT 10h) and the clock services (INT 1Ah).
#include <algorithm>

#include "machine/Machine.h"

namespace zub {

namespace {
std::uint8_t ToBcd(int v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }
}  // namespace

void Machine::BiosTimerTick() {
  std::uint32_t ticks = BiosTicks() + 1;
  if (ticks >= kTicksPerDay) {
    ticks = 0;
    memory_.Write8(kBiosDataSegment, kMidnightOffset, 1);
  }
  memory_.Write32(kBiosDataSegment, kTickCountOffset, ticks);
  CallVector(0x1C);
  Out(Pic::kPort, Pic::kEoi);
}

void Machine::Int10(Registers& r) {
  if (r.AH() == 0x00) {
    const std::uint8_t mode = r.AL() & 0x7F;
    if (mode != 0x13 && mode != 0x03) return;  // the only modes this VGA is wired for
    vga_.SetMode(mode, now_);
    if (mode == 0x13) {
      std::fill_n(memory_.Segment(kVideoSegment), 0x10000, std::uint8_t{0});
    } else {
      // Setting the mode clears all 32 KiB of text memory, every page of it.
      ClearText(0x4000, 0x07);
      cursorRow_ = cursorColumn_ = 0;
    }
    Schedule(kRetraceEvent, vga_.NextRetraceStart(now_));
  } else if (r.AH() == 0x0F) {
    r.ax = Registers::Pair(80, vga_.Mode());
  }
}

void Machine::Int1A(Registers& r) {
  const DateTime d = rtc_.At(now_);
  switch (r.AH()) {
    case 0x00:
      r.cx = static_cast<std::uint16_t>(BiosTicks() >> 16);
      r.dx = static_cast<std::uint16_t>(BiosTicks());
      r.ax = Registers::Pair(r.AH(), memory_.Read8(kBiosDataSegment, kMidnightOffset));
      memory_.Write8(kBiosDataSegment, kMidnightOffset, 0);
      break;
    case 0x02:
      r.cx = Registers::Pair(ToBcd(d.hour), ToBcd(d.minute));
      r.dx = Registers::Pair(ToBcd(d.second), 0);
      r.flags &= ~Registers::kCarry;
      break;
    case 0x04:
      r.cx = Registers::Pair(ToBcd(d.year / 100), ToBcd(d.year % 100));
      r.dx = Registers::Pair(ToBcd(d.month), ToBcd(d.day));
      r.flags &= ~Registers::kCarry;
      break;
    default: r.flags |= Registers::kCarry; break;
  }
}

}  // namespace zub
