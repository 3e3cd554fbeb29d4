// DOS: its clock (a date of its own, the time of day from the BIOS tick count) and the INT 21h functions
// the program calls (vectors, date and time).
#include "machine/Machine.h"

namespace zub {

namespace {
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}
}  // namespace

double Machine::DosEpochSeconds() const {
  const bool midnight = memory_.Read8(kBiosDataSegment, kMidnightOffset) != 0;
  return static_cast<double>(dosDays_ + (midnight ? 1 : 0)) * 86400.0 +
         static_cast<double>(BiosTicks()) * 65536.0 / static_cast<double>(kPitHz);
}

void Machine::ConsumeMidnight() {
  // DOS reads the BIOS clock for every date and time call; a midnight passed since moves its date on.
  if (memory_.Read8(kBiosDataSegment, kMidnightOffset)) {
    memory_.Write8(kBiosDataSegment, kMidnightOffset, 0);
    ++dosDays_;
  }
}

void Machine::Int21(Registers& r) {
  if (r.AH() >= 0x2A && r.AH() <= 0x2D) ConsumeMidnight();
  switch (r.AH()) {
    case 0x25: SetVector(r.AL(), {r.dx, r.ds}); break;
    case 0x35: {
      const FarPtr v = Vector(r.AL());
      r.bx = v.offset;
      r.es = v.segment;
      break;
    }
    case 0x2A: {
      int y, m, d;
      CivilFromDays(dosDays_, y, m, d);
      const int weekday = static_cast<int>((dosDays_ % 7 + 11) % 7);  // 1970-01-01 was a Thursday
      r.cx = static_cast<std::uint16_t>(y);
      r.dx = Registers::Pair(static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d));
      r.ax = Registers::Pair(r.AH(), static_cast<std::uint8_t>(weekday));
      break;
    }
    case 0x2B: {
      const int y = r.cx, m = r.DH(), d = r.DL();
      const bool valid = y >= 1980 && y <= 2099 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
      if (valid) dosDays_ = DaysFromCivil(y, m, d);
      r.ax = Registers::Pair(r.AH(), valid ? 0x00 : 0xFF);
      break;
    }
    case 0x2C: {
      const std::int64_t hundredths = static_cast<std::int64_t>(BiosTicks()) * 65536 * 100 / kPitHz;
      r.cx = Registers::Pair(static_cast<std::uint8_t>(hundredths / 360000),
                             static_cast<std::uint8_t>(hundredths / 6000 % 60));
      r.dx = Registers::Pair(static_cast<std::uint8_t>(hundredths / 100 % 60),
                             static_cast<std::uint8_t>(hundredths % 100));
      break;
    }
    case 0x2D: {
      const int h = r.CH(), m = r.CL(), s = r.DH(), c = r.DL();
      const bool valid = h < 24 && m < 60 && s < 60 && c < 100;
      if (valid) {
        const std::int64_t hundredths = ((h * 60 + m) * 60 + s) * 100 + c;
        memory_.Write32(kBiosDataSegment, kTickCountOffset,
                        static_cast<std::uint32_t>(hundredths * kPitHz / (65536 * 100)));
      }
      r.ax = Registers::Pair(r.AH(), valid ? 0x00 : 0xFF);
      break;
    }
    default: break;
  }
}

}  // namespace zub
