// The check mode's fingerprint of a run: every port write with its time, every interrupt entry with its
// time and every read the program sees, folded into one number. Reads of the same port that return the
// same byte one bus cycle apart fold as one run of reads, so a machine that answers a polling loop in one
// step (and knows how many reads it answered) folds exactly what the loop read by read would have.
#pragma once
#include <cstdint>

#include "machine/Time.h"

namespace zub {

class RunDigest {
 public:
  void Write(Time t, std::uint16_t port, std::uint16_t value, bool word) {
    Flush();
    Mix(word ? kWordWrite : kWrite, t, port, value);
  }
  void Interrupt(Time t, std::uint8_t vector) {
    Flush();
    Mix(kInterrupt, t, vector, 0);
  }
  // `count` reads of `port`, the first at `t` and each next one a bus cycle later, all returning `value`.
  void Read(Time t, std::uint16_t port, std::uint8_t value, std::uint64_t count = 1) {
    if (runCount_ > 0 && port == runPort_ && value == runValue_ && t == runLast_ + kBusCycleNs) {
      runCount_ += count;
    } else {
      Flush();
      runFirst_ = t;
      runPort_ = port;
      runValue_ = value;
      runCount_ = count;
    }
    runLast_ = t + static_cast<Time>(count - 1) * kBusCycleNs;
  }
  std::uint64_t Value() const {
    RunDigest copy = *this;
    copy.Flush();
    return copy.hash_;
  }
  bool operator==(const RunDigest& other) const { return Value() == other.Value(); }

 private:
  enum Kind : std::uint64_t { kWrite = 1, kWordWrite, kInterrupt, kReads };
  void Flush() {
    if (runCount_ == 0) return;
    Mix(kReads, runFirst_, runPort_, runValue_);
    Fold(runCount_);
    runCount_ = 0;
  }
  void Mix(std::uint64_t kind, Time t, std::uint64_t a, std::uint64_t b) {
    Fold(kind << 40 | a << 16 | b);
    Fold(static_cast<std::uint64_t>(t));
  }
  void Fold(std::uint64_t x) {
    hash_ = (hash_ ^ x) * 0x100000001B3ull;
    hash_ ^= hash_ >> 29;
  }

  std::uint64_t hash_ = 0xCBF29CE484222325ull;
  Time runFirst_ = 0, runLast_ = 0;
  std::uint16_t runPort_ = 0;
  std::uint8_t runValue_ = 0;
  std::uint64_t runCount_ = 0;
};

}  // namespace zub
