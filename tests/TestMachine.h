// A fresh virtual PC bound to the program's services for one test.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "machine/Binding.h"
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

// Listens to a machine's audio as a front end does: drains it at every retrace, and the rest on Take().
struct AudioCapture : zub::HostLink {
  explicit AudioCapture(zub::Machine& m) : machine(m) { m.SetHost(this); }
  ~AudioCapture() override { machine.SetHost(nullptr); }
  void Pace(zub::Time) override { machine.Audio().Drain(audio); }
  const std::vector<std::int16_t>& Take() {
    machine.Audio().RenderUntil(machine.Now());
    machine.Audio().Finish();
    machine.Audio().Drain(audio);
    return audio;
  }
  zub::Machine& machine;
  std::vector<std::int16_t> audio;  // interleaved left and right, 48 kHz
};

// Everything a whole run hands to a front end, boiled down to compare runs: a hash of every frame (its
// pixels or text screen, its DAC and its mode) and all the audio.
struct RunRecorder final : AudioCapture {
  using AudioCapture::AudioCapture;
  void OnFrame(const zub::Frame& f) override {
    const bool graphics = f.mode == 0x13;
    frameHashes.push_back(Hash(graphics ? f.pixels : f.text, graphics ? 64000 : 4000) * 31 + Hash(f.dac, 768) + f.mode);
  }
  static std::uint64_t Hash(const void* data, std::size_t bytes) {
    return std::hash<std::string_view>()({static_cast<const char*>(data), bytes});
  }
  std::vector<std::uint64_t> frameHashes;
};
