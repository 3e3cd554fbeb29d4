// The border between the program and the virtual PC: the port, interrupt, memory, file, console, number,
// time and exit services the program calls, as plain procedures. A front end binds the machine that
// answers them before it runs the program.
#pragma once
#include <cmath>
#include <cstdint>
#include <string_view>

#include "machine/Machine.h"

using zub::FarPtr;
using zub::Registers;
using FileRec = zub::Machine::File;

namespace zub {
// The machine the services answer from, set by a front end through BindMachine (machine/Binding.h).
extern Machine* boundMachine;
namespace services {
inline Machine& M() { return *boundMachine; }
}  // namespace services
}  // namespace zub

// Ports.
inline std::uint8_t PortIn(std::uint16_t port) { return zub::services::M().In(port); }
inline void PortOut(std::uint16_t port, std::uint8_t value) { zub::services::M().Out(port, value); }
// Reads `port` until ((value & mask) != 0) == set, at most `maxReads` times (0: no limit), and gives the
// last value read: the loop `do v = PortIn(port); while (...)` in one call, read for read the same.
inline std::uint8_t PortPoll(std::uint16_t port, std::uint8_t mask, bool set, std::uint32_t maxReads = 0) {
  return zub::services::M().Poll(port, mask, set, maxReads);
}
// A handler's fixed sequence of port accesses around its own work, carried out as the calls would be.
inline void PortRunScript(const zub::PortScript& script) { zub::services::M().RunScript(script); }
// OUTs of `count` bytes to one port (REP OUTSB).
inline void PortOutBlock(std::uint16_t port, const std::uint8_t* values, std::size_t count) {
  zub::services::M().OutBlock(port, values, count);
}
// OUTs one after another, each to its own port (OUT DX, AL with DX and AL set between them).
inline void PortOutSequence(const zub::PortWrite* writes, std::size_t count) {
  zub::services::M().OutSequence(writes, count);
}
// The same with 16-bit OUTs among them (OUT DX, AX).
inline void PortOutSequence(const zub::PortWrite16* writes, std::size_t count) {
  zub::services::M().OutSequence(writes, count);
}
inline void PortOutWord(std::uint16_t port, std::uint16_t value) { zub::services::M().OutWord(port, value); }

// The interrupt flag (CLI, STI, PUSHF/CLI ... POPF).
inline void DisableInterrupts() { zub::services::M().SetInterruptFlag(false); }
inline void EnableInterrupts() { zub::services::M().SetInterruptFlag(true); }
inline bool SaveInterruptsAndDisable() {
  const bool was = zub::services::M().InterruptFlag();
  zub::services::M().SetInterruptFlag(false);
  return was;
}
inline void RestoreInterrupts(bool was) { zub::services::M().SetInterruptFlag(was); }

// Software interrupts with a register record: INT 10h, 1Ah, 21h.
inline void Intr(std::uint8_t number, Registers& r) { zub::services::M().Interrupt(number, r); }
// The far address of one of the program's interrupt handlers; `script` where all the handler does is to
// run it (PortRunScript).
inline FarPtr HandlerAddress(void (*handler)(), const zub::PortScript* script = nullptr) {
  return zub::services::M().ProgramHandler(handler, script);
}
// Interrupt vectors through DOS (functions 35h and 25h).
FarPtr GetIntVec(std::uint8_t number);
void SetIntVec(std::uint8_t number, FarPtr handler);

// Memory: a block is designated by its segment; its bytes start at offset 0 of it.
inline std::uint8_t* SegmentPtr(std::uint16_t segment) { return zub::services::M().Mem().Segment(segment); }
inline std::uint16_t GetBlock(std::uint32_t bytes) { return zub::services::M().Allocate(bytes); }
inline void FreeBlock(std::uint16_t segment, std::uint32_t bytes) { zub::services::M().Free(segment, bytes); }
inline std::uint32_t MaxAvail() { return zub::services::M().LargestFree(); }

// Files on the virtual drive, opened for reading with a record size of one byte.
inline bool TryOpenFile(FileRec& f, std::string_view name) { return zub::services::M().TryOpen(f, name); }
inline void OpenFile(FileRec& f, std::string_view name) { zub::services::M().Open(f, name); }
inline std::uint32_t FileSize(FileRec& f) { return zub::services::M().Size(f); }
inline void FileSeek(FileRec& f, std::uint32_t position) { zub::services::M().Seek(f, position); }
inline void FileRead(FileRec& f, void* destination, std::uint16_t count) {
  zub::services::M().Read(f, destination, count);
}
inline void CloseFile(FileRec& f) { zub::services::M().Close(f); }

// Console and keyboard.
inline void ClrScr() { zub::services::M().ClearScreen(); }
inline void Write(std::string_view text) { zub::services::M().Write(text); }
inline void WriteLn(std::string_view text = {}) { zub::services::M().WriteLine(text); }
inline char ReadKey() { return static_cast<char>(zub::services::M().ReadKey()); }
inline bool KeyPressed() { return zub::services::M().KeyPressed(); }

// Numbers: the runtime's generator, and rounding to nearest with exact halves to even.
inline std::uint16_t Random(std::uint16_t n) { return zub::services::M().Random(n); }
inline std::int32_t Round(double v) { return static_cast<std::int32_t>(std::nearbyint(v)); }

// Time: a pause, and the virtual clock (nanoseconds since power-on) read without costing any.
inline void Delay(std::uint16_t ms) { zub::services::M().Delay(ms); }
inline zub::Time VirtualTime() { return zub::services::M().Now(); }
// The VGA's vertical retraces since power-on, read without costing any: the count a handler of the VGA's
// retrace interrupt would keep, so that a program can draw once per frame without polling the status port.
inline std::uint64_t RetraceCount() { return zub::services::M().Frames(); }

// Ending.
inline void AddExitProc(void (*procedure)()) { zub::services::M().AddExitProc(procedure); }
[[noreturn]] inline void Halt(int exitCode) { zub::services::M().Halt(exitCode); }
[[noreturn]] inline void RunError(int code, std::string_view detail = {}) { zub::services::M().RunError(code, detail); }
