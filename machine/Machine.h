// The virtual PC: one clock, the CPU's interrupt flag, memory with its interrupt vector table, the port
// bus with its devices, and the BIOS, DOS and runtime services. Time moves only when the program touches
// the machine (a port access, a service call, a delay, a wait for a key); interrupts are taken at the next
// machine call after their moment, while the interrupt flag is set.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/Digest.h"
#include "machine/Keyboard.h"
#include "machine/Memory.h"
#include "machine/Pic.h"
#include "machine/Pit.h"
#include "machine/PortBus.h"
#include "machine/Rtc.h"
#include "machine/Time.h"
#include "machine/Vga.h"

namespace zub {

struct FarPtr {
  std::uint16_t offset = 0;
  std::uint16_t segment = 0;
  bool operator==(const FarPtr&) const = default;
};

// The planned times of a batch of handler interrupts (machine/HandlerBatch.cpp).
struct BatchTimes;
// The audio mixer and the sound cards: the machine owns them, the program never sees them (a front end
// reaches them through machine/Binding.h).
class AudioMixer;
struct SoundCards;

// The register record of a software interrupt call.
struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, ds = 0, es = 0, flags = 0;
  static constexpr std::uint16_t kCarry = 0x0001;
  std::uint8_t AH() const { return static_cast<std::uint8_t>(ax >> 8); }
  std::uint8_t AL() const { return static_cast<std::uint8_t>(ax); }
  std::uint8_t BH() const { return static_cast<std::uint8_t>(bx >> 8); }
  std::uint8_t BL() const { return static_cast<std::uint8_t>(bx); }
  std::uint8_t CH() const { return static_cast<std::uint8_t>(cx >> 8); }
  std::uint8_t CL() const { return static_cast<std::uint8_t>(cx); }
  std::uint8_t DH() const { return static_cast<std::uint8_t>(dx >> 8); }
  std::uint8_t DL() const { return static_cast<std::uint8_t>(dx); }
  static std::uint16_t Pair(std::uint8_t high, std::uint8_t low) { return static_cast<std::uint16_t>(high << 8 | low); }
};

// One op of a port script: a poll, a write of a fixed byte, the program's own work, or a write of the
// byte that work made.
struct PortOp {
  enum Kind : std::uint8_t { kPoll, kOut, kMake, kOutMade };
  Kind kind = kOut;
  std::uint16_t port = 0;
  std::uint8_t value = 0;  // kOut: the byte; kPoll: the mask
  bool set = false;        // kPoll: the state of the mask's bits that ends the loop
  std::uint32_t maxReads = 0;
  static constexpr PortOp Poll(std::uint16_t port, std::uint8_t mask, bool set, std::uint32_t maxReads) {
    return {kPoll, port, mask, set, maxReads};
  }
  static constexpr PortOp Out(std::uint16_t port, std::uint8_t value) { return {kOut, port, value}; }
  static constexpr PortOp Make() { return {kMake}; }
  static constexpr PortOp OutMade(std::uint16_t port) { return {kOutMade, port}; }
};
// A fixed sequence of port accesses around a piece of the program's own work, as an interrupt handler
// that sends one output sample makes it: Machine::RunScript carries it out as the calls one by one would,
// at less cost. `make` is the program's work between the accesses; it makes no machine call (it may
// read the clock), and gives the byte that the kOutMade ops send.
struct PortScript {
  static constexpr std::size_t kMost = 8;
  std::array<PortOp, kMost> ops{};
  std::size_t count = 0;
  std::uint8_t (*make)() = nullptr;
  // Optional: `make` for up to `count` interrupts in a row, the bytes in order, as calling it so often
  // would give them; it stops before a byte whose making reads the clock (which `make` then makes at its
  // own time) and gives how many it made.
  std::size_t (*makeMany)(std::uint8_t* out, std::size_t count) = nullptr;
};

struct MachineConfig {
  std::optional<std::uint16_t> sbPort = 0x220;
  std::optional<std::uint16_t> gusPort = 0x240;
  std::optional<std::uint16_t> dacPort = 0x378;
  std::uint32_t gusDramKb = 1024;
  std::uint32_t freeMemoryKb = 580;  // free conventional memory when the program starts
  bool fpu = true;
  DateTime rtcStart{};
  std::vector<std::uint8_t> programFile;  // served as ZUB.EXE in the current directory
  // The check mode: a digest of everything the program and the devices exchange (Machine::Digest).
  bool digest = false;
  // Every skip and fast path off: each read, write and interrupt is done one by one, as the program
  // makes it. A run gives the same digest and the same output either way.
  bool stepwise = false;
};

// What the VGA hands to a front end at the start of every vertical retrace.
struct Frame {
  std::uint64_t index = 0;  // retraces since power-on
  Time time = 0;
  std::uint8_t mode = 3;
  const std::uint8_t* pixels = nullptr;  // mode 0x13: 64000 bytes
  const std::uint8_t* dac = nullptr;     // 256 x 3 six-bit components
  const std::uint8_t* text = nullptr;    // mode 3: 80 x 25 cells of character and attribute
};

// The front end's side of the border.
class HostLink {
 public:
  virtual ~HostLink() = default;
  virtual void OnFrame(const Frame&) {}
  // Called after every frame; a live front end waits here to keep virtual time in step with real time,
  // and delivers the keys and breaks that came meanwhile.
  virtual void Pace(Time) {}
  // A line for the host's standard error (the runtime error report).
  virtual void Diagnostic(std::string_view) {}
  // Whether keys can still arrive that are not scheduled yet (a live keyboard).
  virtual bool KeysMayArrive() const { return false; }
  // While the program waits for a key and none is scheduled, a live front end blocks here briefly.
  virtual void Idle(Time) {}
};

// How a run ended.
struct RunResult {
  int exitCode = 0;
  bool stopped = false;  // stopped by the front end (time limit, a key that never comes), not by the program
  std::string reason;
};

constexpr int kExitCodeStopped = 124;
constexpr int kExitCodeBreak = 130;

class Machine {
 public:
  explicit Machine(MachineConfig config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ===== Machine.cpp: time, events, the CPU's interrupt flag, ports and interrupt vectors =====

  // --- time ---
  Time Now() const { return now_; }
  // Spends `cost` of virtual time: due events run and pending interrupts are taken.
  void Spend(Time cost) {
    Advance(cost);
    if (interruptFlag_ && pic_.Pending()) TakeInterrupts();
  }
  // Lets time run up to `t`, taking every event and interrupt at its own moment on the way.
  void AdvanceTo(Time t);
  void Delay(std::uint32_t ms) {
    Spend(kServiceCallNs);
    AdvanceTo(now_ + static_cast<Time>(ms) * kNsPerMs);
  }
  void SetStopTime(Time t);
  // A break from the keyboard: the program ends through its exit chain at the next safe moment.
  void RequestBreak() {
    breakRequested_ = true;
    nextEvent_ = now_;
  }
  std::uint64_t Frames() const { return frames_; }
  // The picture as the VGA would hand it over at `at` (a retrace start, or the end of a run).
  Frame FrameAt(Time at);
  // Keys typed at given times through Keys().TypeAt() take effect once scheduled.
  void ScheduleKeys() { Schedule(kKeyEvent, keyboard_.NextArrival()); }
  void SetHost(HostLink* host) { host_ = host; }
  // The check mode's digest so far (MachineConfig::digest; 0 without it).
  std::uint64_t Digest() const { return config_.digest ? digest_.Value() : 0; }

  // --- CPU and ports ---
  bool InterruptFlag() const { return interruptFlag_; }
  void SetInterruptFlag(bool on);
  std::uint8_t In(std::uint16_t port);
  // A polling loop in one call: reads `port` until ((value & mask) != 0) == set, or `maxReads` reads
  // (0: no limit), and returns the last value read. The reads happen at the same times, return the same
  // bytes and let the same interrupts in as the loop of In() calls would; where the device can tell how
  // long its answer holds, the repetitions are not carried out one by one.
  std::uint8_t Poll(std::uint16_t port, std::uint8_t mask, bool set, std::uint32_t maxReads = 0) {
    PortDevice* device = bus_.At(port);
    if (!device || device->CanPeek() || config_.stepwise || config_.digest || bus_.Tracing())
      return PollLoop(port, mask, set, maxReads);
    // The usual case in a handler: the device is ready, and the first read answers.
    Advance(kBusCycleNs);
    const std::uint8_t v = device->Read(port, now_);
    if ((((v & mask) != 0) == set || maxReads == 1) && !(interruptFlag_ && pic_.Pending())) return v;
    return PollDevice(port, mask, set, maxReads ? maxReads : UINT64_MAX, device, true, v);
  }
  // In the header: the program's most frequent call.
  void Out(std::uint16_t port, std::uint8_t value) {
    Advance(kBusCycleNs);
    if (config_.digest) digest_.Write(now_, port, value, false);
    bus_.Write(port, value, now_);
    AfterWrite(port);
  }
  void OutWord(std::uint16_t port, std::uint16_t value);
  // `count` OUTs of the bytes at `values` to one port, one after another (REP OUTSB), as Out would make
  // them; where no event falls due among them, in one go.
  void OutBlock(std::uint16_t port, const std::uint8_t* values, std::size_t count);
  // The OUTs in order, as Out would make them; where they all go to one device and no event falls due
  // among them, in one go.
  void OutSequence(const PortWrite* writes, std::size_t count);
  void OutSequence(const PortWrite16* writes, std::size_t count);
  // The script's ops in order, read for read and write for write as Poll and Out would make them.
  void RunScript(const PortScript& script);
  // A software interrupt: INT 10h, 1Ah and 21h are answered by the BIOS and DOS.
  void Interrupt(std::uint8_t number, Registers& r);
  // Native code at a far address, reachable through the vector table. Returns the address given.
  FarPtr PlaceHandler(FarPtr at, std::function<void()> code);
  // A far address in the program's code segment for a program interrupt handler (the same one for the
  // same function). `script`: what the handler does is to run it (RunScript), which lets the machine run
  // it without calling the handler; it stays the handler's for as long as the machine runs.
  FarPtr ProgramHandler(void (*handler)(), const PortScript* script = nullptr);
  FarPtr Vector(std::uint8_t number) const {
    const std::uint16_t o = static_cast<std::uint16_t>(number * 4);
    return {memory_.Read16(0, o), memory_.Read16(0, static_cast<std::uint16_t>(o + 2))};
  }
  void SetVector(std::uint8_t number, FarPtr to);
  bool InHandler() const { return handlerDepth_ > 0; }

  // --- parts ---
  Memory& Mem() { return memory_; }
  PortBus& Bus() { return bus_; }
  Pic& PicChip() { return pic_; }
  Pit& PitChip() { return pit_; }
  Vga& VgaChip() { return vga_; }
  Keyboard& Keys() { return keyboard_; }
  const Rtc& Clock() const { return rtc_; }
  AudioMixer& Audio() { return *audio_; }
  const SoundCards& Cards() const { return *cards_; }
  const MachineConfig& Config() const { return config_; }
  ParagraphAllocator& Heap() { return heap_; }
  // Attaches a device the machine does not own.
  void Attach(std::uint16_t first, std::uint16_t count, PortDevice* device) { bus_.Attach(first, count, device); }

  // ===== HandlerBatch.cpp: handler scripts run as straight code, and their interrupts in batches =====
  // How the timer's interrupts ran: all of them, and those run in batches, planned ahead (a program's
  // handler scripts are run so where they keep to the shapes ShapeOf knows).
  struct HandlerCounts {
    std::uint64_t timer = 0;
    std::uint64_t batched = 0;
  };
  const HandlerCounts& Handlers() const { return handlerCounts_; }

  // ===== Bios.cpp: the timer tick, INT 10h and INT 1Ah =====
  static constexpr std::uint16_t kBiosDataSegment = 0x0040;
  static constexpr std::uint16_t kTickCountOffset = 0x006C;
  static constexpr std::uint16_t kMidnightOffset = 0x0070;
  static constexpr std::uint32_t kTicksPerDay = 0x1800B0;
  static constexpr FarPtr kBiosTimerHandler{0xFEA5, 0xF000};
  static constexpr FarPtr kBiosIret{0xFF53, 0xF000};
  std::uint32_t BiosTicks() const { return memory_.Read32(kBiosDataSegment, kTickCountOffset); }
  bool TimerVectorIsBios() const { return Vector(Pic::kTimerVector) == kBiosTimerHandler; }

  // ===== Dos.cpp: DOS's clock and INT 21h =====
  // DOS's idea of now, seconds since 1970 (its date plus the BIOS tick count).
  double DosEpochSeconds() const;

  // ===== Runtime.cpp: console, files, heap, numbers, ending, running a program =====

  // --- console ---
  void ClearScreen();
  void Write(std::string_view text);
  void WriteLine(std::string_view text = {});
  std::uint8_t ReadKey();  // waits, letting time run
  bool KeyPressed();
  // The text screen as 25 lines with trailing spaces trimmed.
  std::string TextScreen();

  // --- files on the virtual drive ---
  struct File {
    bool open = false;
    std::string name;
    std::uint32_t position = 0;
  };
  bool TryOpen(File& f, std::string_view name);  // false when there is no such file
  void Open(File& f, std::string_view name);     // runtime error 2 when there is no such file
  std::uint32_t Size(File& f);
  void Seek(File& f, std::uint32_t position);
  void Read(File& f, void* destination, std::uint16_t count);  // runtime error 100 past the end
  void Close(File& f);

  // --- heap, numbers, ending ---
  std::uint16_t Allocate(std::uint32_t bytes);  // runtime error 203 when it cannot be satisfied
  void Free(std::uint16_t segment, std::uint32_t bytes);
  std::uint32_t LargestFree() const { return heap_.LargestFreeBytes(); }
  std::uint16_t Random(std::uint16_t n);
  void AddExitProc(void (*procedure)());
  [[noreturn]] void Halt(int exitCode);
  [[noreturn]] void RunError(int code, std::string_view detail = {});
  static std::string_view RunErrorText(int code);

  // --- running a program ---
  // Runs the program's entry point to its end. The numeric coprocessor check comes first.
  RunResult Run(void (*entry)());

 private:
  // --- Machine.cpp ---
  enum Event { kPitEvent, kRetraceEvent, kKeyEvent, kStopEvent, kEventCount };
  // The start of every machine call: its cost in time, and the events that fall due.
  void Advance(Time cost) {
    now_ += cost;
    if (handlerDepth_ == 0) ++foregroundCalls_;
    if (now_ >= nextEvent_) RunEvents();
  }
  void AfterWrite(std::uint16_t port) {
    // The PIT's next terminal count moves when it is programmed.
    if ((port & 0xFFFC) == Pit::kData0) PitWritten();
    if (interruptFlag_ && pic_.Pending()) TakeInterrupts();
  }
  void PitWritten();
  std::size_t CyclesBeforeEvent(std::size_t count) const;
  template <class WriteOne, class WriteRun>
  void OutRuns(std::size_t count, bool oneByOne, WriteOne one, WriteRun run);
  template <class W>
  void OutSequenceOf(const W* writes, std::size_t count);
  // Poll's loop from its start, and over the reads of a device, `left` of them at most; `read`: the first
  // of them has just been made and gave `v` (a device that does not peek, without the check mode).
  std::uint8_t PollLoop(std::uint16_t port, std::uint8_t mask, bool set, std::uint32_t maxReads);
  std::uint8_t PollDevice(std::uint16_t port, std::uint8_t mask, bool set, std::uint64_t left, PortDevice* device,
                          bool read = false, std::uint8_t v = 0);
  // What follows a read of a poll that did not answer: the repetitions that give the same answer.
  std::uint64_t SkipSteadyReads(std::uint16_t port, std::uint8_t mask, std::uint64_t left, PortDevice* device);
  void Schedule(Event e, Time at);
  void RunEvents();
  void TakeInterrupts();
  void CallVector(std::uint8_t number);
  void OnRetrace(Time at);
  void CheckStops();

  MachineConfig config_;
  Time now_ = 0;
  std::uint64_t foregroundCalls_ = 0;  // machine calls made outside interrupt handlers
  Time nextEvent_ = kNever;
  std::array<Time, kEventCount> due_{};
  bool interruptFlag_ = true;
  int handlerDepth_ = 0;
  Memory memory_;
  ParagraphAllocator heap_;
  PortBus bus_;
  Pic pic_;
  Pit pit_;
  Vga vga_;
  Keyboard keyboard_;
  Rtc rtc_;
  std::unique_ptr<AudioMixer> audio_;
  std::unique_ptr<SoundCards> cards_;
  std::vector<std::int16_t> discard_;
  struct Native {
    FarPtr at;
    std::function<void()> code;
    void (*program)() = nullptr;
    const PortScript* script = nullptr;
  };
  // The native code at a far address, or null.
  const Native* NativeAt(FarPtr at);
  Time NextOtherEvent() const {
    return std::min(std::min(due_[kRetraceEvent], due_[kKeyEvent]), std::min(due_[kStopEvent], stopTime_));
  }
  std::vector<Native> natives_;
  // The native code found for the last vector called.
  FarPtr lookedUp_;
  std::size_t lookedUpIndex_ = 0;
  bool lookedUpValid_ = false;
  std::uint16_t nextProgramHandler_ = 0x0100;
  HostLink* host_ = nullptr;
  std::uint64_t frames_ = 0;
  bool breakRequested_ = false;
  Time stopTime_ = kNever;
  RunDigest digest_;
  // Polling detection for the status port.
  std::uint64_t pollCall_ = 0;
  std::uint8_t pollValue_ = 0;

  // --- HandlerBatch.cpp ---
  // The shapes of script that the machine runs as straight code, and in batches (ShapeOf tells them):
  //   kOneByte:    make, OUT the byte made to a card, end of interrupt
  //   kWaitedPair: wait for the card's write buffer, OUT a command byte, make, wait, OUT the byte made,
  //                end of interrupt
  enum class ScriptShape : std::uint8_t { kGeneral, kOneByte, kWaitedPair };
  // A foreground poll between the interrupts of a batch: its port, the byte its reads give until `holds`,
  // and the reads it has left.
  struct PollGrid {
    std::uint16_t port;
    std::uint8_t value;
    Time holds;
    std::uint64_t& left;
  };
  ScriptShape ShapeOf(const PortScript& script) const;
  // ShapeOf for the timer's handler, worked out again only for another script or where a device moved.
  ScriptShape ShapeOfHandler(const PortScript& script) {
    if (&script != shapeKnown_.script || bus_.Layout() != shapeKnown_.layout)
      shapeKnown_ = {&script, bus_.Layout(), ShapeOf(script)};
    return shapeKnown_.shape;
  }
  struct KnownShape {
    const PortScript* script = nullptr;
    std::uint64_t layout = 0;
    ScriptShape shape = ScriptShape::kGeneral;
  };
  KnownShape shapeKnown_;
  // The timer's interrupt with a script for its handler: taken now (ScriptInterrupt), or for the terminal
  // count `at`, entered at `entry`, with the next other event at `other` (TimerInterruptScript).
  void ScriptInterrupt(const PortScript& script, ScriptShape shape);
  void TimerInterruptScript(Time entry, Time at, Time other, const PortScript& script, ScriptShape shape);
  // A handler's script inside the timer loops (interrupt flag clear, in a handler).
  void RunHandlerScript(const PortScript& script, ScriptShape shape);
  // AdvanceTo's interrupts while nothing but the timer falls due before `t` and its handler is a script;
  // the same for a polling loop of the foreground, which gives the reads it has left.
  void RunTimerScript(Time t);
  std::uint64_t PollTimerScript(std::uint16_t port, std::uint8_t mask, bool set, std::uint64_t left,
                                PortDevice* device);
  // Many interrupts at once, planned ahead; how many (0 where the first is not certain).
  std::size_t RunBatch(const PortScript& script, ScriptShape shape, Time limit, const PollGrid* grid);
  template <bool waits, bool polling>
  std::size_t Batch(const PortScript& script, Time limit, const PollGrid* grid);
  void MakeBatchBytes(const PortScript& script, const Time* makeAt, std::size_t count, std::uint8_t* made);
  template <bool waits, bool polling>
  void DigestBatch(const PortScript& script, const WriteBuffer& buffer, const BatchTimes& times,
                   const std::uint8_t* made, std::size_t count, Time start, const PollGrid* grid);
  // The program's work between a script's accesses; the check mode watches that it calls the machine
  // for nothing but the clock.
  std::uint8_t Make(const PortScript& script) { return config_.digest ? MakeWatched(script) : script.make(); }
  std::size_t MakeMany(const PortScript& script, std::uint8_t* out, std::size_t count) {
    return config_.digest ? MakeManyWatched(script, out, count) : script.makeMany(out, count);
  }
  std::uint8_t MakeWatched(const PortScript& script);
  std::size_t MakeManyWatched(const PortScript& script, std::uint8_t* out, std::size_t count);
  [[noreturn]] void MachineCallInMake();
  // A write's bus cycle at `t`, the events it makes due, and the digest's record of it.
  void WriteCycle(Time& t, std::uint16_t port, std::uint8_t value) {
    t += kBusCycleNs;
    if (t >= nextEvent_) {
      now_ = t;
      RunEvents();
    }
    if (config_.digest) digest_.Write(t, port, value, false);
  }
  // A script's wait for a card's write buffer as it stands, from time `t` on.
  void WaitForBuffer(const WriteBuffer& buffer, const PortOp& wait, Time& t);
  bool WaitReads(const WriteBuffer& buffer, std::uint16_t port, std::uint32_t maxReads, Time& t);
  bool making_ = false;  // in a script's make, in the check mode
  HandlerCounts handlerCounts_;

  // --- Bios.cpp ---
  void BiosTimerTick();
  void Int10(Registers& r);
  void Int1A(Registers& r);

  // --- Dos.cpp ---
  void Int21(Registers& r);
  void ConsumeMidnight();
  std::int64_t dosDays_ = 0;  // DOS date (the time of day is the BIOS tick count)

  // --- Runtime.cpp ---
  static constexpr int kTextCells = 80 * 25;
  // Fills `cells` character cells of the text screen from the top with blanks in `attribute`.
  void ClearText(int cells, std::uint8_t attribute);
  void PutChar(char c);
  void Scroll();
  // Runs the exit procedures, last registered first.
  void RunExitChain();
  [[noreturn]] void Stop(std::string reason);
  int cursorRow_ = 0, cursorColumn_ = 0;
  std::uint8_t textAttribute_ = 0x07;
  std::uint32_t randSeed_ = 0;
  std::vector<void (*)()> exitProcs_;
  bool running_ = false;
};

}  // namespace zub
