// Time, events, the CPU's interrupt flag, the ports and the interrupt vectors of the virtual PC.
#include "machine/Machine.h"

#include <algorithm>

namespace zub {

namespace {
constexpr std::uint16_t kProgramCodeSegment = 0x0800;

constexpr bool IsWord(const PortWrite&) { return false; }
constexpr bool IsWord(const PortWrite16& w) { return w.word; }

// How many of the reads a bus cycle apart from `first` on come before `t`.
constexpr std::uint64_t ReadsBefore(Time first, Time t) {
  return t > first ? static_cast<std::uint64_t>((t - first + kBusCycleNs - 1) / kBusCycleNs) : 0;
}
}  // namespace

Machine::Machine(MachineConfig config)
    : config_(std::move(config)), rtc_(config_.rtcStart), cards_(config_, bus_, audio_) {
  const std::uint32_t freeParagraphs = std::min<std::uint32_t>(config_.freeMemoryKb * 64, 0xA000 - 0x1000);
  heap_.Reset(static_cast<std::uint16_t>(0xA000 - freeParagraphs), 0xA000);

  for (int v = 0; v < 256; ++v) SetVector(static_cast<std::uint8_t>(v), kBiosIret);
  SetVector(Pic::kTimerVector, kBiosTimerHandler);
  PlaceHandler(kBiosIret, [] {});
  PlaceHandler(kBiosTimerHandler, [this] { BiosTimerTick(); });

  bus_.Attach(Pic::kPort, 1, &pic_);
  bus_.Attach(Pit::kData0, 4, &pit_);
  bus_.Attach(Vga::kDacReadIndex, 3, &vga_);
  bus_.Attach(Vga::kInputStatus1, 1, &vga_);

  // The BIOS counted the time of day from the battery clock at boot; DOS took its date from it.
  const DateTime& s = rtc_.Start();
  const std::int64_t secondsToday = s.hour * 3600 + s.minute * 60 + s.second;
  memory_.Write32(kBiosDataSegment, kTickCountOffset, static_cast<std::uint32_t>(secondsToday * kPitHz / 65536));
  dosDays_ = DaysFromCivil(s.year, s.month, s.day);

  vga_.SetMode(3, 0);
  ClearText(kTextCells, 0x07);
  due_.fill(kNever);
  Schedule(kPitEvent, pit_.NextTerminalCount(0));
  Schedule(kRetraceEvent, vga_.NextRetraceStart(0));
}

// A worker rendering the audio reads the cards: it ends before they go.
Machine::~Machine() { audio_.StopWorker(); }

// --- time and events ---

void Machine::Schedule(Event e, Time at) {
  due_[e] = at;
  nextEvent_ = *std::min_element(due_.begin(), due_.end());
  if (breakRequested_) nextEvent_ = std::min(nextEvent_, now_);
}

void Machine::RunEvents() {
  // Most often the timer alone is due: one request, its next terminal count, and nothing to look into.
  if (!config_.stepwise && due_[kPitEvent] <= now_ && due_[kRetraceEvent] > now_ && due_[kKeyEvent] > now_ &&
      due_[kStopEvent] > now_ && !breakRequested_ && now_ < stopTime_) {
    pic_.Request();
    due_[kPitEvent] = pit_.NextTerminalCount(due_[kPitEvent]);
    if (due_[kPitEvent] > now_) {
      nextEvent_ =
          std::min(std::min(due_[kPitEvent], due_[kRetraceEvent]), std::min(due_[kKeyEvent], due_[kStopEvent]));
      return;
    }
  }
  for (;;) {
    const auto it = std::min_element(due_.begin(), due_.end());
    const Time at = *it;
    if (at > now_) break;
    switch (static_cast<Event>(it - due_.begin())) {
      case kPitEvent:
        pic_.Request();
        due_[kPitEvent] = pit_.NextTerminalCount(at);
        break;
      case kRetraceEvent:
        due_[kRetraceEvent] = vga_.NextRetraceStart(at);
        OnRetrace(at);
        break;
      case kKeyEvent:
        keyboard_.Arrive(at);
        due_[kKeyEvent] = keyboard_.NextArrival();
        break;
      case kStopEvent:
        due_[kStopEvent] = kNever;  // judged below, against stopTime_
        break;
      case kEventCount: break;
    }
  }
  nextEvent_ = *std::min_element(due_.begin(), due_.end());
  const bool stopDue = breakRequested_ || now_ >= stopTime_;
  if (stopDue) {
    if (handlerDepth_ == 0 && running_) CheckStops();
    nextEvent_ = now_;  // look again at the next machine call, once out of the handler
  }
}

void Machine::CheckStops() {
  if (!running_ || handlerDepth_ > 0) return;
  if (now_ >= stopTime_) {
    stopTime_ = kNever;
    Stop("time limit reached");
  }
  if (breakRequested_) {
    breakRequested_ = false;
    Halt(kExitCodeBreak);
  }
}

void Machine::SetStopTime(Time t) {
  stopTime_ = t;
  Schedule(kStopEvent, t);
}

void Machine::AdvanceTo(Time t) {
  while (now_ < t) {
    if (due_[kPitEvent] <= t && interruptFlag_ && handlerDepth_ == 0 && !config_.stepwise && !bus_.Tracing())
      RunTimerScript(t);
    if (now_ >= t) break;
    const Time step = nextEvent_ > now_ ? nextEvent_ : now_ + 1;
    now_ = std::min(t, step);
    if (now_ >= nextEvent_) RunEvents();
    if (interruptFlag_ && pic_.Pending()) TakeInterrupts();
  }
}

void Machine::OnRetrace(Time at) {
  ++frames_;
  audio_.RenderUntil(at);
  if (!host_) {
    // Nobody listens: the sound is rendered (the devices' state moves on) and let go.
    discard_.clear();
    audio_.Drain(discard_);
    return;
  }
  host_->OnFrame(FrameAt(at));
  host_->Pace(at);
}

Frame Machine::FrameAt(Time at) {
  Frame f;
  f.index = frames_ > 0 ? frames_ - 1 : 0;
  f.time = at;
  f.mode = vga_.Mode();
  f.dac = vga_.Dac().data();
  if (f.mode == 0x13) {
    f.pixels = memory_.Segment(kVideoSegment);
  } else {
    f.text = memory_.Segment(kTextSegment);
  }
  return f;
}

// --- CPU, ports and interrupts ---

void Machine::SetInterruptFlag(bool on) {
  interruptFlag_ = on;
  if (on && pic_.Pending()) TakeInterrupts();
}

void Machine::TakeInterrupts() {
  while (interruptFlag_ && pic_.Pending()) {
    pic_.Acknowledge();
    // A handler that is its script runs it straight, as CallVector would have it run it.
    const Native* n = config_.stepwise || bus_.Tracing() ? nullptr : NativeAt(Vector(Pic::kTimerVector));
    if (n && n->script) {
      ScriptInterrupt(*n->script, ShapeOf(*n->script));
    } else {
      CallVector(Pic::kTimerVector);
    }
    if (handlerDepth_ == 0 && (breakRequested_ || now_ >= stopTime_)) CheckStops();
  }
}

// The timer's vector is looked up at every interrupt: the last answer is kept.
const Machine::Native* Machine::NativeAt(FarPtr at) {
  if (!lookedUpValid_ || !(at == lookedUp_)) {
    lookedUpIndex_ = natives_.size();
    for (std::size_t i = 0; i < natives_.size() && lookedUpIndex_ == natives_.size(); ++i)
      if (natives_[i].at == at) lookedUpIndex_ = i;
    lookedUp_ = at;
    lookedUpValid_ = true;
  }
  return lookedUpIndex_ < natives_.size() ? &natives_[lookedUpIndex_] : nullptr;
}

// The timer's interrupt for the terminal count `at`, entered at `entry` (the next other event is at
// `other`): its request, the next terminal count, the handler's script with the flag clear, and what
// TakeInterrupts does after a handler.
void Machine::TimerInterruptScript(Time entry, Time at, Time other, const PortScript& script, ScriptShape shape) {
  now_ = entry;
  pic_.Request();
  due_[kPitEvent] = pit_.NextTerminalCount(at);
  nextEvent_ = std::min(due_[kPitEvent], other);
  pic_.Acknowledge();
  ScriptInterrupt(script, shape);
  if (breakRequested_ || now_ >= stopTime_) CheckStops();
}

// The timer's interrupt taken now, its handler being `script`: what CallVector does for it, the flag
// clear while the script runs.
void Machine::ScriptInterrupt(const PortScript& script, ScriptShape shape) {
  if (config_.digest) digest_.Interrupt(now_, Pic::kTimerVector);
  interruptFlag_ = false;
  ++handlerDepth_;
  RunHandlerScript(script, shape);
  --handlerDepth_;
  interruptFlag_ = true;
}

// The loop of AdvanceTo, TakeInterrupts and CallVector for the case that makes up most of a delay: the
// timer alone falls due, its handler is a script, and the interrupt ends with nothing pending. Anything else
// goes back to that loop.
void Machine::RunTimerScript(Time t) {
  const Native* n = NativeAt(Vector(Pic::kTimerVector));
  if (!n || !n->script || pic_.Pending()) return;
  const PortScript& script = *n->script;
  const ScriptShape shape = ShapeOf(script);
  for (;;) {
    const Time at = due_[kPitEvent];
    const Time other = NextOtherEvent();
    // An interrupt still in service (no end of interrupt yet) lets no other in: the general loop then.
    if (at > t || at < now_ || at >= other || breakRequested_ || pic_.Requested() || pic_.InService()) return;
    if (shape != ScriptShape::kGeneral && RunShapeBatch(script, shape, t, nullptr) > 0) continue;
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
  const ScriptShape shape = ShapeOf(script);
  const std::uint8_t steady = config_.digest ? 0xFF : mask;
  // Steps of a known shape touch only the sound card and the PIC: where the port polled is another
  // device's, its answer and how long it holds are asked once for all the interrupts until it changes.
  const bool untouched =
      shape != ScriptShape::kGeneral && device != cards_.blaster.get() && device != cards_.dac.get() && device != &pic_;
  Time holds = 0;  // the answer read last holds before this time
  std::uint8_t v = 0;
  while (!pic_.Requested() && !pic_.InService() && !breakRequested_) {
    const Time first = now_ + kBusCycleNs;  // the loop's next read
    const Time at = due_[kPitEvent];
    const Time entry = first + static_cast<Time>(ReadsBefore(first, at)) * kBusCycleNs;
    const std::uint64_t reads = static_cast<std::uint64_t>((entry - first) / kBusCycleNs) + 1;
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
      if (RunShapeBatch(script, shape, kNever, &grid) > 0) continue;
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

void Machine::CallVector(std::uint8_t number) {
  if (config_.digest) digest_.Interrupt(now_, number);
  if (const Native* found = NativeAt(Vector(number))) {
    const Native& n = *found;
    // The CPU clears IF on the way in; IRET puts the interrupted flags back.
    const bool saved = interruptFlag_;
    interruptFlag_ = false;
    ++handlerDepth_;
    if (n.program) {
      n.program();
    } else {
      n.code();
    }
    --handlerDepth_;
    interruptFlag_ = saved;
    return;
  }
  // No code at that address: the interrupt returns at once, and IRQ 0 stays in service without its EOI.
}

std::uint8_t Machine::In(std::uint16_t port) {
  Advance(kBusCycleNs);
  std::uint8_t v;
  if (port == Vga::kInputStatus1 && !bus_.Tracing() && !config_.stepwise) {
    v = vga_.StatusAt(now_);
    const Time first = now_;
    // Calls made by interrupt handlers do not break the chain: the foreground resumes the same loop.
    if (handlerDepth_ == 0) {
      // An interrupt due on this read is taken right after it, before any later read: nothing may be
      // skipped past it.
      if (pollCall_ + 1 == foregroundCalls_ && v == pollValue_ && !(interruptFlag_ && pic_.Pending())) {
        // The program spins on the status port: every further read 1 us apart returns the same byte
        // until the status changes or an event is due, so skip straight to the last such read.
        const Time limit = std::min(vga_.NextStatusChange(now_), nextEvent_);
        if (limit > now_ + kBusCycleNs) now_ += (limit - now_ - 1) / kBusCycleNs * kBusCycleNs;
      }
      pollCall_ = foregroundCalls_;
      pollValue_ = v;
    }
    if (config_.digest) digest_.Read(first, port, v, static_cast<std::uint64_t>((now_ - first) / kBusCycleNs) + 1);
  } else {
    v = bus_.Read(port, now_);
    if (config_.digest) digest_.Read(now_, port, v);
  }
  if (interruptFlag_ && pic_.Pending()) TakeInterrupts();
  return v;
}

std::uint8_t Machine::PollLoop(std::uint16_t port, std::uint8_t mask, bool set, std::uint32_t maxReads) {
  std::uint64_t left = maxReads ? maxReads : UINT64_MAX;
  PortDevice* device = bus_.At(port);
  if (config_.stepwise || bus_.Tracing() || !device) {
    for (;;) {
      const std::uint8_t v = In(port);
      if (((v & mask) != 0) == set || --left == 0) return v;
    }
  }
  return PollDevice(port, mask, set, left, device);
}

std::uint64_t Machine::SkipSteadyReads(std::uint16_t port, std::uint8_t mask, std::uint64_t left, PortDevice* device) {
  // Reads one bus cycle apart give the same answer in the bits looked at until the device's answer may
  // change or an event is due: the loop goes straight to the last of them. The check mode folds every
  // byte read, so there the loop only skips while the whole byte holds.
  const Time until = std::min(device->SteadyUntil(port, config_.digest ? 0xFF : mask, now_), nextEvent_);
  if (until <= now_ + kBusCycleNs) return 0;
  const std::uint64_t more =
      std::min<std::uint64_t>(static_cast<std::uint64_t>((until - now_ - 1) / kBusCycleNs), left);
  now_ += static_cast<Time>(more) * kBusCycleNs;
  if (handlerDepth_ == 0) foregroundCalls_ += more;
  return more;
}

std::uint8_t Machine::PollDevice(std::uint16_t port, std::uint8_t mask, bool set, std::uint64_t left,
                                 PortDevice* device, bool read, std::uint8_t v) {
  for (;; read = false) {
    bool peeked = false;
    if (!read) {
      Advance(kBusCycleNs);
      // Without the check mode only the bits looked at matter until the last read.
      peeked = !config_.digest && device->CanPeek() && device->Peek(port, mask, now_, v);
      if (!peeked) v = device->Read(port, now_);
    }
    const Time first = now_;
    --left;
    const bool done = ((v & mask) != 0) == set || left == 0;
    const bool interrupt = interruptFlag_ && pic_.Pending();
    std::uint64_t more = 0;
    if (!done && !interrupt) {
      more = SkipSteadyReads(port, mask, left, device);
      left -= more;
    }
    if (config_.digest) digest_.Read(first, port, v, more + 1);
    if (interrupt) {
      TakeInterrupts();
      if (!done && handlerDepth_ == 0) left = PollTimerScript(port, mask, set, left, device);
    }
    // The last read gave the answer; a device that peeks or holds steady reads without side effects.
    if (done) return peeked ? device->Read(port, first) : v;
    if (left == 0) return more > 0 || peeked ? device->Read(port, first + static_cast<Time>(more) * kBusCycleNs) : v;
  }
}

void Machine::OutWord(std::uint16_t port, std::uint16_t value) {
  Advance(kBusCycleNs);
  if (config_.digest) digest_.Write(now_, port, value, true);
  bus_.WriteWord(port, value, now_);
  AfterWrite(port);
}

void Machine::RunScript(const PortScript& p) {
  const PortOp* const end = p.ops.data() + p.count;
  std::uint8_t made = 0;
  // Where an interrupt may come between two ops, or every access is to be made one by one, the ops
  // are the calls themselves.
  if (interruptFlag_ || config_.stepwise || bus_.Tracing()) {
    for (const PortOp* s = p.ops.data(); s != end; ++s) {
      switch (s->kind) {
        case PortOp::kPoll: Poll(s->port, s->value, s->set, s->maxReads); break;
        case PortOp::kOut: Out(s->port, s->value); break;
        case PortOp::kMake: made = p.make(); break;
        case PortOp::kOutMade: Out(s->port, made); break;
      }
    }
    return;
  }
  // Otherwise as those calls run with the interrupt flag clear, without what cannot happen there, and
  // with the machine's own devices reached directly. The time is kept in `t` and handed back to now_
  // around every call that reads it.
  SoundBlaster* const blaster = cards_.blaster.get();
  const std::uint16_t dspWrite = blaster ? static_cast<std::uint16_t>(blaster->Base() + sb::kWrite) : 0;
  PortDac* const dac = cards_.dac.get();
  const bool digest = config_.digest;
  const bool foreground = handlerDepth_ == 0;
  Time t = now_;
  for (const PortOp* s = p.ops.data(); s != end; ++s) {
    if (s->kind == PortOp::kMake) {
      now_ = t;  // the program's work may read the clock
      made = p.make();
      continue;
    }
    PortDevice* const device = bus_.At(s->port);
    if (s->kind == PortOp::kPoll) {
      if (blaster && device == blaster && s->port == dspWrite && s->value == 0x80 && !s->set && !foreground &&
          WaitForDsp(blaster->Chip(), s->port, s->maxReads, t))
        continue;
      now_ = t;
      if (!device || device->CanPeek()) {
        PollLoop(s->port, s->value, s->set, s->maxReads);
      } else {
        Advance(kBusCycleNs);
        const std::uint8_t v = device->Read(s->port, now_);
        if (((v & s->value) != 0) == s->set || s->maxReads == 1) {
          if (digest) digest_.Read(now_, s->port, v);
        } else {
          PollDevice(s->port, s->value, s->set, s->maxReads ? s->maxReads : UINT64_MAX, device, true, v);
        }
      }
      t = now_;
      continue;
    }
    const std::uint8_t v = s->kind == PortOp::kOut ? s->value : made;
    t += kBusCycleNs;
    if (foreground) ++foregroundCalls_;
    if (t >= nextEvent_) {
      now_ = t;
      RunEvents();
    }
    if (digest) digest_.Write(t, s->port, v, false);
    if (!device) {
      // no card at that port: the write goes nowhere
    } else if (device == blaster && s->port == dspWrite) {
      blaster->WriteDsp(v, t);
    } else if (device == &pic_) {
      pic_.Write(s->port, v, t);
    } else if (device == dac) {
      dac->Put(v, t);
    } else {
      now_ = t;
      device->Write(s->port, v, t);
      if ((s->port & 0xFFFC) == Pit::kData0) PitWritten();
    }
  }
  now_ = t;
}

// The two handlers of the era, one sample to the DSP in direct mode or to the port DAC, and an end of
// interrupt: recognised whole, and run as straight code on the machine's own devices.
Machine::ScriptShape Machine::ShapeOf(const PortScript& p) const {
  const PortOp* s = p.ops.data();
  auto isOut = [&](const PortOp& step, PortOp::Kind kind, const PortDevice* device) {
    return step.kind == kind && bus_.At(step.port) == device;
  };
  if (!p.make || !isOut(s[p.count - 1], PortOp::kOut, &pic_)) return ScriptShape::kGeneral;
  if (const SoundBlaster* b = cards_.blaster.get(); b && p.count == 6) {
    const std::uint16_t port = static_cast<std::uint16_t>(b->Base() + sb::kWrite);
    auto isWait = [&](const PortOp& step) {
      return step.kind == PortOp::kPoll && step.port == port && step.value == 0x80 && !step.set && step.maxReads > 0;
    };
    if (isWait(s[0]) && s[1].kind == PortOp::kOut && s[1].port == port && s[2].kind == PortOp::kMake && isWait(s[3]) &&
        s[4].kind == PortOp::kOutMade && s[4].port == port)
      return ScriptShape::kDspDirect;
  }
  if (const PortDac* d = cards_.dac.get();
      d && p.count == 3 && s[0].kind == PortOp::kMake && isOut(s[1], PortOp::kOutMade, d))
    return ScriptShape::kDac;
  return ScriptShape::kGeneral;
}

void Machine::RunHandlerScript(const PortScript& p, ScriptShape shape) {
  const PortOp* s = p.ops.data();
  Time t = now_;
  switch (shape) {
    case ScriptShape::kDspDirect: {
      SoundBlaster& b = *cards_.blaster;
      WaitForDspOp(b.Chip(), s[0], t);
      WriteCycle(t, s[1].port, s[1].value);
      b.WriteDsp(s[1].value, t);
      now_ = t;
      const std::uint8_t made = p.make();
      WaitForDspOp(b.Chip(), s[3], t);
      WriteCycle(t, s[4].port, made);
      b.WriteDsp(made, t);
      break;
    }
    case ScriptShape::kDac: {
      const std::uint8_t made = p.make();
      WriteCycle(t, s[1].port, made);
      cards_.dac->Put(made, t);
      break;
    }
    case ScriptShape::kGeneral: RunScript(p); return;
  }
  const PortOp& eoi = s[p.count - 1];
  WriteCycle(t, eoi.port, eoi.value);
  pic_.Write(eoi.port, eoi.value, t);
  now_ = t;
}

// Many timer interrupts of a known shape at once, where it is certain ahead that each comes and runs as
// the loops above would run it: no other event, no end of the delay or of the poll's answer before its
// end, the next terminal count after it, each wait for the DSP ended by the DSP. The times of every read
// and write are worked out first; then the program makes the bytes, and the accesses are carried out
// in order with those times. Gives how many interrupts it ran (none where the first is not certain).
template <bool dsp, bool polling>
std::size_t Machine::ShapeBatch(const PortScript& p, Time limit, const PollGrid* grid) {
  constexpr std::size_t kBatch = 256;
  const PortOp* s = p.ops.data();
  // The plan: each interrupt's entry, its command byte's write (the DSP's) and its sample's write. The
  // rest follows from them: the first read of a wait comes a bus cycle after the entry or the command
  // byte, the busy reads fill the cycles up to the read that lets the write through, the end of interrupt
  // is a cycle after the sample, and the foreground's reads of a poll fill the cycles from the last end.
  Time entries[kBatch], commands[kBatch], writes[kBatch];
  SoundBlaster* const blaster = cards_.blaster.get();
  const PortOp& eoi = s[p.count - 1];
  if (!Pic::EndsInterrupt(eoi.value) || (dsp && (s[1].value != sb::kDirectOutput || !blaster->Chip().Idle()))) return 0;
  const Time listens = dsp ? blaster->Chip().ListensFrom() : 0;
  Time ready = dsp ? blaster->Chip().WriteReadyAt() : 0;
  const Time other = NextOtherEvent();
  // The terminal counts that may come into the batch, worked out first; the PIT is put back and moved on
  // over the planned interrupts only once it is known how many there are.
  const Pit before = pit_;
  const Time first = due_[kPitEvent];
  Time nexts[kBatch];
  const std::size_t known =
      pit_.NextTerminalCounts(first, std::min(polling ? grid->holds : limit, other), nexts, kBatch);
  const Time start = now_;
  Time previousEnd = start;
  const Time grid0 = start + kBusCycleNs;
  std::uint64_t left = grid ? grid->left : 0;
  // The last read of one wait from `first` on, the one that finds the DSP ready; false where the wait
  // would run out.
  auto waitFor = [&](Time from, std::uint32_t maxReads, Time& last) {
    const std::uint64_t busy = ReadsBefore(from, ready);
    if (ready == kNever || busy + 1 > maxReads) return false;
    last = from + static_cast<Time>(busy) * kBusCycleNs;
    return true;
  };
  // Where the DSP listens and has taken its last byte by the first read of the handler's first wait, the
  // waits and writes fall at the same offsets from the entry each time: the command byte at once, then
  // the busy reads that the command byte itself causes.
  const std::uint64_t commandBusy = ReadsBefore(kBusCycleNs, sb::kBusyNs);
  const bool steady = dsp && commandBusy + 1 <= s[3].maxReads;
  const Time steadyWrite = static_cast<Time>(commandBusy + 4) * kBusCycleNs;
  // After an interrupt that found the DSP so, the next one does too where the terminal counts leave room
  // for the DSP's busy time; it comes into the batch where it ends before the next terminal count, the
  // other event and the limit (or, in a poll, where its entry comes before the answer changes and the
  // poll's reads run out). The loops below, with those tests alone; where one fails, the loop after them
  // decides. Without a poll both gaps are held to the larger of the two.
  const Time steadyGap = steadyWrite + sb::kBusyNs - kBusCycleNs, endGap = steadyWrite + kBusCycleNs + 1;
  const Time gap = std::max(steadyGap, endGap);
  const Time lastEntry = std::min(polling ? grid->holds - 1 : limit, other - steadyWrite - kBusCycleNs - 1);
  bool wasSteady = false;
  Time at = first;
  std::size_t n = 0;
  for (; n < known; ++n) {
    if constexpr (dsp) {
      if (wasSteady) {
        const std::size_t from = n;
        if constexpr (polling) {
          for (; n < known; ++n) {
            const Time t = grid0 + static_cast<Time>(ReadsBefore(grid0, at)) * kBusCycleNs;
            const Time reading = previousEnd + kBusCycleNs;
            if (t < reading || t > lastEntry || t - entries[n - 1] < steadyGap || nexts[n] - t < endGap) break;
            const std::uint64_t reads = static_cast<std::uint64_t>((t - reading) / kBusCycleNs) + 1;
            if (reads >= left) break;
            left -= reads;
            entries[n] = t;
            commands[n] = t + 2 * kBusCycleNs;
            writes[n] = t + steadyWrite;
            previousEnd = writes[n] + kBusCycleNs;
            at = nexts[n];
          }
        } else if (at - entries[n - 1] >= steadyGap) {
          for (; n < known && at <= lastEntry && nexts[n] - at >= gap; ++n) {
            entries[n] = at;
            commands[n] = at + 2 * kBusCycleNs;
            writes[n] = at + steadyWrite;
            at = nexts[n];
          }
          if (n > from) previousEnd = writes[n - 1] + kBusCycleNs;
        }
        if (n > from) ready = std::max(listens, writes[n - 1] + sb::kBusyNs);
        if (n == known) break;
      }
      wasSteady = false;
    }
    Time t;
    [[maybe_unused]] std::uint64_t reads = 0;
    if constexpr (polling) {
      // Every read and write of the batch lies on the grid of the poll's first read, a bus cycle apart:
      // the interrupt comes after the first read on it at or after the terminal count, and not before
      // the one that follows the last interrupt's end.
      const Time from = previousEnd + kBusCycleNs;
      t = std::max(from, grid0 + static_cast<Time>(ReadsBefore(grid0, at)) * kBusCycleNs);
      reads = static_cast<std::uint64_t>((t - from) / kBusCycleNs) + 1;
      if (reads >= left || t >= grid->holds) break;
    } else {
      if (at > limit || (n > 0 ? at <= previousEnd : at < previousEnd)) break;
      t = at;
    }
    entries[n] = t;  // (an entry at or after the other event shows in the end's test below)
    if (steady && ready <= t + kBusCycleNs && t + 2 * kBusCycleNs >= listens) {
      commands[n] = t + 2 * kBusCycleNs;
      t += steadyWrite;
      wasSteady = true;
    } else if constexpr (dsp) {
      Time last = 0;
      if (!waitFor(t + kBusCycleNs, s[0].maxReads, last)) break;
      const Time command = commands[n] = last + kBusCycleNs;
      if (command < listens) break;
      ready = std::max(listens, command + sb::kBusyNs);
      if (!waitFor(command + kBusCycleNs, s[3].maxReads, last)) break;
      t = last + kBusCycleNs;
    } else {
      t += kBusCycleNs;
    }
    writes[n] = t;
    const Time end = t + kBusCycleNs;
    const Time next = nexts[n];
    if (end >= other || next <= end) break;
    if constexpr (dsp) ready = std::max(listens, t + sb::kBusyNs);
    if constexpr (polling) left -= reads;
    previousEnd = end;
    at = next;
  }
  if (n != known) {
    pit_ = before;
    if (n > 0) pit_.NextTerminalCounts(first, kNever, nexts, n);
  }
  if (n == 0) return 0;
  // The bytes that do not look at the clock ahead, as many as the program makes at once; one that does at
  // the time the handler would make it (after the command byte, or at the entry).
  std::uint8_t made[kBatch];
  for (std::size_t k = 0; k < n;) {
    const std::size_t many = p.makeMany ? p.makeMany(made + k, n - k) : 0;
    if (many == 0) {
      now_ = dsp ? commands[k] : entries[k];
      made[k++] = p.make();
    }
    k += many;
  }
  if (config_.digest) {
    Time end = start;
    for (std::size_t k = 0; k < n; ++k) {
      const Time entry = entries[k];
      if constexpr (polling) {
        const Time from = end + kBusCycleNs;
        digest_.Read(from, grid->port, grid->value, static_cast<std::uint64_t>((entry - from) / kBusCycleNs) + 1);
      }
      digest_.Interrupt(entry, Pic::kTimerVector);
      if constexpr (dsp) {
        const Time command = commands[k];
        const std::uint64_t busy1 = static_cast<std::uint64_t>((command - entry) / kBusCycleNs) - 2;
        const std::uint64_t busy2 = static_cast<std::uint64_t>((writes[k] - command) / kBusCycleNs) - 2;
        if (busy1 > 0) digest_.Read(entry + kBusCycleNs, s[0].port, 0xFF, busy1);
        digest_.Read(command - kBusCycleNs, s[0].port, 0x7F);
        digest_.Write(command, s[1].port, s[1].value, false);
        if (busy2 > 0) digest_.Read(command + kBusCycleNs, s[3].port, 0xFF, busy2);
        digest_.Read(writes[k] - kBusCycleNs, s[3].port, 0x7F);
      }
      digest_.Write(writes[k], dsp ? s[4].port : s[1].port, made[k], false);
      end = writes[k] + kBusCycleNs;
      digest_.Write(end, eoi.port, eoi.value, false);
    }
  }
  // Each interrupt was requested, taken and ended: the PIC is as it was. What is left of the interrupts
  // is the reads they let the foreground make, the sound, and where the timer and the clock are.
  if constexpr (polling) {
    const std::uint64_t reads = grid->left - left;
    foregroundCalls_ += reads;
    grid->left = left;
  }
  if constexpr (dsp) {
    blaster->DirectOutputs(made, writes, n);
  } else {
    cards_.dac->Puts(made, writes, n);
  }
  due_[kPitEvent] = nexts[n - 1];
  nextEvent_ = std::min(nexts[n - 1], other);
  now_ = writes[n - 1] + kBusCycleNs;
  return n;
}

std::size_t Machine::RunShapeBatch(const PortScript& p, ScriptShape shape, Time limit, const PollGrid* grid) {
  if (shape == ScriptShape::kDspDirect)
    return grid ? ShapeBatch<true, true>(p, limit, grid) : ShapeBatch<true, false>(p, limit, grid);
  return grid ? ShapeBatch<false, true>(p, limit, grid) : ShapeBatch<false, false>(p, limit, grid);
}

void Machine::WaitForDspOp(const Dsp& dsp, const PortOp& s, Time& t) {
  if (WaitForDsp(dsp, s.port, s.maxReads, t)) return;
  now_ = t;
  PollLoop(s.port, s.value, s.set, s.maxReads);
  t = now_;
}

// The wait for the DSP's write buffer in a handler, from time `t` on: the busy bit reads set until the
// DSP's ready time, and nothing else changes it while no byte is written. False where an event falls
// due within the reads (they are left to the loop of reads).
[[gnu::always_inline]] inline bool Machine::WaitForDsp(const Dsp& dsp, std::uint16_t port, std::uint32_t maxReads,
                                                       Time& t) {
  const Time first = t + kBusCycleNs;
  if (!dsp.WriteBusy(first)) {
    if (first >= nextEvent_) return false;
    if (config_.digest) digest_.Read(first, port, 0x7F);
    t = first;
    return true;
  }
  const Time ready = dsp.WriteBusyChange(first);
  if (ready == kNever && maxReads == 0) return false;  // a wait without end, which the loop makes
  const std::uint64_t most = maxReads ? maxReads : UINT64_MAX;
  const std::uint64_t busy = ready == kNever ? most : std::min(ReadsBefore(first, ready), most);
  const std::uint64_t reads = busy == most ? most : busy + 1;
  const Time last = first + static_cast<Time>(reads - 1) * kBusCycleNs;
  if (last >= nextEvent_) return false;
  if (config_.digest) {
    digest_.Read(first, port, 0xFF, busy);
    if (busy < reads) digest_.Read(last, port, 0x7F);
  }
  t = last;
  return true;
}

// How many of `count` bus cycles from now on end before the next event.
std::size_t Machine::CyclesBeforeEvent(std::size_t count) const {
  if (nextEvent_ <= now_ + kBusCycleNs) return 0;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(count, static_cast<std::uint64_t>((nextEvent_ - now_ - 1) / kBusCycleNs)));
}

// `count` OUTs one after another: those before the next event at once (`run(i, n)`, the n from i on, at
// the bus cycles from now on), the one at which an event falls, or any while an interrupt is pending,
// through `one(i)` as Out makes it; with `oneByOne`, every one of them.
template <class WriteOne, class WriteRun>
void Machine::OutRuns(std::size_t count, bool oneByOne, WriteOne one, WriteRun run) {
  for (std::size_t i = 0; i < count;) {
    const std::size_t n = oneByOne || (interruptFlag_ && pic_.Pending()) ? 0 : CyclesBeforeEvent(count - i);
    if (n == 0) {
      one(i++);
      continue;
    }
    if (handlerDepth_ == 0) foregroundCalls_ += n;
    run(i, n);
    now_ += static_cast<Time>(n) * kBusCycleNs;
    i += n;
  }
}

void Machine::OutBlock(std::uint16_t port, const std::uint8_t* values, std::size_t count) {
  PortDevice* const device = bus_.At(port);
  // Between the writes before the next event no interrupt comes either: those go out at once, the one at
  // which the event falls as Out makes it. The PIT and the PIC, whose writes move the events or let an
  // interrupt in, take the writes one by one.
  const bool oneByOne = config_.stepwise || bus_.Tracing() || !device || device == &pic_ || device == &pit_;
  OutRuns(
      count, oneByOne, [&](std::size_t i) { Out(port, values[i]); },
      [&](std::size_t i, std::size_t n) {
        if (config_.digest)
          for (std::size_t k = 0; k < n; ++k)
            digest_.Write(now_ + static_cast<Time>(k + 1) * kBusCycleNs, port, values[i + k], false);
        device->WriteBlock(port, values + i, n, now_ + kBusCycleNs);
      });
}

template <class W>
void Machine::OutSequenceOf(const W* writes, std::size_t count) {
  if (count == 0) return;
  PortDevice* const device = bus_.At(writes[0].port);
  // Whether all go to that device (a look in the port table costs no more than a test that could spare it).
  bool one = device && device != &pic_ && device != &pit_;
  for (std::size_t i = 1; i < count && one; ++i) one = bus_.At(writes[i].port) == device;
  const bool oneByOne = !one || config_.stepwise || bus_.Tracing();
  OutRuns(
      count, oneByOne,
      [&](std::size_t i) {
        if (IsWord(writes[i])) {
          OutWord(writes[i].port, writes[i].value);
        } else {
          Out(writes[i].port, static_cast<std::uint8_t>(writes[i].value));
        }
      },
      [&](std::size_t i, std::size_t n) {
        if (config_.digest)
          for (std::size_t k = 0; k < n; ++k)
            digest_.Write(now_ + static_cast<Time>(k + 1) * kBusCycleNs, writes[i + k].port, writes[i + k].value,
                          IsWord(writes[i + k]));
        device->WriteSequence(writes + i, n, now_ + kBusCycleNs);
      });
}

void Machine::OutSequence(const PortWrite* writes, std::size_t count) { OutSequenceOf(writes, count); }
void Machine::OutSequence(const PortWrite16* writes, std::size_t count) { OutSequenceOf(writes, count); }

void Machine::PitWritten() {
  if (pit_.Moved()) Schedule(kPitEvent, pit_.NextTerminalCount(now_));
}

FarPtr Machine::PlaceHandler(FarPtr at, std::function<void()> code) {
  for (Native& n : natives_) {
    if (n.at == at) {
      n.code = std::move(code);
      n.program = nullptr;
      return at;
    }
  }
  natives_.push_back({at, std::move(code), nullptr});
  lookedUpValid_ = false;
  return at;
}

FarPtr Machine::ProgramHandler(void (*handler)(), const PortScript* script) {
  for (Native& n : natives_) {
    if (n.program == handler) {
      if (script) n.script = script;
      return n.at;
    }
  }
  const FarPtr at{nextProgramHandler_, kProgramCodeSegment};
  nextProgramHandler_ = static_cast<std::uint16_t>(nextProgramHandler_ + 16);
  natives_.push_back({at, {}, handler, script});
  lookedUpValid_ = false;
  return at;
}

void Machine::SetVector(std::uint8_t number, FarPtr to) {
  const std::uint16_t o = static_cast<std::uint16_t>(number * 4);
  memory_.Write16(0, o, to.offset);
  memory_.Write16(0, static_cast<std::uint16_t>(o + 2), to.segment);
}

void Machine::Interrupt(std::uint8_t number, Registers& r) {
  Spend(kServiceCallNs);
  switch (number) {
    case 0x10: Int10(r); break;
    case 0x1A: Int1A(r); break;
    case 0x21: Int21(r); break;
    default: CallVector(number); break;
  }
}

}  // namespace zub
