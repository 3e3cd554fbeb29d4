// The spine headless without writing frames: virtual seconds per wall second of the intro's first
// scenes, with whatever the player and the scenes do in this build.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "intro/Intro.h"
#include "machine/Binding.h"
#include "machine/Machine.h"
#include "machine/Services.h"

namespace {

std::vector<std::uint8_t> ProgramFile() {
  std::ifstream in(ZUB_PROGRAM_FILE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_SpineHeadless(benchmark::State& state) {
  const std::vector<std::uint8_t> program = ProgramFile();
  const zub::Time span = static_cast<zub::Time>(state.range(0)) * zub::kNsPerSecond;
  double virtualSeconds = 0;
  for (auto _ : state) {
    zub::MachineConfig config;
    config.programFile = program;
    zub::Machine machine(config);
    machine.Keys().Type('1');
    machine.Keys().Type('2');
    machine.SetStopTime(span);
    BindMachine(&machine);
    IntroReset();
    machine.Run(ZubMain);
    virtualSeconds += static_cast<double>(machine.Now()) / zub::kNsPerSecond;
  }
  state.counters["virtual_s_per_wall_s"] = benchmark::Counter(virtualSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpineHeadless)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
