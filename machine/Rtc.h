// The battery clock: a calendar date and time that runs with the virtual clock from a set start.
#pragma once
#include <cstdint>

#include "machine/Time.h"

namespace zub {

struct DateTime {
  int year = 1997, month = 12, day = 27, hour = 21, minute = 0, second = 0;
};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

class Rtc {
 public:
  explicit Rtc(DateTime start = {}) : start_(start) {}
  DateTime At(Time now) const;
  // Seconds since 1970 at `now`, with the fraction of the running second.
  double EpochSecondsAt(Time now) const;
  const DateTime& Start() const { return start_; }

 private:
  DateTime start_;
};

}  // namespace zub
