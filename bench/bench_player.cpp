// The module player on the virtual PC.
//
// BM_PlayModule: zubplay's whole run (init, load, start, replay, stop) on a fresh machine, headless and
// without writing anything; the counter virtual_s_per_s is how many virtual seconds one wall second
// plays (the goal is 1000 or more). The module is a real one from Debian's tecnoballz-data when it is
// installed, else the intro's own song.
// BM_OutputInterrupt: one Sound Blaster or DAC output interrupt with four sounding channels (the handler
// with its port accesses and the mixer), without the tick.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "machine/Binding.h"
#include "player/Engine.h"
#include "player/Mixer.h"
#include "player/Player.h"
#include "zubplay/ZubPlay.h"

namespace {

std::vector<std::uint8_t> ModuleFile() {
  for (const char* path : {"/usr/share/games/tecnoballz/musics/tecnoballz.mod", ZUB_SOURCE_DIR "/data/song.mod"}) {
    std::ifstream in(path, std::ios::binary);
    if (in) return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return {};
}

void BM_PlayModule(benchmark::State& state) {
  const std::vector<std::uint8_t> file = ModuleFile();
  const auto device = static_cast<std::uint16_t>(state.range(0));
  constexpr std::uint32_t kPlayMs = 60'000;
  double virtualSeconds = 0;
  for (auto _ : state) {
    zub::MachineConfig config;
    config.programFile = file;
    zub::Machine machine(std::move(config));
    BindMachine(&machine);
    PlayerReset();
    ZubPlayReset();
    ZubPlaySettings = {device, static_cast<std::uint16_t>(device == DeviceDac ? 0x378 : 0x220), kPlayMs};
    const zub::RunResult r = machine.Run(ZubPlayMain);
    if (r.exitCode != 0) state.SkipWithError(ZubPlayResult.error.c_str());
    virtualSeconds += static_cast<double>(machine.Now()) / zub::kNsPerSecond;
    BindMachine(nullptr);
  }
  state.counters["virtual_s_per_s"] = benchmark::Counter(virtualSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayModule)->Arg(DeviceSoundBlaster)->Arg(DeviceDac)->Unit(benchmark::kMillisecond);

void BM_OutputInterrupt(benchmark::State& state) {
  zub::Machine machine;
  BindMachine(&machine);
  PlayerReset();
  const auto device = static_cast<std::uint16_t>(state.range(0));
  PlayerInit(device, device == DeviceDac ? 0x378 : 0x220);
  const std::uint16_t block = GetBlock(60000);
  for (std::uint16_t ch = 0; ch < PlayerState.channelCount; ++ch) {
    ChannelStateType& c = ChannelState[ch];
    c.sampleSegment = block;
    c.endOffset = 60000;
    c.mixVolume = 40;
    c.active = 1;
    c.stepInteger = 0;
    c.stepFraction = static_cast<std::uint16_t>(20000 + 5000 * ch);
  }
  ModuleData.samples[0].loops = 1;
  void (*handler)() = device == DeviceDac ? DacSampleHandler : BlasterSampleHandler;
  DisableInterrupts();  // as inside the interrupt: nothing else runs meanwhile
  for (auto _ : state) {
    PlayerState.tickCountdown = 2;
    handler();
  }
  BindMachine(nullptr);
}
BENCHMARK(BM_OutputInterrupt)->Arg(DeviceSoundBlaster)->Arg(DeviceDac);

}  // namespace

BENCHMARK_MAIN();
