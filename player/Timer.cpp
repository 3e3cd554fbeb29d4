// The timer that clocks the player: PIT counter 0 at the output rate (or the Ultrasound's tick rate), the
// sample handlers on interrupt 08h, and the DOS clock set again from the real-time clock afterwards,
// since the BIOS tick count stands still while the player owns the interrupt.
#include "player/Timer.h"

#include "machine/Pc.h"
#include "player/Mixer.h"

namespace {

void WriteDivisor(std::uint16_t divisor) {
  PortOut(kPitCounter0, static_cast<std::uint8_t>(divisor & 0xFF));
  PortOut(kPitCounter0, static_cast<std::uint8_t>(divisor >> 8));
  // A latch command: it changes nothing in the counting, the new count takes over at the next reload.
  PortOut(kPitControl, kLatchCounter0);
}

}  // namespace

// No control word: counter 0 keeps the mode and access that were set before. Rates below 19 Hz do not
// fit a 16-bit divisor; they get the slowest rate there is, divisor 0 (65536), as does a rate of 0.
void SetTimerRate(std::uint16_t rate) {
  const std::uint32_t divisor = rate ? kPitHz / rate : 0;
  WriteDivisor(static_cast<std::uint16_t>(divisor > 0xFFFF ? 0 : divisor));
}

// Divisor 0 counts 65536: the BIOS's 18.2 Hz.
void RestoreTimerRate() { WriteDivisor(0); }

void InstallDacHandler() { SetIntVec(kTimerVector, HandlerAddress(DacSampleHandler, &DacScript())); }

void InstallBlasterHandler() { SetIntVec(kTimerVector, HandlerAddress(BlasterSampleHandler, &BlasterScript())); }

std::uint16_t BcdToBinary(std::uint16_t value) {
  return static_cast<std::uint16_t>((value >> 4) * 10 + (value & 0x0F));
}

// The time is read before the date, and the date is set before the time.
void RestoreDosClock() {
  Registers clock;
  clock.ax = 0x0200;
  Intr(0x1A, clock);
  Registers time;
  time.ax = 0x2D00;
  time.cx = Registers::Pair(static_cast<std::uint8_t>(BcdToBinary(clock.CH())),
                            static_cast<std::uint8_t>(BcdToBinary(clock.CL())));
  time.dx = Registers::Pair(static_cast<std::uint8_t>(BcdToBinary(clock.DH())), 0);

  Registers calendar;
  calendar.ax = 0x0400;
  Intr(0x1A, calendar);
  Registers date;
  date.ax = 0x2B00;
  date.cx = static_cast<std::uint16_t>(BcdToBinary(calendar.CH()) * 100 + BcdToBinary(calendar.CL()));
  date.dx = Registers::Pair(static_cast<std::uint8_t>(BcdToBinary(calendar.DH())),
                            static_cast<std::uint8_t>(BcdToBinary(calendar.DL())));

  Intr(0x21, date);
  Intr(0x21, time);
}
