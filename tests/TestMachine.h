// A fresh virtual PC bound to the program's services for one test.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "machine/Machine.h"
#include "machine/Binding.h"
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

// Listens to a machine's audio as a front end does: drains it at every retrace, and the rest on Take().
struct AudioCapture : zub::HostLink {
  explicit AudioCapture(zub::Machine& m) : machine(m) { m.SetHost(this); }
  ~AudioCapture() override { machine.SetHost(nullptr); }
  void Pace(zub::Time) override { machine.Audio().Drain(frames); }
  const std::vector<std::int16_t>& Take() {
    machine.Audio().RenderUntil(machine.Now());
    machine.Audio().Drain(frames);
    return frames;
  }
  zub::Machine& machine;
  std::vector<std::int16_t> frames;
};
