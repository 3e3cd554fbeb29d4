// How fast a video of the whole intro is written: the intro with the Sound Blaster to .mp4 at the default
// 1600 x 1200, in seconds of video per wall second, with the share of wall time the writing thread spends
// in the video encoder (sending pictures, taking packets: with the encoder's own threads busy, this is the
// time it waits for them), the share the sound's thread spends in the sound encoder, and the host cores
// the process keeps busy on average.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "font_table.h"
#include "host/capture/Headless.h"
#include "host/capture/Video.h"
#include "intro/Intro.h"

namespace {

using Clock = std::chrono::steady_clock;
std::atomic<std::int64_t> videoEncoderNs{0}, soundEncoderNs{0};

struct Timed {
  explicit Timed(const AVCodecContext* c)
      : total(c->codec_type == AVMEDIA_TYPE_VIDEO ? videoEncoderNs : soundEncoderNs) {}
  ~Timed() { total += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count(); }
  std::atomic<std::int64_t>& total;
  Clock::time_point start = Clock::now();
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// The writer looks FFmpeg's calls up in the global scope, where the benchmark's exported definitions of
// these two come before the library's: they pass the calls on to the library's own, timed.
extern "C" int avcodec_send_frame(AVCodecContext* c, const AVFrame* f) {
  static const auto next = reinterpret_cast<decltype(&avcodec_send_frame)>(dlsym(RTLD_NEXT, "avcodec_send_frame"));
  Timed t(c);
  return next(c, f);
}
extern "C" int avcodec_receive_packet(AVCodecContext* c, AVPacket* p) {
  static const auto next =
      reinterpret_cast<decltype(&avcodec_receive_packet)>(dlsym(RTLD_NEXT, "avcodec_receive_packet"));
  Timed t(c);
  return next(c, p);
}

namespace {

void BM_WholeIntroToMp4(benchmark::State& state) {
  const std::string file = (std::filesystem::temp_directory_path() / "zub-bench-video.mp4").string();
  double videoSeconds = 0, wallSeconds = 0, cpuSeconds = 0, runSeconds = 0;
  videoEncoderNs = 0;
  soundEncoderNs = 0;
  for (auto _ : state) {
    zub::Options options;
    options.programPath = ZUB_PROGRAM_FILE;
    options.video.file = file;
    std::string error;
    zub::ParseKeys("1,2", options.keys, error);
    auto machine = zub::BuildMachine(options, error);
    if (!machine) {
      state.SkipWithError(error.c_str());
      return;
    }
    IntroReset();
    const double cpu = CpuSeconds();
    const Clock::time_point start = Clock::now();
    const zub::RunReport report = zub::RunHeadless(*machine, options, ZubMain, FontTable);
    wallSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    cpuSeconds += CpuSeconds() - cpu;
    if (!report.error.empty() || report.result.exitCode != 0) {
      state.SkipWithError("the video was not written");
      return;
    }
    runSeconds += report.virtualSeconds;
    videoSeconds += report.virtualSeconds + options.video.holdSeconds;
  }
  std::filesystem::remove(file);
  state.counters["video_s_per_wall_s"] = videoSeconds / wallSeconds;
  state.counters["virtual_s_per_wall_s"] = runSeconds / wallSeconds;
  state.counters["encoder_share_of_wall"] = static_cast<double>(videoEncoderNs) / 1e9 / wallSeconds;
  state.counters["sound_encoder_share_of_wall"] = static_cast<double>(soundEncoderNs) / 1e9 / wallSeconds;
  state.counters["busy_cores"] = cpuSeconds / wallSeconds;
  state.counters["host_cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_WholeIntroToMp4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
