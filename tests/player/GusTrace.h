// What the tests of the Ultrasound share. Gf1Writes reads a port trace as the GF1 sees it: each data write
// to a register, with the voice selected at the time, as "v1 0C=000C" (voice, register, value), so that a
// test compares register sequences as text.
#pragma once
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/Audio.h"
#include "machine/Machine.h"
#include "machine/PortBus.h"
#include "tests/CardPorts.h"

namespace gustest {

inline std::vector<std::string> Gf1Writes(const std::vector<zub::PortAccess>& trace, std::uint16_t base = 0x240) {
  std::vector<std::string> out;
  int voice = 0, reg = 0;
  auto emit = [&](int value) {
    char text[24];
    std::snprintf(text, sizeof text, "v%d %02X=%04X", voice, reg, value);
    out.push_back(text);
  };
  for (const zub::PortAccess& a : trace) {
    if (a.kind == zub::PortAccess::Kind::In) continue;
    const int offset = a.port - base;
    if (offset == cards::kGusVoiceSelect) voice = a.value;
    if (offset == cards::kGusRegisterSelect) reg = a.value;
    if (offset == cards::kGusDataWord && a.kind == zub::PortAccess::Kind::OutWord) emit(a.value);
    if (offset == cards::kGusDataByte) emit(a.value);
  }
  return out;
}

// The writes of one register only.
inline std::vector<std::string> Gf1RegisterWrites(const std::vector<zub::PortAccess>& trace, int reg,
                                                  std::uint16_t base = 0x240) {
  std::vector<std::string> all = Gf1Writes(trace, base), out;
  char key[8];
  std::snprintf(key, sizeof key, " %02X=", reg);
  for (const std::string& w : all)
    if (w.find(key) != std::string::npos) out.push_back(w);
  return out;
}

inline int CountWrites(const std::vector<zub::PortAccess>& trace, std::uint16_t port, int value) {
  int n = 0;
  for (const zub::PortAccess& a : trace)
    if (a.kind == zub::PortAccess::Kind::Out && a.port == port && a.value == value) ++n;
  return n;
}

// Listens to the machine's audio output as a front end would, frame by frame (a machine without a host
// lets its sound go at every retrace), and keeps its level.
struct AudioListener final : zub::HostLink {
  explicit AudioListener(zub::Machine& m) : machine(m) { m.SetHost(this); }
  ~AudioListener() override { machine.SetHost(nullptr); }
  void OnFrame(const zub::Frame&) override { Take(); }
  void Take() {
    machine.Audio().RenderUntil(machine.Now());
    buffer.clear();
    machine.Audio().Drain(buffer);
    for (std::int16_t s : buffer) sum += static_cast<double>(s) * s;
    count += buffer.size();
  }
  double Rms() {
    Take();
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
  }
  zub::Machine& machine;
  std::vector<std::int16_t> buffer;
  double sum = 0;
  std::size_t count = 0;
};

}  // namespace gustest
