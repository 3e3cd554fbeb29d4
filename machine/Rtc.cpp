/*
 * Converts between calendar dates and day counts and adds elapsed virtual time to the start date,
 * so the clock keeps no running state and both readings are computed afresh.
 */
#include "machine/Rtc.h"

namespace zub {

std::int64_t DaysFromCivil(int y, int m, int d) {
  // Years run from March, which puts the leap day last: 1970-01-01 counts as day 306 of year 1969
  // and comes out as 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365; otherwise the last days of an era's later
  // years would fall into the following year.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

static std::int64_t StartSeconds(const DateTime& s) {
  return DaysFromCivil(s.year, s.month, s.day) * 86400 + s.hour * 3600 + s.minute * 60 + s.second;
}

DateTime Rtc::At(Time now) const {
  const std::int64_t total = StartSeconds(start_) + now / kNsPerSecond;
  DateTime d;
  CivilFromDays(total / 86400, d.year, d.month, d.day);
  const std::int64_t s = total % 86400;
  d.hour = static_cast<int>(s / 3600);
  d.minute = static_cast<int>(s / 60 % 60);
  d.second = static_cast<int>(s % 60);
  return d;
}

double Rtc::EpochSecondsAt(Time now) const {
  return static_cast<double>(StartSeconds(start_)) + static_cast<double>(now) / kNsPerSecond;
}

}  // namespace zub
