// How fast the intro's heaviest steps run on the host. The decay filter dominates the cost of a frame of
// scenes 1 and 2, so it is measured alone, in frames per second of host time.
#include <benchmark/benchmark.h>

#include <cstring>

#include "intro/Intro.h"
#include "intro/Scenes.h"
#include "machine/Machine.h"
#include "machine/Services.h"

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
  workBuffer = AllocBuffer();
  FillTrail(SegmentPtr(workBuffer));
  for (auto _ : state) {
    DecayFilter();
    benchmark::DoNotOptimize(SegmentPtr(kScreenSegment)[32000]);
    benchmark::ClobberMemory();
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64000);
  BindMachine(nullptr);
}
BENCHMARK(BM_DecayFilter);

}  // namespace

BENCHMARK_MAIN();
