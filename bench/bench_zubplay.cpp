// zubplay's measure of a module before it plays.
//
// BM_DescribeModules: what `zubplay --info` does for each module of the corpus (Debian's tecnoballz-data,
// else the intro's own song): a fresh machine, PlayerInit, PlayerLoad, the dry run of the song clock and
// the headers; the counter modules_per_s is the rate over the corpus (the goal is 100 or more).
// BM_DryRun: the dry run of one pass alone, on a module already loaded, per module of the corpus.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "machine/Binding.h"
#include "player/Player.h"
#include "zubplay/ZubPlay.h"

namespace {

std::vector<std::vector<std::uint8_t>> Corpus() {
  std::vector<std::vector<std::uint8_t>> files;
  for (const char* dir : {"/usr/share/games/tecnoballz/musics", ZUB_SOURCE_DIR "/../shared/corpus"}) {
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".mod") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!files.empty()) return files;
  }
  std::ifstream in(ZUB_SOURCE_DIR "/data/song.mod", std::ios::binary);
  files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return files;
}

// A fresh machine with the module as ZUB.EXE, bound, and the player's and zubplay's globals reset.
std::unique_ptr<zub::Machine> MachineWith(const std::vector<std::uint8_t>& file) {
  zub::MachineConfig config;
  config.programFile = file;
  auto machine = std::make_unique<zub::Machine>(std::move(config));
  BindMachine(machine.get());
  PlayerReset();
  ZubPlayReset();
  return machine;
}

// Runs zubplay's program for --info on one module; false if it could not be read.
bool Describe(const std::vector<std::uint8_t>& file, std::uint16_t device) {
  auto machine = MachineWith(file);
  ZubPlaySettings = {device, static_cast<std::uint16_t>(device == DeviceUltrasound ? 0x240 : 0x220), 0, 1};
  const bool ok = machine->Run(ZubPlayMain).exitCode == 0;
  BindMachine(nullptr);
  return ok;
}

void BM_DescribeModules(benchmark::State& state) {
  const auto corpus = Corpus();
  const auto device = static_cast<std::uint16_t>(state.range(0));
  double modules = 0;
  for (auto _ : state) {
    for (const auto& file : corpus) modules += Describe(file, device) ? 1 : 0;
  }
  state.counters["modules_per_s"] = benchmark::Counter(modules, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DescribeModules)->Arg(DeviceSoundBlaster)->Arg(DeviceUltrasound)->Unit(benchmark::kMillisecond);

void BM_DryRun(benchmark::State& state) {
  const auto corpus = Corpus();
  double modules = 0, virtualSeconds = 0;
  for (auto _ : state) {
    for (const auto& file : corpus) {
      state.PauseTiming();
      auto machine = MachineWith(file);
      PlayerOptions.moduleSize = static_cast<std::uint32_t>(file.size());
      PlayerOptions.shortFileFails = 1;
      const bool loaded = PlayerInit(DeviceSoundBlaster, 0x220) && PlayerLoad("ZUB.EXE");
      state.ResumeTiming();
      if (loaded) {
        DryRunSongClock();
        ++modules;
        virtualSeconds += ZubPlayInfo.passMs / 1000.0;
      }
      BindMachine(nullptr);
    }
  }
  state.counters["modules_per_s"] = benchmark::Counter(modules, benchmark::Counter::kIsRate);
  state.counters["song_s_per_s"] = benchmark::Counter(virtualSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DryRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
