// The live front end: its window-free parts alone, and whole runs through SDL's dummy display with the
// sound written to a file by SDL's disk driver, so no screen or speaker is needed.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "host/live/Live.h"
#include "host/live/LiveParts.h"
#include "host/live/Sdl.h"
#include "machine/Binding.h"
#include "machine/Services.h"

using zub::AudioRing;
using zub::ClockPacer;
using zub::kNsPerMs;
using zub::PixelRect;
using zub::Prescale;

TEST(AudioRing, CarriesFramesInOrderAcrossTheWrapAndFillsShortfallsWithSilence) {
  // The capacity counts stereo frames, not samples: four frames are eight interleaved values, left
  // before right, so the six values pushed next are three frames.
  AudioRing ring(4);
  const std::int16_t in[] = {1, -1, 2, -2, 3, -3};
  EXPECT_EQ(ring.Push(in, 3), 3u);
  std::int16_t out[10];
  ring.Pop(out, 2);
  EXPECT_EQ(std::vector<std::int16_t>(out, out + 4), (std::vector<std::int16_t>{1, -1, 2, -2}));
  // Three frames went in and two came out, so one is still queued and these three fill the ring
  // exactly.
  EXPECT_EQ(ring.Push(in, 3), 3u);  // runs over the end of the storage
  EXPECT_EQ(ring.Push(in, 3), 0u);  // full: nothing is overwritten
  EXPECT_EQ(ring.QueuedFrames(), 4u);
  // One frame more than is queued: four come out in order, the fifth is written as zeros, and the
  // pop counts as an underrun.
  ring.Pop(out, 5);
  EXPECT_EQ(std::vector<std::int16_t>(out, out + 10), (std::vector<std::int16_t>{3, -3, 1, -1, 2, -2, 3, -3, 0, 0}));
  EXPECT_EQ(ring.Underruns(), 1u);
  EXPECT_EQ(ring.QueuedFrames(), 0u);
}

// An empty ring counts as an underrun only between the first Push and Finish. Before and after
// that, silence is expected and the counter must not move.
TEST(AudioRing, RunningDryIsAnUnderrunOnlyWhileTheStreamRuns) {
  AudioRing ring(8);
  std::int16_t out[4];
  ring.Pop(out, 2);  // the device starts before the machine has said anything
  EXPECT_EQ(ring.Underruns(), 0u);
  const std::int16_t in[] = {5, 5};
  ring.Push(in, 1);
  // One frame is queued and two are asked for while the stream runs, so this shortfall counts.
  ring.Pop(out, 2);
  EXPECT_EQ(ring.Underruns(), 1u);
  ring.Finish();  // the tail after the program's end
  ring.Pop(out, 2);
  EXPECT_EQ(ring.Underruns(), 1u);
}

// WaitFor takes the virtual time and then the real time, and returns how long the caller still has
// to wait. The first call ties the two clocks together, and later due times are measured from that
// pair.
TEST(ClockPacer, WaitsUntilVirtualTimeIsDueAndPicksUpAfterALongStall) {
  ClockPacer pacer;
  constexpr zub::Time ms = kNsPerMs;
  EXPECT_EQ(pacer.WaitFor(1000 * ms, 50 * ms), 0);  // the first frame sets the base
  // Virtual time is 14 ms past the base, so the frame is due at real 50 + 14 = 64 ms; at 51 ms, 13
  // ms remain.
  EXPECT_EQ(pacer.WaitFor(1014 * ms, 51 * ms), 13 * ms);
  EXPECT_EQ(pacer.WaitFor(1014 * ms, 70 * ms), 0);
  // Due at 64 ms and seen at 70 ms: a small delay is kept as lag, so the base stays and the
  // following frames can catch up.
  EXPECT_EQ(pacer.LagAt(1014 * ms, 70 * ms), 6 * ms);
  // Stopped for 400 ms: rather than run 28 frames at once, go on at the pace from here.
  EXPECT_EQ(pacer.WaitFor(1028 * ms, 500 * ms), 0);
  // By the old base this frame was due at 78 ms, 422 ms ago. The base moved to the pair (1028,
  // 500), which leaves no lag.
  EXPECT_EQ(pacer.LagAt(1028 * ms, 500 * ms), 0);
  // Measured from the new base: 14 ms of virtual time after real 500 ms gives a due time of 514
  // ms.
  EXPECT_EQ(pacer.WaitFor(1042 * ms, 500 * ms), 14 * ms);
}

TEST(PictureFit, WholeMultiplesOf320By240CentredElseTheLargest4By3) {
  EXPECT_EQ(zub::FitPicture(640, 480), (PixelRect{0, 0, 640, 480}));
  // The smaller of 1000 / 320 = 3 and 1000 / 240 = 4 decides, giving 960 x 720; the 40 and 280
  // pixels left over are split evenly into margins of 20 and 140.
  EXPECT_EQ(zub::FitPicture(1000, 1000), (PixelRect{20, 140, 960, 720}));
  EXPECT_EQ(zub::FitPicture(1920, 1080), (PixelRect{320, 60, 1280, 960}));
  // Too narrow for even one 320 x 240, so the width decides: 300 * 3 / 4 = 225 rows, and the odd
  // remainder of 75 gives a top margin of 37.
  EXPECT_EQ(zub::FitPicture(300, 300), (PixelRect{0, 37, 300, 225}));
  // Here the height decides: 200 * 4 / 3 is cut to 266 columns, with (400 - 266) / 2 = 67 on the
  // left.
  EXPECT_EQ(zub::FitPicture(400, 200), (PixelRect{67, 0, 266, 200}));
}

TEST(PictureFit, PrescaleReachesTheTargetOnEachAxisAndNeverShrinks) {
  // Each axis is rounded up by itself: 960 / 320 is exactly 3, while 720 / 200 = 3.6 needs 4.
  EXPECT_EQ(zub::PrescaleFor(320, 200, 960, 720), (Prescale{3, 4}));
  EXPECT_EQ(zub::PrescaleFor(720, 400, 960, 720), (Prescale{2, 2}));
  EXPECT_EQ(zub::PrescaleFor(320, 200, 1600, 1200), (Prescale{5, 6}));
  // Both axes would shrink, and the factor stops at 1 instead of reaching 0.
  EXPECT_EQ(zub::PrescaleFor(720, 400, 320, 240), (Prescale{1, 1}));
}

namespace {

// Grey levels in, one channel of the packed result out.
std::vector<int> ScaleGreys(const std::vector<std::uint8_t>& greys, int w, int h, int outW, int outH) {
  // All three channels get the same grey, so the low byte read back below stands for the whole
  // pixel whichever colour is packed there.
  std::vector<std::uint8_t> rgb;
  for (std::uint8_t g : greys) rgb.insert(rgb.end(), {g, g, g});
  std::vector<std::uint32_t> out(static_cast<std::size_t>(outW * outH));
  zub::SharpScaler scaler;
  scaler.Scale(rgb.data(), w, h, out.data(), outW, outH, outW, {});
  std::vector<int> levels;
  for (std::uint32_t p : out) levels.push_back(static_cast<int>(p & 0xFF));
  return levels;
}

}  // namespace

TEST(SharpScaler, WholeMultiplesRepeatPixelsAndEdgesBetweenThemBlendOnce) {
  EXPECT_EQ(ScaleGreys({10, 200, 30, 40}, 2, 2, 4, 4),
            (std::vector<int>{10, 10, 200, 200, 10, 10, 200, 200, 30, 30, 40, 40, 30, 30, 40, 40}));
  // Two pixels over five: the middle one straddles the edge, half and half.
  EXPECT_EQ(ScaleGreys({0, 255}, 2, 1, 5, 1), (std::vector<int>{0, 0, 127, 255, 255}));
  // The same split down the other axis: each source row covers 2.5 output rows, and the mean 127.5
  // is cut to 127.
  EXPECT_EQ(ScaleGreys({0, 255}, 1, 2, 1, 5), (std::vector<int>{0, 0, 127, 255, 255}));
  // Shrinking averages what falls under each output pixel.
  EXPECT_EQ(ScaleGreys({0, 0, 255, 255}, 4, 1, 2, 1), (std::vector<int>{0, 255}));
  EXPECT_EQ(ScaleGreys({0, 90, 180}, 3, 1, 1, 1), (std::vector<int>{90}));
}

TEST(SharpScaler, ModeThirteenAt3To4KeepsColumnsExactAndBlendsAtMostOneRowPerEdge) {
  constexpr int w = 320, h = 200, outW = 960, outH = 720;
  std::vector<std::uint8_t> rgb(w * h * 3);
  // Repeatable noise from a multiplicative hash: neighbouring pixels differ, so a row copied from
  // the wrong place would hardly pass as a match.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  std::vector<std::uint32_t> out(outW * outH);
  zub::SharpScaler scaler;
  scaler.Scale(rgb.data(), w, h, out.data(), outW, outH, outW, {});
  // Packs a source pixel as the scaler does with its default packing: opaque alpha on top, then
  // red, green and blue.
  auto source = [&](int x, int y) {
    const std::uint8_t* p = &rgb[(y * w + x) * 3];
    return 0xFF000000u | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  };
  int copied = 0, blended = 0;
  for (int y = 0; y < outH; ++y) {
    // A source row covers 3.6 output rows. Output row 3 starts in source row 0 but crosses into
    // row 1 at 3.6, so it is blended; row 4 starts at 4 * 200 / 720 = 1 and lies wholly inside row
    // 1, so it is a copy.
    const int from = y * h / outH;  // the source row under this row's top edge
    bool copy = true;
    for (int x = 0; x < outW; ++x) copy = copy && out[y * outW + x] == source(x / 3, from);
    if (copy) {
      ++copied;
    } else {
      ++blended;
    }
  }
  // 200 source rows have 199 edges between them, and each edge can fall inside one output row at
  // most.
  EXPECT_LE(blended, h - 1);
  EXPECT_EQ(copied + blended, outH);
  EXPECT_GE(copied, outH - (h - 1));
}

TEST(SharpScaler, PaletteIndicesGiveThePictureOfTheirColours) {
  constexpr int w = 320, h = 200;
  std::vector<std::uint8_t> indices(w * h), rgb;
  std::uint32_t palette[256];
  std::uint32_t seed = 11;
  // A linear congruential generator; the low bits of such a generator repeat quickly, so the bytes
  // are taken from bit 16 upwards.
  const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  std::uint8_t colours[256][3];
  for (int i = 0; i < 256; ++i) {
    for (auto& c : colours[i]) c = static_cast<std::uint8_t>(next());
    // The palette must be packed like the default packing used for the RGB route, or the two
    // pictures would differ in channel order alone.
    palette[i] = 0xFF000000u | std::uint32_t{colours[i][0]} << 16 | std::uint32_t{colours[i][1]} << 8 | colours[i][2];
  }
  for (auto& i : indices) {
    i = static_cast<std::uint8_t>(next());
    rgb.insert(rgb.end(), colours[i], colours[i] + 3);
  }
  // Whole and fractional enlargements and one reduction: 960 columns are exactly three per pixel,
  // 1000 x 750 is fractional on both axes, and 200 x 150 averages several pixels into one.
  for (const auto& [outW, outH] : {std::pair{960, 720}, {1000, 750}, {640, 480}, {200, 150}}) {
    std::vector<std::uint32_t> fromRgb(outW * outH), fromIndices(outW * outH);
    zub::SharpScaler scaler;
    scaler.Scale(rgb.data(), w, h, fromRgb.data(), outW, outH, outW, {});
    scaler.ScaleIndexed(indices.data(), palette, w, h, fromIndices.data(), outW, outH, outW);
    // Compared as one bool, so a mismatch does not print hundreds of thousands of pixel values.
    EXPECT_TRUE(fromIndices == fromRgb) << outW << "x" << outH;
  }
}

TEST(SharpScaler, PacksChannelsWhereTheWindowWantsThem) {
  const std::uint8_t rgb[] = {0x11, 0x22, 0x33};
  std::uint32_t out[2] = {};
  zub::SharpScaler scaler;
  // The packing gives the shifts of red, green and blue and then the constant alpha bits. Red 0x11
  // at shift 0, green 0x22 at 8 and blue 0x33 at 16 make 0xFF332211.
  scaler.Scale(rgb, 1, 1, out, 2, 1, 2, zub::PixelPacking{0, 8, 16, 0xFF000000});
  EXPECT_EQ(out[0], 0xFF332211u);
  EXPECT_EQ(out[1], 0xFF332211u);
}

TEST(CardPorts, NamesEachCardWithItsPortOrItsAbsence) {
  zub::MachineConfig config;
  EXPECT_EQ(zub::CardPortsLine(config), "Sound Blaster at $220, Gravis Ultrasound at $240, port DAC at $378");
  config.sbPort = 0x1234;
  config.gusPort.reset();
  EXPECT_EQ(zub::CardPortsLine(config), "Sound Blaster at $1234, no Gravis Ultrasound, port DAC at $378");
}

// --- whole runs ---

namespace {

// Sets an environment variable for the length of a scope and then puts back what was there. The
// name is kept as a pointer, so it must outlive the object; the callers pass string literals.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied, because the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      // A variable that was not set before is removed again, since an empty value is not the same
      // as none.
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A steady tone: 1000 on the left, -1000 on the right.
class Tone final : public zub::SoundSource {
 public:
  // Adds to the mix instead of assigning, so that other sources in the same buffer are kept. The
  // position is ignored because the tone is constant.
  void Render(std::int64_t, std::size_t count, float* mix) override {
    for (std::size_t i = 0; i < count; ++i) {
      mix[2 * i] += 1000.0f;
      mix[2 * i + 1] -= 1000.0f;
    }
  }
};

// The process id keeps test processes running side by side from writing to the same file.
std::string TempPath(const char* what) {
  return ::testing::TempDir() + "/zub_live_" + what + "_" + std::to_string(getpid()) + ".raw";
}

bool DummyDisplayAvailable() {
  ScopedEnv video("SDL_VIDEODRIVER", "dummy");
  // LoadSdl has to succeed before any SDL function is called, and the short circuit keeps that
  // order.
  const bool ok = zub::LoadSdl() && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  if (ok) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return ok;
}

// The program entries are plain functions without arguments, so they report to the tests through
// these globals, which RunFor resets before each run.
char typedKey = 0;
bool exitChainRan = false;
bool programRan = false;
void MarkExitChain() { exitChainRan = true; }

void TypeThenInterrupt() {
  programRan = true;
  // Registered before the interrupt is raised, so the chain has an entry to run when the program
  // is ended.
  AddExitProc(MarkExitChain);
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strcpy(e.text.text, "7");
  SDL_PushEvent(&e);
  typedKey = ReadKey();  // nothing scheduled: a live keyboard makes the program wait
  std::raise(SIGINT);
  // The program never returns by itself; the break has to end it from within one of these calls.
  for (;;) Delay(10);
}

void CloseTheWindow() {
  programRan = true;
  AddExitProc(MarkExitChain);
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
  for (;;) Delay(10);
}

void WaitThenSayGoodbye() {
  programRan = true;
  Delay(400);
  WriteLn("THE END");
  // The key that closes the last screen. No machine call follows, so no retrace takes it to the program.
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_SPACE;
  e.key.keysym.scancode = SDL_SCANCODE_SPACE;
  SDL_PushEvent(&e);
}

struct TimedRun {
  zub::RunReport report;
  double realSeconds = 0;
};

// Runs one entry live and times the whole call, including the start and end of the front end, so
// the tests put only lower bounds on the time.
TimedRun RunFor(void (*entry)(), zub::Machine& machine) {
  programRan = exitChainRan = false;
  typedKey = 0;
  const zub::Options options;
  const auto start = std::chrono::steady_clock::now();
  TimedRun run;
  run.report = zub::RunLive(machine, options, entry, nullptr, "zub_tests");
  run.realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The machine belongs to the caller and dies with its scope, so the global binding must not go
  // on pointing to it.
  BindMachine(nullptr);
  return run;
}

}  // namespace

TEST(LiveRun, ATypedKeyReachesAWaitingProgramAndCtrlCOrClosingEndsItThroughItsExitChain) {
  if (!DummyDisplayAvailable()) GTEST_SKIP() << "SDL has no dummy display";
  ScopedEnv video("SDL_VIDEODRIVER", "dummy");
  ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  {
    zub::Machine machine;
    const TimedRun run = RunFor(TypeThenInterrupt, machine);
    EXPECT_EQ(typedKey, '7');
    EXPECT_EQ(run.report.result.exitCode, zub::kExitCodeBreak);
    // The run ended through the program's own exit, not by the machine being stopped from outside.
    EXPECT_FALSE(run.report.result.stopped);
    EXPECT_TRUE(exitChainRan);
  }
  {
    zub::Machine machine;
    const TimedRun run = RunFor(CloseTheWindow, machine);
    EXPECT_EQ(run.report.result.exitCode, zub::kExitCodeBreak);
    EXPECT_TRUE(exitChainRan);
  }
}

TEST(LiveRun, TheSoundDevicePacesTheRunAndHearsTheMachine) {
  if (!DummyDisplayAvailable()) GTEST_SKIP() << "SDL has no dummy display";
  const std::string wave = TempPath("sound");
  ScopedEnv video("SDL_VIDEODRIVER", "dummy");
  ScopedEnv audio("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", wave);
  zub::Machine machine;
  Tone tone;
  machine.Audio().AddSource(&tone);
  // The front end prints the last text screen when the run ends, so the capture has to start
  // before it.
  testing::internal::CaptureStdout();
  const TimedRun run = RunFor(WaitThenSayGoodbye, machine);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(run.report.error.empty()) << run.report.error;
  EXPECT_EQ(run.report.result.exitCode, 0);
  EXPECT_FALSE(run.report.silent);
  // 400 ms of virtual time cannot pass in much less real time than the audio queued ahead of it.
  EXPECT_GT(run.realSeconds, 0.3);
  EXPECT_NE(printed.find("THE END"), std::string::npos);  // the last text screen, on standard output

  std::ifstream in(wave, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::size_t toneFrames = 0;
  // A frame is four bytes, two 16-bit samples; the bound leaves out an incomplete frame at the
  // end.
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::int16_t frame[2];
    std::memcpy(frame, &bytes[i], 4);
    // The exact values must arrive: silence, or a tone changed on its way through mixing and
    // conversion, does not count.
    if (frame[0] == 1000 && frame[1] == -1000) ++toneFrames;
  }
  std::remove(wave.c_str());
  // 400 ms at 48 kHz are 19200 frames, and more than 14400 of them are required.
  EXPECT_GT(toneFrames, 48'000u * 3 / 10);  // most of the 400 ms reached the device
}

TEST(LiveRun, WithoutASoundDeviceTheClockPacesASilentRun) {
  if (!DummyDisplayAvailable()) GTEST_SKIP() << "SDL has no dummy display";
  ScopedEnv video("SDL_VIDEODRIVER", "dummy");
  ScopedEnv audio("SDL_AUDIODRIVER", "no-such-driver");
  zub::Machine machine;
  testing::internal::CaptureStdout();
  const TimedRun run = RunFor(WaitThenSayGoodbye, machine);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(run.report.silent);
  EXPECT_EQ(run.report.result.exitCode, 0);
  // No queued sound lets the program run ahead here, so the bound is closer to the full 400 ms
  // than with a device.
  EXPECT_GT(run.realSeconds, 0.35);
}

TEST(LiveRun, WithoutADisplayTheProgramDoesNotStartAndTheErrorPointsToHeadless) {
  ScopedEnv video("SDL_VIDEODRIVER", "no-such-driver");
  zub::Machine machine;
  const TimedRun run = RunFor(WaitThenSayGoodbye, machine);
  // RunFor cleared this flag, so false shows that the entry was never called.
  EXPECT_FALSE(programRan);
  EXPECT_EQ(run.report.result.exitCode, 1);
  EXPECT_NE(run.report.error.find("no display available (SDL: "), std::string::npos);
  EXPECT_NE(run.report.error.find("use --headless"), std::string::npos);
}
