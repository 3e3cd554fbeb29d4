/*
 * Holds the machine the services act on, which must be bound before the first call, and passes
 * interrupt vectors through INT 21h in ES:BX and DS:DX.
 */
#include "machine/Services.h"

#include "machine/Binding.h"

namespace zub {
Machine* boundMachine = nullptr;
}

void BindMachine(zub::Machine* machine) { zub::boundMachine = machine; }
zub::Machine& CurrentMachine() { return *zub::boundMachine; }

FarPtr GetIntVec(std::uint8_t number) {
  Registers r;
  r.ax = Registers::Pair(0x35, number);
  Intr(0x21, r);
  return {r.bx, r.es};
}

void SetIntVec(std::uint8_t number, FarPtr handler) {
  Registers r;
  r.ax = Registers::Pair(0x25, number);
  r.ds = handler.segment;
  r.dx = handler.offset;
  Intr(0x21, r);
}
