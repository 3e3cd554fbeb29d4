// Time, events, the CPU's interrupt flag, the ports and the interrupt vectors of the virtual PC.
#include "machine/Machine.h"

#include <algorithm>

#include "machine/Audio.h"
#include "machine/SoundCards.h"

namespace zub {

namespace {
constexpr std::uint16_t kProgramCodeSegment = 0x0800;

constexpr bool IsWord(const PortWrite&) { return false; }
constexpr bool IsWord(const PortWrite16& w) { return w.word; }
}  // namespace

Machine::Machine(MachineConfig config)
    : config_(std::move(config)),
      rtc_(config_.rtcStart),
      audio_(std::make_unique<AudioMixer>()),
      cards_(std::make_unique<SoundCards>(config_, bus_, *audio_)) {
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
Machine::~Machine() { audio_->StopWorker(); }

// --- time and events ---

void Machine::Schedule(Event e, Time at) {
  due_[e] = at;
  nextEvent_ = *std::min_element(due_.begin(), due_.end());
  if (breakRequested_) nextEvent_ = std::min(nextEvent_, now_);
}

void Machine::RunEvents() {
  if (making_) [[unlikely]]
    MachineCallInMake();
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
  audio_->RenderUntil(at);
  if (!host_) {
    // Nobody listens: the sound is rendered (the devices' state moves on) and let go.
    discard_.clear();
    audio_->Drain(discard_);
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
  if (making_) [[unlikely]]
    MachineCallInMake();
  interruptFlag_ = on;
  if (on && pic_.Pending()) TakeInterrupts();
}

void Machine::TakeInterrupts() {
  while (interruptFlag_ && pic_.Pending()) {
    pic_.Acknowledge();
    ++handlerCounts_.timer;
    // A handler that is its script runs it straight, as CallVector would have it run it.
    const Native* n = config_.stepwise || bus_.Tracing() ? nullptr : NativeAt(Vector(Pic::kTimerVector));
    if (n && n->script) {
      ScriptInterrupt(*n->script, ShapeOfHandler(*n->script));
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

// The ops as the calls they stand for. The machine takes this path for a script of no shape it knows
// (machine/HandlerBatch.cpp runs the others), and wherever every access is to be made one by one.
void Machine::RunScript(const PortScript& p) {
  std::uint8_t made = 0;
  for (const PortOp* s = p.ops.data(); s != p.ops.data() + p.count; ++s) {
    switch (s->kind) {
      case PortOp::kPoll: Poll(s->port, s->value, s->set, s->maxReads); break;
      case PortOp::kOut: Out(s->port, s->value); break;
      case PortOp::kMake: made = Make(p); break;
      case PortOp::kOutMade: Out(s->port, made); break;
    }
  }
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
  // Whether all go to that device. A long sequence goes to a few neighbouring ports (an index register
  // and its data): where every port from the lowest to the highest of them is the device's, that says so
  // without a look in the port table for each write.
  bool one = device && device != &pic_ && device != &pit_;
  std::uint16_t lowest = writes[0].port, highest = lowest;
  for (std::size_t i = 1; i < count; ++i) {
    lowest = std::min(lowest, writes[i].port);
    highest = std::max(highest, writes[i].port);
  }
  bool span = one && highest - lowest < 16;
  for (std::uint32_t port = lowest; port <= highest && span; ++port)
    span = bus_.At(static_cast<std::uint16_t>(port)) == device;
  for (std::size_t i = 1; i < count && one && !span; ++i) one = bus_.At(writes[i].port) == device;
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
      shapeKnown_ = {};  // the script may have been made anew in its place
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
