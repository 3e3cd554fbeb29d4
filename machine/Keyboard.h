// The BIOS keyboard buffer as the program sees it, filled by the front end: at once, or at given times.
#pragma once
#include <cstdint>
#include <deque>
#include <map>

#include "machine/Time.h"

namespace zub {

class Keyboard {
 public:
  void Type(std::uint8_t key) { buffer_.push_back(key); }
  void TypeAt(Time when, std::uint8_t key) { scheduled_.emplace(when, key); }
  // Moves every scheduled key whose time has come into the buffer.
  void Arrive(Time now) {
    while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
      buffer_.push_back(scheduled_.begin()->second);
      scheduled_.erase(scheduled_.begin());
    }
  }
  Time NextArrival() const { return scheduled_.empty() ? kNever : scheduled_.begin()->first; }
  bool Waiting() const { return !buffer_.empty(); }
  std::uint8_t Take() {
    const std::uint8_t k = buffer_.front();
    buffer_.pop_front();
    return k;
  }
  std::uint8_t Peek() const { return buffer_.front(); }

 private:
  std::deque<std::uint8_t> buffer_;
  std::multimap<Time, std::uint8_t> scheduled_;
};

}  // namespace zub
