// 8254 programmable interval timer, counter 0 (the one wired to IRQ 0).
//   port 0x40  counter 0 data: count written low/high byte as the access mode says; reads the count or latch
//   port 0x43  control word: bits 7-6 counter (00 = counter 0), 5-4 access (00 latch, 01 low, 10 high,
//              11 low then high), 3-1 mode (110/111 alias 2/3), 0 BCD (ignored)
// Counting is computed from the clock, never stepped: the counter began its current cycle at PIT tick
// `start_` with period `period_`; terminal counts (IRQ 0, the rising edge in mode 3) fall at
// start_ + k * period_.
#pragma once
#include <cstdint>

#include "machine/PortBus.h"

namespace zub {

class Pit final : public PortDevice {
 public:
  static constexpr std::uint16_t kData0 = 0x40;
  static constexpr std::uint16_t kControl = 0x43;

  Pit();  // as the BIOS leaves it: mode 3, count 0 (65536), counting from tick 0

  std::uint8_t Read(std::uint16_t port, Time now) override;
  void Write(std::uint16_t port, std::uint8_t value, Time now) override;

  // Time of the next terminal count strictly after `now`, or kNever when the counter is not counting.
  Time NextTerminalCount(Time now) {
    // Asked again at the terminal count it gave last (the machine does so at every interrupt): the next
    // one is a period on, unless a new count waits.
    if (now == lastAnswer_ && !pending_ && counting_) {
      lastAnswer_ = StepPeriod(lastTickNs_, lastTickFraction_);
      return lastAnswer_;
    }
    return FindTerminalCount(now);
  }

  // The terminal counts that NextTerminalCount gives when asked at `at` and then each time at the last
  // answer, at most `most`, up to the first one after `until`: into `out`, and how many. The PIT is left
  // as after those calls.
  std::size_t NextTerminalCounts(Time at, Time until, Time* out, std::size_t most);

  int Mode() const { return mode_; }
  // Whether the last write may have moved the terminal counts.
  bool Moved() const { return moved_; }
  // The programmed count (0 stands for 65536), including one that waits for the next reload.
  std::uint16_t Divisor() const { return static_cast<std::uint16_t>(pending_ ? pendingPeriod_ : period_); }
  std::uint16_t CountAt(Time now);

 private:
  Time FindTerminalCount(Time now);
  void SetPeriod(std::uint32_t period);
  // TimeOfTick moved on by a period: the tick times 10^9 over the PIT's rate, as a whole (`ns`) and a
  // remainder (`fraction`), grows by the period's share of each. Gives the new time.
  Time StepPeriod(std::int64_t& ns, std::int64_t& fraction) const {
    ns += periodNs_;
    fraction += periodFraction_;
    if (fraction >= kPitHz) {
      fraction -= kPitHz;
      ++ns;
    }
    return ns + (fraction != 0);
  }
  void Settle(std::int64_t tick);  // applies a new count whose reload has come
  void CountWritten(std::int64_t tick);

  int mode_ = 3;
  int access_ = 3;
  bool counting_ = true;
  std::int64_t start_ = 0;
  std::uint32_t period_ = 65536;
  bool pending_ = false;
  std::int64_t pendingAt_ = 0;     // PIT tick of the reload
  std::int64_t pendingStart_ = 0;  // where the new count's cycle counts from
  std::uint32_t pendingPeriod_ = 0;
  std::uint16_t written_ = 0;
  bool writeHigh_ = false;  // low/high flip-flop for writes
  bool readHigh_ = false;   // and for reads
  bool latched_ = false;
  // The last terminal count NextTerminalCount gave, as a time, and its tick k as k * 10^9 / kPitHz, the
  // whole nanoseconds and the remainder; the same for the period.
  Time lastAnswer_ = -1;
  std::int64_t lastTickNs_ = 0, lastTickFraction_ = 0;
  std::int64_t periodNs_ = 0, periodFraction_ = 0;
  std::uint16_t latch_ = 0;
  bool moved_ = false;
};

}  // namespace zub
