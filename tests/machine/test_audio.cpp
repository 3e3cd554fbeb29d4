// The audio path: the analog output stage on its own, then the machine's mix of all three cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <numbers>
#include <utility>
#include <vector>

#include "machine/Audio.h"
#include "machine/Clones.h"
#include "machine/Machine.h"
#include "tests/CardPorts.h"
#include "tests/TestMachine.h"

namespace {

using zub::AnalogLowPass;
using zub::Machine;
using zub::Time;

constexpr double kOmega = 2 * std::numbers::pi * 1000;  // a first-order low-pass at 1 kHz

TEST(AudioOutputStage, HeldLevelFollowsTheAnalogStepResponseFromTheExactMoment) {
  // A step up at 10 1/3 frames in, and one down long after the first has settled: each frame shows
  // 1 - e^(-w t) of each step, t measured from that step, whether rendered in one go, frame by frame or
  // in pieces of 7.
  const AnalogLowPass filter({{1000, 0}});
  zub::LevelOutput whole(filter), frames(filter), pieces(filter);
  const Time up = 215'000, down = 8'010'417;
  for (zub::LevelOutput* o : {&whole, &frames, &pieces}) {
    o->Set(up, 1000.0f);
    o->Set(down, 400.0f);
    o->Handover();
    o->Take();
  }
  constexpr std::size_t kFrames = 600;
  std::vector<float> a(2 * kFrames, 0.0f), b(2 * kFrames, 0.0f), c(2 * kFrames, 0.0f);
  whole.Render(0, kFrames, a.data());
  for (std::size_t i = 0; i < kFrames; ++i) frames.Render(static_cast<std::int64_t>(i), 1, &b[2 * i]);
  for (std::size_t i = 0; i < kFrames; i += 7)
    pieces.Render(static_cast<std::int64_t>(i), std::min<std::size_t>(7, kFrames - i), &c[2 * i]);
  auto rise = [](double t) { return t < 0 ? 0.0 : 1 - std::exp(-kOmega * t); };
  for (std::size_t n = 0; n < kFrames; ++n) {
    const double t = static_cast<double>(n) / 48000;
    const double expected = 1000 * rise(t - up * 1e-9) - 600 * rise(t - down * 1e-9);
    ASSERT_NEAR(a[2 * n], expected, 1e-3) << n;
    ASSERT_EQ(a[2 * n + 1], a[2 * n]);
    ASSERT_EQ(b[2 * n], a[2 * n]) << n;
    ASSERT_EQ(c[2 * n], a[2 * n]) << n;
  }
  // Settled between the steps, the output is the level held, exactly.
  EXPECT_EQ(a[2 * 380], 1000.0f);
}

TEST(AudioOutputStage, AHeldLevelSetForAFrameRenderedAlreadyComesInAtTheFirstFrameNotRendered) {
  // Frames 0 to 9 rendered before a step is set at 9.5 frames (it shows from then on) or at 5 frames (it
  // shows as if it had come one frame before frame 10: no more of it is made up than one frame).
  const AnalogLowPass filter({{1000, 0}});
  auto rise = [](double t) { return t < 0 ? 0.0 : 1 - std::exp(-kOmega * t); };
  for (const auto& [at, from] : {std::pair<Time, double>{197'917, 197'917e-9}, {104'167, 9.0 / 48000}}) {
    zub::LevelOutput o(filter);
    std::vector<float> mix(2 * 60, 0.0f);
    o.Handover();
    o.Take();
    o.Render(0, 10, mix.data());
    o.Set(at, 1000.0f);
    o.Handover();
    o.Take();
    o.Render(10, 50, &mix[2 * 10]);
    for (std::size_t n = 0; n < 60; ++n) {
      const double expected = n < 10 ? 0 : 1000 * rise(static_cast<double>(n) / 48000 - from);
      ASSERT_NEAR(mix[2 * n], expected, 1e-3) << at << " " << n;
    }
  }
}

TEST(AudioOutputStage, HeldStreamKeepsItsSampleTimesAcrossARateChange) {
  // Silent samples at 44 100 Hz, then 19 293.75 Hz, and a step (left up, right down) that shows at its
  // exact time: once with the step after the rate change (150 samples in), once with the step before it
  // (101 samples in) and the rate changing 51 samples later, while the filter is moving.
  const AnalogLowPass filter({{1000, 0}});
  const std::int64_t fast = 14 * 5'000'000, slow = 32 * 5'000'000;  // stream ticks per sample
  struct Case {
    std::size_t silentFast, loudFast, silentSlow;
  };
  for (const Case& k : {Case{100, 0, 50}, Case{101, 51, 0}}) {
    zub::StreamOutput out(filter, fast);
    std::vector<float> silence(2 * 400, 0.0f), block(2 * 400);
    for (std::size_t i = 0; i < 400; ++i) {
      block[2 * i] = 1000.0f;
      block[2 * i + 1] = -500.0f;
    }
    out.Push(silence.data(), k.silentFast);
    out.Push(block.data(), k.loudFast);
    out.SetPeriod(slow);
    out.Push(silence.data(), k.silentSlow);
    out.Push(block.data(), 400);
    out.Handover();
    out.Take();
    const std::int64_t step =
        static_cast<std::int64_t>(k.silentFast) * fast + static_cast<std::int64_t>(k.silentSlow) * slow;
    std::vector<float> mix(2 * 1000, 0.0f);
    for (std::size_t i = 0; i < 1000; i += 125) out.Render(static_cast<std::int64_t>(i), 125, &mix[2 * i]);
    for (std::size_t n = 0; n < 1000; ++n) {
      const double t = static_cast<double>(static_cast<std::int64_t>(n) * zub::kStreamTicksPerFrame - step) /
                       static_cast<double>(zub::kStreamTicksPerSecond);
      const double rise = t < 0 ? 0.0 : 1 - std::exp(-kOmega * t);
      ASSERT_NEAR(mix[2 * n], 1000 * rise, 0.01) << k.silentFast << " " << n;
      ASSERT_NEAR(mix[2 * n + 1], -500 * rise, 0.01) << k.silentFast << " " << n;
    }
  }
}

using Capture = AudioCapture;

constexpr std::uint16_t kSb = 0x220, kGus = 0x240, kDac = 0x378;

void ResetDsp(Machine& m) {
  cards::MachineDsp(m, kSb).Pulse();
  ASSERT_EQ(m.In(kSb + 0x0A), 0xAA);
}
void Dsp(Machine& m, std::uint8_t b) { cards::MachineDsp(m, kSb).Write(b); }
void GusByte(Machine& m, std::uint8_t reg, std::uint8_t v) { cards::MachineGf1(m, kGus).Byte(reg, v); }
void GusWord(Machine& m, std::uint8_t reg, std::uint16_t v) { cards::MachineGf1(m, kGus).Word(reg, v); }

// All three cards at once: the Sound Blaster and the DAC written at the timer rate, two GF1 voices
// looping with their volume changed every tick and the voice count changed once. `extra` asks for the
// audio at odd moments in between; `worker` has it rendered on the mixer's worker thread.
std::vector<std::int16_t> PlayAllCards(bool extra, bool worker = false) {
  Machine m;
  Capture cap(m);
  if (worker) m.Audio().StartWorker(true);
  ResetDsp(m);
  Dsp(m, 0xD1);
  GusByte(m, 0x4C, 0);
  GusByte(m, 0x4C, 3);
  for (int i = 0; i < 300; ++i) {
    GusWord(m, 0x43, static_cast<std::uint16_t>(16 + i));
    GusByte(m, 0x44, 0);
    m.Out(kGus + cards::kGusDram, static_cast<std::uint8_t>(std::lround(90 * std::sin(i * 2 * std::numbers::pi / 60))));
  }
  for (int v = 0; v < 2; ++v) {
    m.Out(kGus + cards::kGusVoiceSelect, static_cast<std::uint8_t>(v));
    GusWord(m, 0x01, static_cast<std::uint16_t>(700 + 555 * v));
    GusByte(m, 0x0C, static_cast<std::uint8_t>(4 + 8 * v));
    GusWord(m, 0x02, 0);
    GusWord(m, 0x03, 16 << 9);
    GusWord(m, 0x04, 315 >> 7);
    GusWord(m, 0x05, static_cast<std::uint16_t>(315 << 9));
    GusWord(m, 0x09, 0xE800);
    GusByte(m, 0x00, 0x08);
  }
  const Time start = m.Now();
  const double intervalNs = 54 * 1e9 / 1'193'182.0;
  for (int k = 0; k < 6'000; ++k) {
    m.AdvanceTo(start + static_cast<Time>(k * intervalNs));
    Dsp(m, 0x10);
    Dsp(m, static_cast<std::uint8_t>(128 + 100 * std::sin(k * 0.05)));
    if (k % 3 == 0) m.Out(kDac, static_cast<std::uint8_t>(k % 2 ? 0x30 : 0xD0));
    if (k % 440 == 0) {
      m.Out(kGus + cards::kGusVoiceSelect, static_cast<std::uint8_t>(k / 440 % 2));
      GusWord(m, 0x09, static_cast<std::uint16_t>(0xD000 + (k / 440) * 0x300));
    }
    if (k == 3'000) GusByte(m, 0x0E, 19);
    if (extra && k % 37 == 0) m.Audio().RenderUntil(m.Now() - (k % 5) * 1'000);
  }
  m.AdvanceTo(m.Now() + 5 * zub::kNsPerMs);
  return cap.Take();
}

TEST(AudioMixer, RenderingInSmallChunksGivesTheSameStreamAsInFrameSizedOnes) {
  const std::vector<std::int16_t> chunked = PlayAllCards(true), plain = PlayAllCards(false);
  ASSERT_EQ(chunked.size(), plain.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) differ += chunked[i] != plain[i];
  EXPECT_EQ(differ, 0u);
  // Something was playing on both sides.
  int loudest = 0;
  for (std::int16_t v : plain) loudest = std::max(loudest, std::abs(int{v}));
  EXPECT_GT(loudest, 10'000);
}

TEST(AudioMixer, TheWorkerThreadRendersTheSameBitsAsTheMachinesThread) {
  for (const bool extra : {false, true}) {
    const std::vector<std::int16_t> threaded = PlayAllCards(extra, true), plain = PlayAllCards(extra);
    ASSERT_EQ(threaded.size(), plain.size()) << extra;
    EXPECT_TRUE(threaded == plain) << extra;
  }
}

TEST(AudioMixer, TheFiltersForAnyHostGiveTheBitsOfTheHostsOwnCopy) {
  const bool avx2 = UseAvx2();
  const std::vector<std::int16_t> own = PlayAllCards(true);
  UseAvx2() = false;
  const std::vector<std::int16_t> portable = PlayAllCards(true);
  UseAvx2() = avx2;
  ASSERT_EQ(own.size(), portable.size());
  EXPECT_TRUE(own == portable);
}

// A source that costs nothing to render: each frame holds its own number, left and right.
class FrameNumbers final : public zub::SoundSource {
 public:
  void Render(std::int64_t first, std::size_t count, float* mix) override {
    for (std::size_t i = 0; i < count; ++i) {
      mix[2 * i] += static_cast<float>((first + static_cast<std::int64_t>(i)) % 20'000);
      mix[2 * i + 1] -= 1.0f;
    }
  }
};

// Thousands of batches handed to the worker and back, many while the other side sleeps or is about to:
// a wake lost between them would leave both asleep for good (a release store before the notify allowed
// it on x86, rarely: once in some hundred thousand hand-overs). Every frame comes out once, in order.
TEST(AudioMixer, TheWorkerAndTheMachineHandOverManyBatchesWithoutLosingAWake) {
  constexpr int kBatches = 4'000;
  constexpr std::int64_t kFrames = zub::kAudioRateHz / 2;  // the worker's batch
  auto done = std::async(std::launch::async, [] {
    FrameNumbers source;
    zub::AudioMixer mixer;
    mixer.AddSource(&source);
    mixer.StartWorker(true);
    std::vector<std::int16_t> out;
    std::size_t frames = 0, wrong = 0;
    const auto check = [&] {
      out.clear();
      mixer.Drain(out);
      for (std::size_t i = 0; i + 1 < out.size(); i += 2, ++frames)
        wrong += out[i] != static_cast<std::int16_t>(frames % 20'000) || out[i + 1] != -1;
    };
    for (int k = 1; k <= kBatches; ++k) {
      mixer.RenderUntil(static_cast<Time>(k) * kFrames * zub::kNsPerSecond / zub::kAudioRateHz);
      if (k % 7 == 0) check();
      // Now and then a pause, long enough for the worker to finish and fall asleep before the next.
      if (k % 2 == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
      }
    }
    mixer.StopWorker();
    check();
    return wrong + (frames == static_cast<std::size_t>(kBatches * kFrames) ? 0 : 1);
  });
  if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "the worker and the machine's thread both sleep: a wake was lost";
    std::fflush(stdout);
    std::_Exit(1);  // the two threads cannot be ended
  }
  EXPECT_EQ(done.get(), 0u);
}

TEST(AudioMixer, AWorkerStartedLateOrStoppedEarlyLosesAndRepeatsNothing) {
  // Audio asked for before the worker starts, the worker's batches, and what is asked after it stops
  // follow each other in order, whatever the batches' edges.
  const auto play = [](int startAt, int stopAt) {
    Machine m;
    Capture cap(m);
    ResetDsp(m);
    Dsp(m, 0xD1);
    for (int k = 0; k < 400; ++k) {
      if (k == startAt) m.Audio().StartWorker(true);
      if (k == stopAt) m.Audio().StopWorker();
      m.AdvanceTo(m.Now() + 997'000);
      Dsp(m, 0x10);
      Dsp(m, static_cast<std::uint8_t>(k * 37));
      m.Audio().RenderUntil(m.Now());
    }
    return cap.Take();
  };
  const std::vector<std::int16_t> plain = play(-1, -1);
  for (const auto& [start, stop] : {std::pair{0, -1}, {5, 250}, {100, 101}, {399, -1}})
    EXPECT_TRUE(play(start, stop) == plain) << start << " " << stop;
}

TEST(AudioMixer, FramesFollowTheVirtualClock) {
  Machine m;
  Capture cap(m);
  for (const Time t : {Time{1}, Time{20'833}, Time{20'834}, Time{1'000'000'007}, Time{3'000'000'000}}) {
    m.AdvanceTo(t);
    m.Audio().RenderUntil(m.Now());
    EXPECT_EQ(m.Audio().FramesRendered(), zub::TicksAt(m.Now(), zub::kAudioRateHz)) << t;
  }
  EXPECT_EQ(cap.Take().size(), static_cast<std::size_t>(2 * m.Audio().FramesRendered()));
}

TEST(AudioMixer, TwoCardsAtFullScaleClampInsteadOfWrapping) {
  for (const auto& [value, limit] : {std::pair{0xFF, 32767}, {0x00, -32768}}) {
    Machine m;
    Capture cap(m);
    ResetDsp(m);
    Dsp(m, 0xD1);
    Dsp(m, 0x10);
    Dsp(m, static_cast<std::uint8_t>(value));
    m.Out(kDac, static_cast<std::uint8_t>(value));
    m.AdvanceTo(m.Now() + 3 * zub::kNsPerMs);
    const auto& s = cap.Take();
    EXPECT_EQ(s[s.size() - 2], limit) << value;
    EXPECT_EQ(s[s.size() - 1], limit) << value;
  }
}

}  // namespace
