#include "machine/Machine.h"

#include <algorithm>
#include <cctype>

#include "machine/SoundCards.h"

namespace zub {

namespace {

// Unwinds the program to Machine::Run: the program ended (exit code) or the front end stopped it.
struct ProgramExit {
  int code;
};
struct RunStopped {
  std::string reason;
};

constexpr std::uint16_t kProgramCodeSegment = 0x0800;
constexpr std::uint8_t kBlank = ' ';

std::uint8_t ToBcd(int v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Machine::Machine(MachineConfig config) : config_(std::move(config)), rtc_(config_.rtcStart) {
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
  InstallSoundCards(*this);

  // The BIOS counted the time of day from the battery clock at boot; DOS took its date from it.
  const DateTime& s = rtc_.Start();
  const std::int64_t secondsToday = s.hour * 3600 + s.minute * 60 + s.second;
  memory_.Write32(kBiosDataSegment, kTickCountOffset, static_cast<std::uint32_t>(secondsToday * kPitHz / 65536));
  dosDays_ = DaysFromCivil(s.year, s.month, s.day);

  vga_.SetMode(3, 0);
  std::uint8_t* text = memory_.Segment(kTextSegment);
  for (int i = 0; i < 80 * 25; ++i) {
    text[2 * i] = kBlank;
    text[2 * i + 1] = 0x07;
  }
  due_.fill(kNever);
  Schedule(kPitEvent, pit_.NextTerminalCount(0));
  Schedule(kRetraceEvent, vga_.NextRetraceStart(0));
}

Machine::~Machine() = default;

// --- time and events ---

void Machine::Schedule(Event e, Time at) {
  due_[e] = at;
  nextEvent_ = *std::min_element(due_.begin(), due_.end());
  if (breakRequested_) nextEvent_ = std::min(nextEvent_, now_);
}

void Machine::RunEvents() {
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
      case kEventCount:
        break;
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
  Frame f;
  f.index = frames_ - 1;
  f.time = at;
  f.mode = vga_.Mode();
  f.dac = vga_.Dac().data();
  if (f.mode == 0x13) {
    f.pixels = memory_.Segment(kVideoSegment);
  } else {
    f.text = memory_.Segment(kTextSegment);
  }
  host_->OnFrame(f);
  host_->Pace(at);
}

[[noreturn]] void Machine::Stop(std::string reason) { throw RunStopped{std::move(reason)}; }

// --- CPU, ports and interrupts ---

void Machine::SetInterruptFlag(bool on) {
  interruptFlag_ = on;
  if (on && pic_.Pending()) TakeInterrupts();
}

void Machine::TakeInterrupts() {
  while (interruptFlag_ && pic_.Pending()) {
    pic_.Acknowledge();
    CallVector(Pic::kTimerVector);
    if (handlerDepth_ == 0 && (breakRequested_ || now_ >= stopTime_)) CheckStops();
  }
}

void Machine::CallVector(std::uint8_t number) {
  const FarPtr at = Vector(number);
  for (const Native& n : natives_) {
    if (n.at != at) continue;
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
  if (port == Vga::kInputStatus1 && !bus_.Tracing()) {
    v = vga_.StatusAt(now_);
    // Calls made by interrupt handlers do not break the chain: the foreground resumes the same loop.
    if (handlerDepth_ == 0) {
      if (pollCall_ + 1 == foregroundCalls_ && v == pollValue_) {
        // The program spins on the status port: every further read 1 us apart returns the same byte
        // until the status changes or an event is due, so skip straight to the last such read.
        const Time limit = std::min(vga_.NextStatusChange(now_), nextEvent_);
        if (limit > now_ + kBusCycleNs) now_ += (limit - now_ - 1) / kBusCycleNs * kBusCycleNs;
      }
      pollCall_ = foregroundCalls_;
      pollValue_ = v;
    }
  } else {
    v = bus_.Read(port, now_);
  }
  if (interruptFlag_ && pic_.Pending()) TakeInterrupts();
  return v;
}

void Machine::Out(std::uint16_t port, std::uint8_t value) {
  Advance(kBusCycleNs);
  bus_.Write(port, value, now_);
  AfterWrite(port);
}

void Machine::OutWord(std::uint16_t port, std::uint16_t value) {
  Advance(kBusCycleNs);
  bus_.WriteWord(port, value, now_);
  AfterWrite(port);
}

void Machine::AfterWrite(std::uint16_t port) {
  // The PIT's next terminal count moves when it is programmed.
  if ((port & 0xFFFC) == Pit::kData0) Schedule(kPitEvent, pit_.NextTerminalCount(now_));
  if (interruptFlag_ && pic_.Pending()) TakeInterrupts();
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
  return at;
}

FarPtr Machine::ProgramHandler(void (*handler)()) {
  for (const Native& n : natives_)
    if (n.program == handler) return n.at;
  const FarPtr at{nextProgramHandler_, kProgramCodeSegment};
  nextProgramHandler_ = static_cast<std::uint16_t>(nextProgramHandler_ + 16);
  natives_.push_back({at, {}, handler});
  return at;
}

FarPtr Machine::Vector(std::uint8_t number) const {
  const std::uint16_t o = static_cast<std::uint16_t>(number * 4);
  return {memory_.Read16(0, o), memory_.Read16(0, static_cast<std::uint16_t>(o + 2))};
}

void Machine::SetVector(std::uint8_t number, FarPtr to) {
  const std::uint16_t o = static_cast<std::uint16_t>(number * 4);
  memory_.Write16(0, o, to.offset);
  memory_.Write16(0, static_cast<std::uint16_t>(o + 2), to.segment);
}

void Machine::Interrupt(std::uint8_t number, Registers& r) {
  Spend(kServiceCallNs);
  switch (number) {
    case 0x10:
      Int10(r);
      break;
    case 0x1A:
      Int1A(r);
      break;
    case 0x21:
      Int21(r);
      break;
    default:
      CallVector(number);
      break;
  }
}

// --- BIOS ---

void Machine::BiosTimerTick() {
  std::uint32_t ticks = BiosTicks() + 1;
  if (ticks >= kTicksPerDay) {
    ticks = 0;
    memory_.Write8(kBiosDataSegment, kMidnightOffset, 1);
  }
  memory_.Write32(kBiosDataSegment, kTickCountOffset, ticks);
  CallVector(0x1C);
  Out(Pic::kPort, Pic::kEoi);
}

void Machine::Int10(Registers& r) {
  if (r.AH() == 0x00) {
    const std::uint8_t mode = r.AL() & 0x7F;
    if (mode != 0x13 && mode != 0x03) return;  // the only modes this VGA is wired for
    vga_.SetMode(mode, now_);
    if (mode == 0x13) {
      std::fill_n(memory_.Segment(kVideoSegment), 0x10000, std::uint8_t{0});
    } else {
      std::uint8_t* text = memory_.Segment(kTextSegment);
      for (int i = 0; i < 0x4000; ++i) {
        text[2 * i] = kBlank;
        text[2 * i + 1] = 0x07;
      }
      cursorRow_ = cursorColumn_ = 0;
    }
    Schedule(kRetraceEvent, vga_.NextRetraceStart(now_));
  } else if (r.AH() == 0x0F) {
    r.ax = Registers::Pair(80, vga_.Mode());
  }
}

void Machine::Int1A(Registers& r) {
  const DateTime d = rtc_.At(now_);
  switch (r.AH()) {
    case 0x00:
      r.cx = static_cast<std::uint16_t>(BiosTicks() >> 16);
      r.dx = static_cast<std::uint16_t>(BiosTicks());
      r.ax = Registers::Pair(r.AH(), memory_.Read8(kBiosDataSegment, kMidnightOffset));
      memory_.Write8(kBiosDataSegment, kMidnightOffset, 0);
      break;
    case 0x02:
      r.cx = Registers::Pair(ToBcd(d.hour), ToBcd(d.minute));
      r.dx = Registers::Pair(ToBcd(d.second), 0);
      r.flags &= ~Registers::kCarry;
      break;
    case 0x04:
      r.cx = Registers::Pair(ToBcd(d.year / 100), ToBcd(d.year % 100));
      r.dx = Registers::Pair(ToBcd(d.month), ToBcd(d.day));
      r.flags &= ~Registers::kCarry;
      break;
    default:
      r.flags |= Registers::kCarry;
      break;
  }
}

// --- DOS ---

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
    case 0x25:
      SetVector(r.AL(), {r.dx, r.ds});
      break;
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
      r.dx = Registers::Pair(static_cast<std::uint8_t>(hundredths / 100 % 60), static_cast<std::uint8_t>(hundredths % 100));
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
    default:
      break;
  }
}

// --- runtime: console ---

void Machine::Scroll() {
  std::uint8_t* text = memory_.Segment(kTextSegment);
  std::copy(text + 160, text + 4000, text);
  for (int i = 0; i < 80; ++i) {
    text[3840 + 2 * i] = kBlank;
    text[3840 + 2 * i + 1] = textAttribute_;
  }
}

void Machine::PutChar(char c) {
  std::uint8_t* text = memory_.Segment(kTextSegment);
  if (c == '\r') {
    cursorColumn_ = 0;
    return;
  }
  if (c == '\n') {
    cursorColumn_ = 0;
    if (++cursorRow_ == 25) {
      Scroll();
      cursorRow_ = 24;
    }
    return;
  }
  const int cell = cursorRow_ * 80 + cursorColumn_;
  text[2 * cell] = static_cast<std::uint8_t>(c);
  text[2 * cell + 1] = textAttribute_;
  if (++cursorColumn_ == 80) PutChar('\n');
}

void Machine::ClearScreen() {
  Spend(kServiceCallNs);
  std::uint8_t* text = memory_.Segment(kTextSegment);
  for (int i = 0; i < 80 * 25; ++i) {
    text[2 * i] = kBlank;
    text[2 * i + 1] = textAttribute_;
  }
  cursorRow_ = cursorColumn_ = 0;
}

void Machine::Write(std::string_view s) {
  Spend(kServiceCallNs);
  for (char c : s) PutChar(c);
}

void Machine::WriteLine(std::string_view s) {
  Write(s);
  PutChar('\n');
}

std::string Machine::TextScreen() {
  const std::uint8_t* text = memory_.Segment(kTextSegment);
  std::string out;
  for (int row = 0; row < 25; ++row) {
    std::string line;
    for (int col = 0; col < 80; ++col) line.push_back(static_cast<char>(text[2 * (row * 80 + col)]));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.pop_back();
    out += line;
    out += '\n';
  }
  return out;
}

std::uint8_t Machine::ReadKey() {
  Spend(kServiceCallNs);
  while (!keyboard_.Waiting()) {
    const Time next = keyboard_.NextArrival();
    if (next != kNever) {
      AdvanceTo(next);
    } else if (host_ && host_->KeysMayArrive()) {
      AdvanceTo(now_ + 5 * kNsPerMs);
    } else {
      Stop("the program waits for a key that will never be typed");
    }
  }
  return keyboard_.Take();
}

bool Machine::KeyPressed() {
  Spend(kServiceCallNs);
  return keyboard_.Waiting();
}

// --- runtime: files ---

bool Machine::TryOpen(File& f, std::string_view name) {
  Spend(kServiceCallNs);
  f = File{};
  if (!SameName(name, "ZUB.EXE") || config_.programFile.empty()) return false;
  f.open = true;
  f.name = std::string(name);
  return true;
}

void Machine::Open(File& f, std::string_view name) {
  if (!TryOpen(f, name)) RunError(2, name);
}

std::uint32_t Machine::Size(File& f) {
  Spend(kServiceCallNs);
  if (!f.open) RunError(103, f.name);
  return static_cast<std::uint32_t>(config_.programFile.size());
}

void Machine::Seek(File& f, std::uint32_t position) {
  Spend(kServiceCallNs);
  if (!f.open) RunError(103, f.name);
  f.position = position;
}

void Machine::Read(File& f, void* destination, std::uint16_t count) {
  Spend(kServiceCallNs);
  if (!f.open) RunError(103, f.name);
  const std::uint64_t end = std::uint64_t{f.position} + count;
  if (end > config_.programFile.size()) RunError(100, f.name);
  std::copy_n(config_.programFile.data() + f.position, count, static_cast<std::uint8_t*>(destination));
  f.position = static_cast<std::uint32_t>(end);
}

void Machine::Close(File& f) {
  Spend(kServiceCallNs);
  if (!f.open) RunError(103, f.name);
  f.open = false;
}

// --- runtime: heap, numbers, ending ---

std::uint16_t Machine::Allocate(std::uint32_t bytes) {
  Spend(kServiceCallNs);
  const std::uint16_t segment = bytes <= 0x10000 ? heap_.Allocate(bytes) : 0;
  if (segment == 0) RunError(203);
  return segment;
}

void Machine::Free(std::uint16_t segment, std::uint32_t bytes) {
  Spend(kServiceCallNs);
  if (!heap_.Free(segment, bytes)) RunError(204);
}

std::uint16_t Machine::Random(std::uint16_t n) {
  randSeed_ = randSeed_ * 134775813u + 1u;
  return static_cast<std::uint16_t>((std::uint64_t{randSeed_} * n) >> 32);
}

void Machine::AddExitProc(void (*procedure)()) { exitProcs_.push_back(procedure); }

void Machine::Halt(int exitCode) {
  // Exit procedures run last-registered first; each is taken off before it runs, so one that ends the
  // program again does not run twice.
  while (!exitProcs_.empty()) {
    void (*p)() = exitProcs_.back();
    exitProcs_.pop_back();
    p();
  }
  throw ProgramExit{exitCode};
}

std::string_view Machine::RunErrorText(int code) {
  switch (code) {
    case 2:
      return "file not found";
    case 100:
      return "disk read error";
    case 103:
      return "file not open";
    case 203:
      return "heap overflow";
    case 204:
      return "invalid pointer operation";
    default:
      return "runtime error";
  }
}

void Machine::RunError(int code, std::string_view detail) {
  while (!exitProcs_.empty()) {
    void (*p)() = exitProcs_.back();
    exitProcs_.pop_back();
    p();
  }
  std::string message = "Runtime error " + std::to_string(code) + ": " + std::string(RunErrorText(code));
  if (!detail.empty()) message += " (" + std::string(detail) + ")";
  // The report must be readable, so a program that dies in graphics mode is put back into text mode.
  if (vga_.Mode() != 3) {
    Registers r;
    r.ax = 0x0003;
    Int10(r);
  }
  WriteLine(message);
  if (host_) host_->Diagnostic(message);
  throw ProgramExit{code};
}

RunResult Machine::Run(void (*entry)()) {
  RunResult result;
  running_ = true;
  try {
    if (!config_.fpu) {
      WriteLine("Numeric co-processor required");
      throw ProgramExit{255};
    }
    entry();
    Halt(0);
  } catch (const ProgramExit& e) {
    result.exitCode = e.code;
  } catch (const RunStopped& s) {
    result.exitCode = kExitCodeStopped;
    result.stopped = true;
    result.reason = s.reason;
  }
  running_ = false;
  handlerDepth_ = 0;
  interruptFlag_ = true;
  audio_.RenderUntil(now_);
  return result;
}

}  // namespace zub
