// Handler scripts run by the machine itself: a program's interrupt handler that is a fixed script of port
// accesses around the program's own work (PortScript) is carried out as straight code on the card it
// plays on, and while the foreground waits, many of its interrupts are planned ahead and run in one go.
// What a card does is the card's to say: the planner asks it how its write buffer reads over time
// (PortDevice::WriteBufferOf) and whether it takes a run of the script's writes (TakesRun, WriteRun).
#include <algorithm>

#include "machine/Machine.h"

namespace zub {

namespace {

constexpr Time kCycle = kBusCycleNs;

// How many of the reads a bus cycle apart from `first` on come before `t`.
constexpr std::uint64_t ReadsBefore(Time first, Time t) {
  return t > first ? static_cast<std::uint64_t>((t - first + kCycle - 1) / kCycle) : 0;
}

// The card that takes a script's bytes: not one of the machine's own chips, whose writes move events.
PortDevice* CardAt(const PortBus& bus, const PortOp& op, const PortDevice* pic, const PortDevice* pit) {
  PortDevice* d = bus.At(op.port);
  return d && d != pic && d != pit ? d : nullptr;
}

}  // namespace

// --- one interrupt ---

Machine::ScriptShape Machine::ShapeOf(const PortScript& p) const {
  const PortOp* s = p.ops.data();
  if (!p.make || p.count < 3 || s[p.count - 1].kind != PortOp::kOut || bus_.At(s[p.count - 1].port) != &pic_)
    return ScriptShape::kGeneral;
  if (p.count == 3 && s[0].kind == PortOp::kMake && s[1].kind == PortOp::kOutMade && CardAt(bus_, s[1], &pic_, &pit_))
    return ScriptShape::kOneByte;
  if (p.count != 6) return ScriptShape::kGeneral;
  const PortOp& wait = s[0];
  auto isWait = [&](const PortOp& op) {
    return op.kind == PortOp::kPoll && op.port == wait.port && op.value == wait.value && op.set == wait.set &&
           op.maxReads > 0;
  };
  const PortDevice* card = CardAt(bus_, s[4], &pic_, &pit_);
  WriteBuffer buffer;
  if (card && isWait(s[0]) && s[1].kind == PortOp::kOut && s[1].port == wait.port && s[2].kind == PortOp::kMake &&
      isWait(s[3]) && s[4].kind == PortOp::kOutMade && s[4].port == wait.port &&
      card->WriteBufferOf(wait.port, wait.value, wait.set, buffer))
    return ScriptShape::kWaitedPair;
  return ScriptShape::kGeneral;
}

// What CallVector does for the timer's interrupt, the flag clear while the script runs.
void Machine::ScriptInterrupt(const PortScript& script, ScriptShape shape) {
  if (config_.digest) digest_.Interrupt(now_, Pic::kTimerVector);
  interruptFlag_ = false;
  ++handlerDepth_;
  RunHandlerScript(script, shape);
  --handlerDepth_;
  interruptFlag_ = true;
}

// The request, the next terminal count, the interrupt, and what TakeInterrupts does after a handler.
void Machine::TimerInterruptScript(Time entry, Time at, Time other, const PortScript& script, ScriptShape shape) {
  now_ = entry;
  pic_.Request();
  due_[kPitEvent] = pit_.NextTerminalCount(at);
  nextEvent_ = std::min(due_[kPitEvent], other);
  pic_.Acknowledge();
  ++handlerCounts_.timer;
  ScriptInterrupt(script, shape);
  if (breakRequested_ || now_ >= stopTime_) CheckStops();
}

[[gnu::always_inline]] inline void Machine::WaitForBuffer(const WriteBuffer& buffer, const PortOp& wait, Time& t) {
  if (WaitReads(buffer, wait.port, wait.maxReads, t)) return;
  now_ = t;
  PollLoop(wait.port, wait.value, wait.set, wait.maxReads);
  t = now_;
}

// The reads of a wait for the buffer from time `t` on: busy until it is ready, and nothing else changes
// that while no byte is written. False where an event falls due within the reads (they are left to the
// loop of reads).
[[gnu::always_inline]] inline bool Machine::WaitReads(const WriteBuffer& buffer, std::uint16_t port,
                                                      std::uint32_t maxReads, Time& t) {
  const Time first = t + kCycle;
  if (first >= buffer.readyAt) {
    if (first >= nextEvent_) return false;
    if (config_.digest) digest_.Read(first, port, buffer.ready);
    t = first;
    return true;
  }
  const Time ready = buffer.readyAt;
  if (ready == kNever && maxReads == 0) return false;  // a wait without end, which the loop makes
  const std::uint64_t most = maxReads ? maxReads : UINT64_MAX;
  const std::uint64_t busy = ready == kNever ? most : std::min(ReadsBefore(first, ready), most);
  const std::uint64_t reads = busy == most ? most : busy + 1;
  const Time last = first + static_cast<Time>(reads - 1) * kCycle;
  if (last >= nextEvent_) return false;
  if (config_.digest) {
    digest_.Read(first, port, buffer.busy, busy);
    if (busy < reads) digest_.Read(last, port, buffer.ready);
  }
  t = last;
  return true;
}

void Machine::RunHandlerScript(const PortScript& p, ScriptShape shape) {
  const PortOp* s = p.ops.data();
  Time t = now_;
  switch (shape) {
    case ScriptShape::kWaitedPair: {
      PortDevice& card = *bus_.At(s[4].port);
      WriteBuffer buffer;
      card.WriteBufferOf(s[0].port, s[0].value, s[0].set, buffer);
      WaitForBuffer(buffer, s[0], t);
      WriteCycle(t, s[1].port, s[1].value);
      card.Write(s[1].port, s[1].value, t);
      // The buffer as the command byte left it, by the card's own rule.
      if (t >= buffer.listensFrom) buffer.readyAt = buffer.ReadyAfter(t);
      now_ = t;
      const std::uint8_t made = Make(p);
      WaitForBuffer(buffer, s[3], t);
      WriteCycle(t, s[4].port, made);
      card.Write(s[4].port, made, t);
      break;
    }
    case ScriptShape::kOneByte: {
      const std::uint8_t made = Make(p);
      WriteCycle(t, s[1].port, made);
      bus_.At(s[1].port)->Write(s[1].port, made, t);
      break;
    }
    case ScriptShape::kGeneral: RunScript(p); return;
  }
  const PortOp& eoi = s[p.count - 1];
  WriteCycle(t, eoi.port, eoi.value);
  pic_.Write(eoi.port, eoi.value, t);
  now_ = t;
}

// --- the program's work ---

// In the check mode the next machine call runs the events (nextEvent_ is 0 meanwhile), and there finds
// that it came from inside `make`: a call there would move the clock or a device between the accesses
// that a batch planned ahead, and the batch and the handler one interrupt at a time would part.
std::uint8_t Machine::MakeWatched(const PortScript& p) {
  const Time next = nextEvent_;
  making_ = true;
  nextEvent_ = 0;
  const std::uint8_t made = p.make();
  making_ = false;
  nextEvent_ = next;
  return made;
}

std::size_t Machine::MakeManyWatched(const PortScript& p, std::uint8_t* out, std::size_t count) {
  const Time next = nextEvent_;
  making_ = true;
  nextEvent_ = 0;
  const std::size_t many = p.makeMany(out, count);
  making_ = false;
  nextEvent_ = next;
  return many;
}

void Machine::MachineCallInMake() {
  making_ = false;
  Stop("a handler script's make called the machine (it may only read the clock)");
}

// --- many interrupts: the loops of AdvanceTo and of a poll ---

// The loop of AdvanceTo, TakeInterrupts and CallVector for the case that makes up most of a delay: the
// timer alone falls due, its handler is a script, and the interrupt ends with nothing pending. Anything
// else goes back to that loop.
void Machine::RunTimerScript(Time t) {
  const Native* n = NativeAt(Vector(Pic::kTimerVector));
  if (!n || !n->script || pic_.Pending()) return;
  const PortScript& script = *n->script;
  const ScriptShape shape = ShapeOfHandler(script);
  for (;;) {
    const Time at = due_[kPitEvent];
    const Time other = NextOtherEvent();
    // An interrupt still in service (no end of interrupt yet) lets no other in: the general loop then.
    if (at > t || at < now_ || at >= other || breakRequested_ || pic_.Requested() || pic_.InService()) return;
    if (shape != ScriptShape::kGeneral && RunBatch(script, shape, t, nullptr) > 0) continue;
    TimerInterruptScript(at, at, other, script, shape);
    if (pic_.Pending()) {
      TakeInterrupts();
      return;
    }
  }
}

// The same for a polling loop of the foreground, after the reads of an interrupt: while its reads keep
// the answer that goes on and nothing but the timer falls due, the reads up to the one at which the next
// timer interrupt is taken are skipped, and the interrupt's script runs. Gives the reads left.
std::uint64_t Machine::PollTimerScript(std::uint16_t port, std::uint8_t mask, bool set, std::uint64_t left,
                                       PortDevice* device) {
  const Native* n = NativeAt(Vector(Pic::kTimerVector));
  if (!n || !n->script || !interruptFlag_) return left;
  const PortScript& script = *n->script;
  const ScriptShape shape = ShapeOfHandler(script);
  const std::uint8_t steady = config_.digest ? 0xFF : mask;
  // A script of a known shape touches only its card and the PIC: where the port polled is another
  // device's, its answer and how long it holds are asked once for all the interrupts until it changes.
  const bool untouched =
      shape != ScriptShape::kGeneral && device != bus_.At(script.ops[script.count - 2].port) && device != &pic_;
  Time holds = 0;  // the answer read last holds before this time
  std::uint8_t v = 0;
  while (!pic_.Requested() && !pic_.InService() && !breakRequested_) {
    const Time first = now_ + kCycle;  // the loop's next read
    const Time at = due_[kPitEvent];
    const Time entry = first + static_cast<Time>(ReadsBefore(first, at)) * kCycle;
    const std::uint64_t reads = static_cast<std::uint64_t>((entry - first) / kCycle) + 1;
    const Time other = NextOtherEvent();
    if (reads >= left || entry >= other) break;
    if (!untouched || first >= holds) {
      holds = device->SteadyUntil(port, steady, first);
      if (config_.digest || !device->CanPeek() || !device->Peek(port, mask, first, v)) v = device->Read(port, first);
      if (((v & mask) != 0) == set) break;
    }
    if (entry >= holds) break;
    if (untouched) {
      const PollGrid grid{port, v, holds, left};
      if (RunBatch(script, shape, kNever, &grid) > 0) continue;
    }
    // The reads, the last of them at the terminal count's first read on, and the interrupt after it.
    left -= reads;
    foregroundCalls_ += reads;
    if (config_.digest) digest_.Read(first, port, v, reads);
    TimerInterruptScript(entry, at, other, script, shape);
  }
  if (pic_.Pending()) TakeInterrupts();
  return left;
}

// --- the batch ---
//
// A batch runs many timer interrupts of a known shape at once, where it is certain ahead that each comes
// and runs as the loops above would run it: no other event, no end of the delay or of the poll's answer
// before its end, the next terminal count after it, each wait for the card's buffer ended by the card.
// The times of every read and write are worked out first (BatchPlanner); then the program makes the
// bytes, and the card takes the run with those times.

namespace {
constexpr std::size_t kBatch = 256;
}  // namespace

// The plan: each interrupt's entry, its command byte's write (a waited pair's) and its byte's write. The
// rest follows from them: the first read of a wait comes a bus cycle after the entry or the command
// byte, the busy reads fill the cycles up to the read that finds the buffer ready, the end of interrupt
// is a cycle after the byte, and the foreground's reads of a poll fill the cycles from the last end.
struct BatchTimes {
  Time entries[kBatch], commands[kBatch], writes[kBatch];
};

namespace {

// What the planner starts from.
struct BatchStart {
  Time first;         // the terminal count due
  const Time* nexts;  // the terminal counts after each interrupt that may come into the batch, `known`
  std::size_t known;
  Time start;          // now
  Time limit;          // the end of the delay (without a poll)
  Time other;          // the next other event
  WriteBuffer buffer;  // the card's buffer (a waited pair)
  std::uint32_t firstWaitReads, secondWaitReads;
  Time holds;          // a poll's: its answer holds before this time
  std::uint64_t left;  // and its reads left
};

// One interrupt of a waited pair, on the bus-cycle grid (c = kBusCycleNs), where the buffer is ready by
// the entry's next cycle (the steady case, which the planner's fast loops assume):
//
//   entry                command                                  write       end
//     E      E+c           E+2c      E+3c           ...            W          W+c
//     |       |             |         |                            |           |
//   --+-------r-------------C---------r--------r---- ... ---r------W-----------EOI--
//     taken   wait 1:       OUT the   wait 2: busy reads while     OUT the     OUT 20h
//             ready at      command   the command fills the        byte made   to the PIC
//             once          byte      buffer (fillNs), then one
//                                     read that finds it ready
//
// W = E + steadyWrite, the same for every steady interrupt; the program makes the byte between C and the
// first read of wait 2 (a clock it reads there shows C). The next interrupt is steady too where its entry
// comes fillNs after W or later (steadyGap from E) and its end comes before the terminal count after it
// (endGap). A one-byte script is the entry, the byte a cycle later, and the end of interrupt.
template <bool waits, bool polling>
class BatchPlanner {
 public:
  BatchPlanner(const BatchStart& b, BatchTimes& times)
      : b_(b),
        e_(times.entries),
        c_(times.commands),
        w_(times.writes),
        at_(b.first),
        previousEnd_(b.start),
        ready_(waits ? b.buffer.readyAt : 0),
        left_(b.left),
        grid0_(b.start + kCycle) {}

  // How many of the known terminal counts come into the batch.
  [[gnu::always_inline]] std::size_t Plan() {
    for (n_ = 0; n_ < b_.known;) {
      if constexpr (waits) {
        if (wasSteady_) {
          PlanSteadyRun();
          if (n_ == b_.known) break;
          wasSteady_ = false;
        }
      }
      if (!PlanOne()) break;
      ++n_;
    }
    return n_;
  }
  std::uint64_t Left() const { return left_; }

 private:
  // The first read on the poll's grid at or after `t`.
  Time OnGrid(Time t) const { return grid0_ + static_cast<Time>(ReadsBefore(grid0_, t)) * kCycle; }
  void PlanSteady(Time entry) {
    e_[n_] = entry;
    c_[n_] = entry + 2 * kCycle;
    w_[n_] = entry + steadyWrite_;
  }

  // After a steady interrupt, the steady ones that follow, with the tests of the steady case alone; where
  // one fails, PlanOne decides. Without a poll both gaps are held to the larger of the two.
  [[gnu::always_inline]] void PlanSteadyRun() {
    const std::size_t from = n_;
    if constexpr (polling) {
      for (; n_ < b_.known; ++n_) {
        const Time t = OnGrid(at_);
        const Time reading = previousEnd_ + kCycle;
        if (t < reading || t > lastEntry_ || t - e_[n_ - 1] < steadyGap_ || b_.nexts[n_] - t < endGap_) break;
        const std::uint64_t reads = static_cast<std::uint64_t>((t - reading) / kCycle) + 1;
        if (reads >= left_) break;
        left_ -= reads;
        PlanSteady(t);
        previousEnd_ = w_[n_] + kCycle;
        at_ = b_.nexts[n_];
      }
    } else if (at_ - e_[n_ - 1] >= steadyGap_) {
      for (; n_ < b_.known && at_ <= lastEntry_ && b_.nexts[n_] - at_ >= gap_; ++n_) {
        PlanSteady(at_);
        at_ = b_.nexts[n_];
      }
      if (n_ > from) previousEnd_ = w_[n_ - 1] + kCycle;
    }
    if (n_ > from) ready_ = b_.buffer.ReadyAfter(w_[n_ - 1]);
  }

  // The last read of one wait from `from` on, the one that finds the buffer ready; false where the wait
  // would run out.
  bool WaitFor(Time from, std::uint32_t maxReads, Time& last) const {
    const std::uint64_t busy = ReadsBefore(from, ready_);
    if (ready_ == kNever || busy + 1 > maxReads) return false;
    last = from + static_cast<Time>(busy) * kCycle;
    return true;
  }

  // The next interrupt, however its waits fall; false where it does not certainly come and end in the
  // batch.
  [[gnu::always_inline]] bool PlanOne() {
    Time t;
    [[maybe_unused]] std::uint64_t reads = 0;
    if constexpr (polling) {
      // Every read and write of the batch lies on the grid of the poll's first read, a bus cycle apart:
      // the interrupt comes after the first read on it at or after the terminal count, and not before
      // the one that follows the last interrupt's end.
      const Time from = previousEnd_ + kCycle;
      t = std::max(from, OnGrid(at_));
      reads = static_cast<std::uint64_t>((t - from) / kCycle) + 1;
      if (reads >= left_ || t >= b_.holds) return false;
    } else {
      if (at_ > b_.limit || (n_ > 0 ? at_ <= previousEnd_ : at_ < previousEnd_)) return false;
      t = at_;
    }
    e_[n_] = t;  // (an entry at or after the other event shows in the end's test below)
    if constexpr (waits) {
      if (steady_ && ready_ <= t + kCycle && t + 2 * kCycle >= listens_) {
        c_[n_] = t + 2 * kCycle;
        t += steadyWrite_;
        wasSteady_ = true;
      } else {
        Time last = 0;
        if (!WaitFor(t + kCycle, b_.firstWaitReads, last)) return false;
        const Time command = c_[n_] = last + kCycle;
        if (command < listens_) return false;
        ready_ = b_.buffer.ReadyAfter(command);
        if (!WaitFor(command + kCycle, b_.secondWaitReads, last)) return false;
        t = last + kCycle;
      }
    } else {
      t += kCycle;
    }
    w_[n_] = t;
    const Time end = t + kCycle;
    const Time next = b_.nexts[n_];
    if (end >= b_.other || next <= end) return false;
    if constexpr (waits) ready_ = b_.buffer.ReadyAfter(t);
    if constexpr (polling) left_ -= reads;
    previousEnd_ = end;
    at_ = next;
    return true;
  }

  const BatchStart b_;
  Time* const e_;
  Time* const c_;
  Time* const w_;
  std::size_t n_ = 0;
  Time at_;           // the next terminal count
  Time previousEnd_;  // the last planned interrupt's end (the start, before the first)
  Time ready_;        // when the card's buffer is ready
  std::uint64_t left_;
  bool wasSteady_ = false;
  const Time grid0_;
  // The steady case: the command byte's own busy reads, then the byte's write at a fixed offset.
  const Time listens_ = waits ? b_.buffer.listensFrom : 0;
  const std::uint64_t commandBusy_ = waits ? ReadsBefore(kCycle, b_.buffer.fillNs) : 0;
  const bool steady_ = waits && commandBusy_ + 1 <= b_.secondWaitReads;
  const Time steadyWrite_ = static_cast<Time>(commandBusy_ + 4) * kCycle;
  const Time steadyGap_ = steadyWrite_ + b_.buffer.fillNs - kCycle, endGap_ = steadyWrite_ + kCycle + 1;
  const Time gap_ = std::max(steadyGap_, endGap_);
  const Time lastEntry_ = std::min(polling ? b_.holds - 1 : b_.limit, b_.other - steadyWrite_ - kCycle - 1);
};

}  // namespace

std::size_t Machine::RunBatch(const PortScript& p, ScriptShape shape, Time limit, const PollGrid* grid) {
  if (shape == ScriptShape::kWaitedPair)
    return grid ? Batch<true, true>(p, limit, grid) : Batch<true, false>(p, limit, grid);
  return grid ? Batch<false, true>(p, limit, grid) : Batch<false, false>(p, limit, grid);
}

template <bool waits, bool polling>
std::size_t Machine::Batch(const PortScript& p, Time limit, const PollGrid* grid) {
  const PortOp* s = p.ops.data();
  const PortOp& eoi = s[p.count - 1];
  const PortOp& write = s[p.count - 2];
  PortDevice* const card = bus_.At(write.port);
  const std::uint8_t* const lead = waits ? &s[1].value : nullptr;
  if (!Pic::EndsInterrupt(eoi.value) || !card->TakesRun(write.port, lead)) return 0;
  BatchStart b{};
  if constexpr (waits) {
    card->WriteBufferOf(s[0].port, s[0].value, s[0].set, b.buffer);
    b.firstWaitReads = s[0].maxReads;
    b.secondWaitReads = s[3].maxReads;
  }
  b.start = now_;
  b.limit = limit;
  b.other = NextOtherEvent();
  if constexpr (polling) {
    b.holds = grid->holds;
    b.left = grid->left;
  }
  // The terminal counts that may come into the batch, worked out first; the PIT is put back and moved on
  // over the planned interrupts only once it is known how many there are.
  const Pit before = pit_;
  const Time first = b.first = due_[kPitEvent];
  Time nexts[kBatch];
  b.nexts = nexts;
  b.known = pit_.NextTerminalCounts(first, std::min(polling ? grid->holds : limit, b.other), nexts, kBatch);
  BatchTimes times;
  BatchPlanner<waits, polling> planner(b, times);
  const std::size_t n = planner.Plan();
  if (n != b.known) {
    pit_ = before;
    if (n > 0) pit_.NextTerminalCounts(first, kNever, nexts, n);
  }
  if (n == 0) return 0;
  std::uint8_t made[kBatch];
  MakeBatchBytes(p, waits ? times.commands : times.entries, n, made);
  if (config_.digest) DigestBatch<waits, polling>(p, b.buffer, times, made, n, b.start, grid);
  // Each interrupt was requested, taken and ended: the PIC is as it was. What is left of the interrupts
  // is the reads they let the foreground make, the sound, and where the timer and the clock are.
  if constexpr (polling) {
    foregroundCalls_ += grid->left - planner.Left();
    grid->left = planner.Left();
  }
  card->WriteRun(write.port, lead, made, times.commands, times.writes, n);
  handlerCounts_.timer += n;
  handlerCounts_.batched += n;
  due_[kPitEvent] = nexts[n - 1];
  nextEvent_ = std::min(nexts[n - 1], b.other);
  now_ = times.writes[n - 1] + kCycle;
  return n;
}

// The bytes that do not look at the clock ahead, as many as the program makes at once; one that does at
// the time the handler would make it (after the command byte, or at the entry).
[[gnu::always_inline]] inline void Machine::MakeBatchBytes(const PortScript& p, const Time* makeAt, std::size_t count,
                                                           std::uint8_t* made) {
  for (std::size_t k = 0; k < count;) {
    const std::size_t many = p.makeMany ? MakeMany(p, made + k, count - k) : 0;
    if (many == 0) {
      now_ = makeAt[k];
      made[k++] = Make(p);
    }
    k += many;
  }
}

// What the check mode would have folded in, had the interrupts run one by one.
template <bool waits, bool polling>
void Machine::DigestBatch(const PortScript& p, const WriteBuffer& buffer, const BatchTimes& times,
                          const std::uint8_t* made, std::size_t count, Time start, const PollGrid* grid) {
  const PortOp* s = p.ops.data();
  const PortOp& eoi = s[p.count - 1];
  Time end = start;
  for (std::size_t k = 0; k < count; ++k) {
    const Time entry = times.entries[k];
    if constexpr (polling) {
      const Time from = end + kCycle;
      digest_.Read(from, grid->port, grid->value, static_cast<std::uint64_t>((entry - from) / kCycle) + 1);
    }
    digest_.Interrupt(entry, Pic::kTimerVector);
    if constexpr (waits) {
      const Time command = times.commands[k];
      const std::uint64_t busy1 = static_cast<std::uint64_t>((command - entry) / kCycle) - 2;
      const std::uint64_t busy2 = static_cast<std::uint64_t>((times.writes[k] - command) / kCycle) - 2;
      if (busy1 > 0) digest_.Read(entry + kCycle, s[0].port, buffer.busy, busy1);
      digest_.Read(command - kCycle, s[0].port, buffer.ready);
      digest_.Write(command, s[1].port, s[1].value, false);
      if (busy2 > 0) digest_.Read(command + kCycle, s[3].port, buffer.busy, busy2);
      digest_.Read(times.writes[k] - kCycle, s[3].port, buffer.ready);
    }
    digest_.Write(times.writes[k], s[p.count - 2].port, made[k], false);
    end = times.writes[k] + kCycle;
    digest_.Write(end, eoi.port, eoi.value, false);
  }
}

}  // namespace zub
