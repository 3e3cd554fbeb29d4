#include "machine/Pit.h"

#include <algorithm>

namespace zub {

Pit::Pit() { SetPeriod(period_); }

void Pit::SetPeriod(std::uint32_t period) {
  period_ = period;
  periodNs_ = std::int64_t{period} * kNsPerSecond / kPitHz;
  periodFraction_ = std::int64_t{period} * kNsPerSecond % kPitHz;
}

void Pit::Settle(std::int64_t tick) {
  if (pending_ && tick >= pendingAt_) {
    start_ = pendingStart_;
    SetPeriod(pendingPeriod_);
    pending_ = false;
  }
}

std::uint16_t Pit::CountAt(Time now) {
  const std::int64_t tick = TicksAt(now, kPitHz);
  Settle(tick);
  if (!counting_ || tick < start_) return static_cast<std::uint16_t>(period_);
  const std::uint32_t phase = static_cast<std::uint32_t>((tick - start_) % period_);
  if (mode_ == 3) {
    // Square wave: each half-cycle counts down from the period by 2, so latched values are even.
    const std::uint32_t half = period_ / 2 ? period_ / 2 : 1;
    return static_cast<std::uint16_t>(period_ - 2 * (phase % half));
  }
  return static_cast<std::uint16_t>(period_ - phase);
}

Time Pit::FindTerminalCount(Time now) {
  if (!counting_) return kNever;
  const std::int64_t tick = TicksAt(now, kPitHz);
  Settle(tick);
  std::int64_t next;
  if (tick < start_) {
    next = start_ + period_;
  } else {
    next = start_ + ((tick - start_) / period_ + 1) * period_;
  }
  // A new count takes over at its reload; the terminal counts after that follow its period.
  if (pending_ && next > pendingAt_) next = pendingStart_ + pendingPeriod_;
  Time t = TimeOfTick(next, kPitHz);
  if (t <= now) {
    t = now + 1;
    lastAnswer_ = -1;
  } else {
    const std::int64_t remainder = next % kPitHz;
    lastTickNs_ = next / kPitHz * kNsPerSecond + remainder * kNsPerSecond / kPitHz;
    lastTickFraction_ = remainder * kNsPerSecond % kPitHz;
    lastAnswer_ = t;
  }
  return t;
}

std::size_t Pit::NextTerminalCounts(Time at, Time until, Time* out, std::size_t most) {
  std::size_t c = 0;
  Time from = at;
  while (c < most && from <= until) {
    if (from == lastAnswer_ && !pending_ && counting_) {
      // NextTerminalCount's own step, with the state in locals for the whole run.
      std::int64_t ns = lastTickNs_, fraction = lastTickFraction_;
      Time t = from;
      while (c < most && t <= until) out[c++] = t = StepPeriod(ns, fraction);
      lastTickNs_ = ns;
      lastTickFraction_ = fraction;
      lastAnswer_ = t;
      return c;
    }
    from = out[c++] = NextTerminalCount(from);
  }
  return c;
}

void Pit::CountWritten(std::int64_t tick) {
  const std::uint32_t period = written_ ? written_ : 65536u;
  if (!counting_) {
    // After a control word the counter starts with the first clock after its count is complete.
    counting_ = true;
    start_ = tick + 1;
    SetPeriod(period);
    pending_ = false;
    return;
  }
  // Counting already: the new count is loaded at the end of the current period (mode 2) or half-cycle
  // (mode 3), so the cycle under way is not disturbed.
  Settle(tick);
  pending_ = true;
  pendingPeriod_ = period;
  if (tick < start_) {
    pendingAt_ = pendingStart_ = start_;
    return;
  }
  const std::int64_t step = mode_ == 3 ? std::max<std::int64_t>(1, period_ / 2) : period_;
  pendingAt_ = start_ + ((tick - start_) / step + 1) * step;
  const bool risingEdge = (pendingAt_ - start_) % period_ == 0;
  // Loaded at the falling edge, the new count first runs the low half; the interrupt comes at the next
  // rising edge, half the new period later. The cycle is kept as if it had begun that much earlier.
  pendingStart_ = risingEdge ? pendingAt_ : pendingAt_ - static_cast<std::int64_t>(period / 2);
}

void Pit::Write(std::uint16_t port, std::uint8_t value, Time now) {
  // A latch command (with no new count waiting for its reload) and a write to another counter leave the
  // terminal counts where they were.
  moved_ = port == kData0 || (port == kControl && (value >> 6) == 0 && (((value >> 4) & 3) != 0 || pending_));
  if (moved_) lastAnswer_ = -1;
  const std::int64_t tick = TicksAt(now, kPitHz);
  if (port == kControl) {
    if ((value >> 6) != 0) return;  // counters 1 and 2 and the read-back command are not wired here
    const int access = (value >> 4) & 3;
    if (access == 0) {
      if (!latched_) {
        latch_ = CountAt(now);
        latched_ = true;
        readHigh_ = false;
      }
      return;
    }
    Settle(tick);
    access_ = access;
    int mode = (value >> 1) & 7;
    if (mode >= 6) mode -= 4;
    mode_ = mode;
    counting_ = false;
    pending_ = false;
    latched_ = false;
    writeHigh_ = false;
    readHigh_ = false;
    return;
  }
  if (port != kData0) return;
  switch (access_) {
    case 1:
      written_ = value;
      CountWritten(tick);
      break;
    case 2:
      written_ = static_cast<std::uint16_t>(value << 8);
      CountWritten(tick);
      break;
    default:
      if (!writeHigh_) {
        written_ = (written_ & 0xFF00) | value;
        writeHigh_ = true;
      } else {
        written_ = static_cast<std::uint16_t>((written_ & 0x00FF) | (value << 8));
        writeHigh_ = false;
        CountWritten(tick);
      }
      break;
  }
}

std::uint8_t Pit::Read(std::uint16_t port, Time now) {
  if (port != kData0) return 0xFF;
  std::uint16_t value;
  if (latched_) {
    value = latch_;
  } else {
    value = CountAt(now);
  }
  std::uint8_t byte;
  if (access_ == 1) {
    byte = static_cast<std::uint8_t>(value);
    latched_ = false;
  } else if (access_ == 2) {
    byte = static_cast<std::uint8_t>(value >> 8);
    latched_ = false;
  } else if (!readHigh_) {
    byte = static_cast<std::uint8_t>(value);
    readHigh_ = true;
  } else {
    byte = static_cast<std::uint8_t>(value >> 8);
    readHigh_ = false;
    latched_ = false;
  }
  return byte;
}

}  // namespace zub
