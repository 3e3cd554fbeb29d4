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
extern Machine* boundMachine;
}
void BindMachine(zub::Machine* machine);
inline zub::Machine& CurrentMachine() { return *zub::boundMachine; }

// Ports.
inline std::uint8_t PortIn(std::uint16_t port) { return CurrentMachine().In(port); }
inline void PortOut(std::uint16_t port, std::uint8_t value) { CurrentMachine().Out(port, value); }
inline void PortOutWord(std::uint16_t port, std::uint16_t value) { CurrentMachine().OutWord(port, value); }

// The interrupt flag (CLI, STI, PUSHF/CLI ... POPF).
inline void DisableInterrupts() { CurrentMachine().SetInterruptFlag(false); }
inline void EnableInterrupts() { CurrentMachine().SetInterruptFlag(true); }
inline bool SaveInterruptsAndDisable() {
  const bool was = CurrentMachine().InterruptFlag();
  CurrentMachine().SetInterruptFlag(false);
  return was;
}
inline void RestoreInterrupts(bool was) { CurrentMachine().SetInterruptFlag(was); }

// Software interrupts with a register record: INT 10h, 1Ah, 21h.
inline void Intr(std::uint8_t number, Registers& r) { CurrentMachine().Interrupt(number, r); }
// The far address of one of the program's interrupt handlers.
inline FarPtr HandlerAddress(void (*handler)()) { return CurrentMachine().ProgramHandler(handler); }
// Interrupt vectors through DOS (functions 35h and 25h).
FarPtr GetIntVec(std::uint8_t number);
void SetIntVec(std::uint8_t number, FarPtr handler);

// Memory: a block is designated by its segment; its bytes start at offset 0 of it.
inline std::uint8_t* SegmentPtr(std::uint16_t segment) { return CurrentMachine().Mem().Segment(segment); }
inline std::uint16_t GetBlock(std::uint32_t bytes) { return CurrentMachine().Allocate(bytes); }
inline void FreeBlock(std::uint16_t segment, std::uint32_t bytes) { CurrentMachine().Free(segment, bytes); }
inline std::uint32_t MaxAvail() { return CurrentMachine().LargestFree(); }

// Files on the virtual drive, opened for reading with a record size of one byte.
inline bool TryOpenFile(FileRec& f, std::string_view name) { return CurrentMachine().TryOpen(f, name); }
inline void OpenFile(FileRec& f, std::string_view name) { CurrentMachine().Open(f, name); }
inline std::uint32_t FileSize(FileRec& f) { return CurrentMachine().Size(f); }
inline void FileSeek(FileRec& f, std::uint32_t position) { CurrentMachine().Seek(f, position); }
inline void FileRead(FileRec& f, void* destination, std::uint16_t count) { CurrentMachine().Read(f, destination, count); }
inline void CloseFile(FileRec& f) { CurrentMachine().Close(f); }

// Console and keyboard.
inline void ClrScr() { CurrentMachine().ClearScreen(); }
inline void Write(std::string_view text) { CurrentMachine().Write(text); }
inline void WriteLn(std::string_view text = {}) { CurrentMachine().WriteLine(text); }
inline char ReadKey() { return static_cast<char>(CurrentMachine().ReadKey()); }
inline bool KeyPressed() { return CurrentMachine().KeyPressed(); }

// Numbers: the runtime's generator, and rounding to nearest with exact halves to even.
inline std::uint16_t Random(std::uint16_t n) { return CurrentMachine().Random(n); }
inline std::int32_t Round(double v) { return static_cast<std::int32_t>(std::nearbyint(v)); }

// Time.
inline void Delay(std::uint16_t ms) { CurrentMachine().Delay(ms); }
// The virtual clock: nanoseconds since power-on.
inline zub::Time VirtualTime() { return CurrentMachine().Now(); }

// Ending.
inline void AddExitProc(void (*procedure)()) { CurrentMachine().AddExitProc(procedure); }
[[noreturn]] inline void Halt(int exitCode) { CurrentMachine().Halt(exitCode); }
[[noreturn]] inline void RunError(int code, std::string_view detail = {}) { CurrentMachine().RunError(code, detail); }
