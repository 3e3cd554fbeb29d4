// A fresh virtual PC bound to the program's services for one test.
#pragma once
#include <memory>

#include "machine/Machine.h"
#include "machine/Services.h"

struct TestMachine {
  explicit TestMachine(zub::MachineConfig config = {}) : machine(std::make_unique<zub::Machine>(std::move(config))) {
    BindMachine(machine.get());
  }
  ~TestMachine() { BindMachine(nullptr); }
  zub::Machine* operator->() { return machine.get(); }
  zub::Machine& operator*() { return *machine; }
  std::unique_ptr<zub::Machine> machine;
};
