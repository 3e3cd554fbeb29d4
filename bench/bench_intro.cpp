// How fast the intro runs on the host. The decay filter is the heaviest step of a frame of scenes 1 and
// 2, so it is measured alone, in frames per second of host time; the whole intro is measured headless,
// without writing frames, in virtual seconds per wall second, with the share of wall time the filter took.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "intro/Intro.h"
#include "intro/Scenes.h"
#include "machine/Binding.h"
#include "machine/Machine.h"
#include "machine/Services.h"

// The linker sends the program's calls of DecayFilter here (--wrap), and this passes them on, timed.
void RealDecayFilter() asm("__real__Z11DecayFilterv");
void TimedDecayFilter() asm("__wrap__Z11DecayFilterv");

namespace {

using Clock = std::chrono::steady_clock;
Clock::duration filterTime{};
std::uint64_t filterCalls = 0;

}  // namespace

void TimedDecayFilter() {
  const Clock::time_point start = Clock::now();
  RealDecayFilter();
  filterTime += Clock::now() - start;
  ++filterCalls;
}

namespace {

// A trail as the scenes leave it: mostly the settled colour 3, with bright streaks decaying through it.
void FillTrail(std::uint8_t* w) {
  std::uint32_t seed = 12345;
  for (int o = 0; o < 64000; ++o) {
    seed = seed * 134775813u + 1u;
    w[o] = (seed >> 24) < 40 ? static_cast<std::uint8_t>(seed >> 16) : 3;
  }
  std::memset(w + 64000, 0, 65536 - 64000);
}

void BM_DecayFilter(benchmark::State& state) {
  zub::Machine machine;
  BindMachine(&machine);
  IntroReset();
  IntroState.workBuffer = AllocBuffer();
  FillTrail(SegmentPtr(IntroState.workBuffer));
  for (auto _ : state) {
    RealDecayFilter();
    benchmark::DoNotOptimize(SegmentPtr(kScreenSegment)[32000]);
    benchmark::ClobberMemory();
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64000);
  BindMachine(nullptr);
}
BENCHMARK(BM_DecayFilter);

// The baseline for the ratio: the rule pixel by pixel, with offsets taken modulo 65536, a bounds test per
// neighbour and a 256-entry table, the way the filter reads when first written down.
void BM_DecayFilterPixelByPixel(benchmark::State& state) {
  std::vector<std::uint8_t> w(65536), screen(64000);
  FillTrail(w.data());
  std::uint8_t table[256];
  for (int a = 0; a < 256; ++a) table[a] = static_cast<std::uint8_t>(a >= 5 && a <= 127 ? a - 1 : 3);
  auto at = [&w](int o) -> int {
    o &= 0xFFFF;
    return o < 64000 ? w[o] : 0;
  };
  for (auto _ : state) {
    for (int o = 0; o < 64000; ++o) screen[o] = table[(at(o - 1) + at(o + 1) + at(o - 320) + at(o + 320)) >> 2];
    benchmark::DoNotOptimize(screen.data());
    benchmark::ClobberMemory();
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecayFilterPixelByPixel);

std::vector<std::uint8_t> ProgramFile() {
  std::ifstream in(ZUB_PROGRAM_FILE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole intro, Sound Blaster at 0x220, from the dialogue to the credits.
void BM_WholeIntroHeadless(benchmark::State& state) {
  const std::vector<std::uint8_t> program = ProgramFile();
  if (program.empty()) {
    state.SkipWithError("no program file at " ZUB_PROGRAM_FILE);
    return;
  }
  double virtualSeconds = 0, wallSeconds = 0;
  filterTime = {};
  filterCalls = 0;
  for (auto _ : state) {
    zub::MachineConfig config;
    config.programFile = program;
    zub::Machine machine(config);
    machine.Keys().Type('1');
    machine.Keys().Type('2');
    machine.SetStopTime(1000 * zub::kNsPerSecond);
    BindMachine(&machine);
    IntroReset();
    const Clock::time_point start = Clock::now();
    const zub::RunResult result = machine.Run(ZubMain);
    wallSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (result.exitCode != 0) state.SkipWithError("the intro did not end with exit code 0");
    virtualSeconds += static_cast<double>(machine.Now()) / zub::kNsPerSecond;
    BindMachine(nullptr);
  }
  state.counters["virtual_s_per_wall_s"] = virtualSeconds / wallSeconds;
  state.counters["virtual_s_per_run"] = virtualSeconds / static_cast<double>(state.iterations());
  state.counters["filter_share_of_wall"] = std::chrono::duration<double>(filterTime).count() / wallSeconds;
  state.counters["filter_calls_per_run"] = static_cast<double>(filterCalls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WholeIntroHeadless)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
