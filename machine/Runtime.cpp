// The runtime library's side of the machine: the console on the text screen, files on the virtual
// drive, the heap, the random generator, and the ways a program ends (Halt, RunError, the exit chain).
#include <algorithm>
#include <cctype>

#include "machine/Machine.h"

#include "machine/Audio.h"

namespace zub {

namespace {

// Unwinds the program to Machine::Run: the program ended (exit code) or the front end stopped it.
struct ProgramExit {
  int code;
};
// Thrown by Stop alone. Unlike Halt and RunError, that path leaves the exit procedures unrun, and
// Run reports `stopped` with the reason instead of a program's exit code.
struct RunStopped {
  std::string reason;
};

constexpr std::uint8_t kBlank = ' ';

// Ignores case, as DOS file names do. The casts to unsigned char matter because toupper is
// undefined for negative char values.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

// --- runtime: console ---

void Machine::Scroll() {
  std::uint8_t* text = memory_.Segment(kTextSegment);
  // A row is 80 cells of two bytes, character then attribute, so 160 bytes; 4000 is the end of row
  // 25. The ranges overlap, which a forward copy allows because the destination lies before the
  // source.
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
  // Row 2, column 5 is cell 165: its character goes to byte 330, its attribute to byte 331.
  const int cell = cursorRow_ * 80 + cursorColumn_;
  text[2 * cell] = static_cast<std::uint8_t>(c);
  text[2 * cell + 1] = textAttribute_;
  // The wrap happens as soon as column 79 is filled, not at the next character. A character in the
  // bottom right cell therefore scrolls at once, and a line of exactly 80 characters followed by
  // '\n' leaves an empty row.
  if (++cursorColumn_ == 80) PutChar('\n');
}

void Machine::ClearText(int cells, std::uint8_t attribute) {
  std::uint8_t* text = memory_.Segment(kTextSegment);
  for (int i = 0; i < cells; ++i) {
    text[2 * i] = kBlank;
    text[2 * i + 1] = attribute;
  }
}

void Machine::ClearScreen() {
  Spend(kServiceCallNs);
  ClearText(kTextCells, textAttribute_);
  cursorRow_ = cursorColumn_ = 0;
}

void Machine::Write(std::string_view s) {
  // One charge for the whole string, whatever its length; PutChar itself charges nothing, so
  // WriteLine costs the same as Write.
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
  // Each pass moves the virtual clock and looks again: straight to the next scheduled key if there
  // is one, else in 5 ms steps while the host may still deliver some.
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
  // Cleared before the name is checked, so after a failed open the record counts as closed and
  // later calls on it end in error 103.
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
  // Any position is accepted here; one past the end shows only when Read finds too few bytes.
  f.position = position;
}

void Machine::Read(File& f, void* destination, std::uint16_t count) {
  Spend(kServiceCallNs);
  if (!f.open) RunError(103, f.name);
  // Summed in 64 bits so that a position near 4 GB cannot wrap to a small value and pass the
  // check. A read is all or nothing: one byte too many ends in error 100.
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
  // Segment 0 stands for failure, so requests above 64 KB take the same error path as a full heap.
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
  // Scales the seed to 0..n-1 by taking the high half of the product; n = 0 gives 0. From seed 1
  // the next is 134775814, and with n = 100 the result is 3.
  return static_cast<std::uint16_t>((std::uint64_t{randSeed_} * n) >> 32);
}

void Machine::AddExitProc(void (*procedure)()) { exitProcs_.push_back(procedure); }

void Machine::RunExitChain() {
  // Exit procedures run last-registered first; each is taken off before it runs, so one that ends the
  // program again does not run twice.
  while (!exitProcs_.empty()) {
    void (*p)() = exitProcs_.back();
    exitProcs_.pop_back();
    p();
  }
}

// If an exit procedure calls Halt itself, the nested call runs the rest of the chain and throws
// first, so its exit code is the one Run returns.
void Machine::Halt(int exitCode) {
  RunExitChain();
  throw ProgramExit{exitCode};
}

std::string_view Machine::RunErrorText(int code) {
  switch (code) {
    case 2: return "file not found";
    case 100: return "disk read error";
    case 103: return "file not open";
    case 203: return "heap overflow";
    case 204: return "invalid pointer operation";
    default: return "runtime error";
  }
}

void Machine::RunError(int code, std::string_view detail) {
  // Runs before the mode check and the message, so what exit procedures do to the screen cannot
  // wipe the report.
  RunExitChain();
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

[[noreturn]] void Machine::Stop(std::string reason) { throw RunStopped{std::move(reason)}; }

RunResult Machine::Run(void (*entry)()) {
  RunResult result;
  running_ = true;
  try {
    if (!config_.fpu) {
      WriteLine("Numeric co-processor required");
      throw ProgramExit{255};
    }
    entry();
    // Returning from the entry procedure counts as Halt(0), so the exit chain runs then too.
    Halt(0);
  } catch (const ProgramExit& e) {
    result.exitCode = e.code;
  } catch (const RunStopped& s) {
    result.exitCode = kExitCodeStopped;
    result.stopped = true;
    result.reason = s.reason;
  }
  running_ = false;
  // The exception may have left from inside an interrupt handler, skipping its normal return, so
  // the nesting depth and interrupt flag are put back here.
  handlerDepth_ = 0;
  interruptFlag_ = true;
  audio_->RenderUntil(now_);
  return result;
}

}  // namespace zub
