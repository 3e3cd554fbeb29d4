// What a virtual second of each card playing costs, reported as virtual seconds per wall second
// (the vsec_per_s counter). Each run drives the card through its ports the way the module player does,
// with the machine's retraces asking for the audio as they come.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "machine/Machine.h"
#include "tests/CardPorts.h"

namespace {

using zub::Machine;
using zub::Time;

constexpr std::uint16_t kSb = 0x220;
constexpr std::uint16_t kGus = 0x240;
constexpr double kPitHz = 1'193'182.0;

void SetRate(benchmark::State& state) {
  state.counters["vsec_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One byte per timer interrupt at the intro's 22 kHz (divisor 54), sent as command 0x10 and its data.
void BM_SoundBlasterDirectOutput(benchmark::State& state) {
  Machine m;
  cards::MachineDsp dsp(m, kSb);
  dsp.Pulse();
  dsp.ReadData();
  dsp.Write(0xD1);
  const double intervalNs = 54 * 1e9 / kPitHz;
  std::array<std::uint8_t, 256> wave;  // a few hundred hertz of sine, worked out beforehand
  for (std::size_t i = 0; i < wave.size(); ++i)
    wave[i] = static_cast<std::uint8_t>(
        std::lround(128 + 90 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 256)));
  std::int64_t k = 0;
  const Time start = m.Now();
  for (auto _ : state) {
    const Time end = m.Now() + zub::kNsPerSecond;
    for (;;) {
      const Time t = start + static_cast<Time>(static_cast<double>(k) * intervalNs);
      if (t >= end) break;
      m.AdvanceTo(t);
      dsp.Write(0x10);
      dsp.Write(wave[static_cast<std::size_t>(k * 5) % wave.size()]);
      ++k;
    }
    m.AdvanceTo(end);
  }
  SetRate(state);
}
BENCHMARK(BM_SoundBlasterDirectOutput)->Unit(benchmark::kMillisecond);

void GusByte(Machine& m, std::uint8_t reg, std::uint8_t value) { cards::MachineGf1(m, kGus).Byte(reg, value); }
void GusWord(Machine& m, std::uint8_t reg, std::uint16_t value) { cards::MachineGf1(m, kGus).Word(reg, value); }
void GusAddress(Machine& m, std::uint8_t reg, std::uint32_t address) {
  cards::MachineGf1(m, kGus).Address(reg, address);
}

// `playing` looping voices of `active` sounding, each tick (50 Hz) writing every playing voice's volume
// as the replay does.
void BM_GusLoopingVoices(benchmark::State& state) {
  const int playing = static_cast<int>(state.range(0));
  const int active = static_cast<int>(state.range(1));
  Machine m;
  GusByte(m, 0x4C, 0);
  GusByte(m, 0x4C, 3);
  GusByte(m, 0x0E, static_cast<std::uint8_t>(active - 1));
  constexpr std::uint32_t kWave = 16, kLength = 4000;
  for (std::uint32_t i = 0; i < kLength; ++i) {
    GusWord(m, 0x43, static_cast<std::uint16_t>(kWave + i));
    GusByte(m, 0x44, 0);
    m.Out(kGus + cards::kGusDram,
          static_cast<std::uint8_t>(std::lround(100 * std::sin(2 * std::numbers::pi * i / 97.0))));
  }
  for (int v = 0; v < playing; ++v) {
    m.Out(kGus + cards::kGusVoiceSelect, static_cast<std::uint8_t>(v));
    GusWord(m, 0x01, static_cast<std::uint16_t>(200 + 37 * v));
    GusByte(m, 0x0C, static_cast<std::uint8_t>(v % 16));
    GusAddress(m, 0x02, kWave + 100);
    GusAddress(m, 0x04, kWave + kLength - 1);
    GusAddress(m, 0x0A, kWave);
    GusWord(m, 0x09, 0xE000);
    GusByte(m, 0x00, 0x08);
  }
  std::int64_t tick = 0;
  for (auto _ : state) {
    for (int t = 0; t < 50; ++t, ++tick) {
      m.AdvanceTo(tick * zub::kNsPerSecond / 50);
      for (int v = 0; v < playing; ++v) {
        m.Out(kGus + cards::kGusVoiceSelect, static_cast<std::uint8_t>(v));
        GusWord(m, 0x09, static_cast<std::uint16_t>(0xD000 + ((tick + v) % 64) * 0x100));
      }
    }
  }
  SetRate(state);
}
BENCHMARK(BM_GusLoopingVoices)->Args({4, 14})->Args({32, 32})->Unit(benchmark::kMillisecond);

// Nothing playing: what the three idle cards add to every run.
void BM_IdleCards(benchmark::State& state) {
  Machine m;
  for (auto _ : state) m.AdvanceTo(m.Now() + zub::kNsPerSecond);
  SetRate(state);
}
BENCHMARK(BM_IdleCards)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
