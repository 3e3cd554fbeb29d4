// The fast audio models against their plain references (tests/machine/AudioReference.h), bit for bit: the
// held level and the held stream on fixtures made to reach their rare paths (several changes in a frame,
// rest and leaving it, rate changes, silences of both signs, any cut into render calls), and the DAC and
// the Ultrasound on corpus modules as zubplay plays them, the machine's whole fast path against a
// reference fed with the port accesses of a run traced one by one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "machine/Clones.h"
#include "machine/SoundBlaster.h"
#include "tests/TestMachine.h"
#include "tests/machine/AudioReference.h"
#include "tests/player/PlayerKit.h"
#include "zubplay/ZubPlay.h"

namespace {

using zub::AnalogLowPass;
using zub::Time;

AnalogLowPass SoundBlasterFilter() {
  std::vector<AnalogLowPass::Section> s = {{zub::sb::kFilterCutoffHz, zub::sb::kFilterQ}};
  for (const AnalogLowPass::Section& a : zub::AntiAliasSections()) s.push_back(a);
  return AnalogLowPass(std::move(s));
}
AnalogLowPass GusFilter() {
  std::vector<AnalogLowPass::Section> s = {{zub::gus::kFilterCutoffHz, 0}};
  for (const AnalogLowPass::Section& a : zub::AntiAliasSections()) s.push_back(a);
  return AnalogLowPass(std::move(s));
}

// The frames that differ, as "frame: fast / reference", the first few.
std::string Differences(const std::vector<float>& fast, const std::vector<float>& ref) {
  std::string out;
  int shown = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < std::min(fast.size(), ref.size()); ++i) {
    if (fast[i] == ref[i]) continue;
    ++count;
    if (shown++ < 5)
      out += std::to_string(i / 2) + ": " + std::to_string(fast[i]) + " / " + std::to_string(ref[i]) + "\n";
  }
  return std::to_string(count) + " samples differ\n" + out;
}

// Render calls of random lengths (1 to 3000 frames), each after a hand-over, as the mixer makes them.
template <class Fast>
std::vector<float> RenderInPieces(Fast& fast, std::size_t frames, std::mt19937& rng) {
  std::vector<float> mix(2 * frames, 0.0f);
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min<std::size_t>(frames - done, 1 + rng() % 3000);
    fast.Render(static_cast<std::int64_t>(done), n, mix.data() + 2 * done);
    done += n;
  }
  return mix;
}

// Level changes that reach every path of the held level: bursts of changes a few nanoseconds apart
// (several in one frame), steps of one level, long holds that come to rest, full-scale jumps.
std::vector<std::pair<Time, float>> LevelChanges(std::mt19937& rng, Time length) {
  std::vector<std::pair<Time, float>> out;
  Time t = 1 + static_cast<Time>(rng() % 1000);
  int byte = 128;
  while (t < length) {
    const int kind = static_cast<int>(rng() % 7);
    if (kind == 6) {
      byte = 128;  // back to silence, where a trace of the filter's state would show
    } else if (kind == 0) {
      byte = static_cast<int>(rng() % 256);
    } else if (kind <= 2) {
      byte = std::clamp(byte + static_cast<int>(rng() % 3) - 1, 0, 255);
    } else {
      byte = std::clamp(byte + static_cast<int>(rng() % 41) - 20, 0, 255);
    }
    out.push_back({t, static_cast<float>((byte - 128) * 256)});
    const int gap = static_cast<int>(rng() % 10);
    t += gap < 3   ? 1 + static_cast<Time>(rng() % 30)
         : gap < 8 ? static_cast<Time>(rng() % 60'000)
                   : static_cast<Time>(rng() % 20'000'000);
  }
  return out;
}

TEST(AudioReference, TheHeldLevelIsItsPlainReferenceOnEveryFilter) {
  const std::pair<const char*, AnalogLowPass> filters[] = {{"sound blaster", SoundBlasterFilter()},
                                                           {"anti-alias", AnalogLowPass(zub::AntiAliasSections())},
                                                           {"first order", AnalogLowPass({{3'000, 0}})},
                                                           {"slow", AnalogLowPass({{300, 0}, {900, 0.9}})}};
  const bool avx2 = UseAvx2();
  for (const bool useAvx2 : {true, false}) {
    if (useAvx2 && !avx2) continue;
    UseAvx2() = useAvx2;
    for (const auto& [name, filter] : filters) {
      for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed) + (useAvx2 ? " avx2" : " portable"));
        std::mt19937 rng(seed);
        constexpr std::size_t kFrames = 48'000;
        const auto changes = LevelChanges(rng, static_cast<Time>(kFrames) * zub::kNsPerSecond / zub::kAudioRateHz);
        zub::LevelOutput fast(filter);
        reference::HeldLevel ref(filter);
        for (const auto& [at, level] : changes) {
          fast.Set(at, level);
          ref.Set(at, level);
        }
        fast.Handover();
        fast.Take();
        const std::vector<float> got = RenderInPieces(fast, kFrames, rng);
        std::vector<float> want(2 * kFrames, 0.0f);
        ref.Render(0, kFrames, want.data());
        ASSERT_TRUE(got == want) << Differences(got, want);
      }
    }
  }
  UseAvx2() = avx2;
}

TEST(AudioReference, TheHeldStreamIsItsPlainReferenceAcrossRatesAndSilences) {
  constexpr std::int64_t kSlot = zub::kStreamTicksPerSecond / zub::gus::kVoiceSlotHz;
  const bool avx2 = UseAvx2();
  for (const bool useAvx2 : {true, false}) {
    if (useAvx2 && !avx2) continue;
    UseAvx2() = useAvx2;
    for (const auto& [name, filter] : {std::pair{"ultrasound", GusFilter()},
                                       {"anti-alias", AnalogLowPass(zub::AntiAliasSections())},
                                       {"first order", AnalogLowPass({{5'000, 0}})},
                                       {"slow", AnalogLowPass({{400, 0}, {1'000, 0.8}})}}) {
      for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed) + (useAvx2 ? " avx2" : " portable"));
        std::mt19937 rng(seed);
        zub::StreamOutput fast(filter, 14 * kSlot);
        reference::HeldStream ref(filter, 14 * kSlot);
        constexpr std::size_t kFrames = 40'000;
        std::vector<float> got(2 * kFrames, 0.0f), want(2 * kFrames, 0.0f);
        std::size_t rendered = 0;
        std::vector<float> block;
        // Pieces of samples, each of one kind, with rate changes between; rendered as far as they go.
        while (rendered < kFrames) {
          const int kind = static_cast<int>(rng() % 8);
          if (kind == 0) {
            const std::int64_t period = (14 + static_cast<std::int64_t>(rng() % 19)) * kSlot;
            fast.SetPeriod(period);
            ref.SetPeriod(period);
            if (rng() % 3 == 0) {  // changed again before a sample: the first one never held a sample
              const std::int64_t again = (14 + static_cast<std::int64_t>(rng() % 19)) * kSlot;
              fast.SetPeriod(again);
              ref.SetPeriod(again);
            }
            continue;
          }
          const std::size_t n = 1 + rng() % 900;
          if (kind == 1) {
            fast.PushSilence(n);
            ref.PushSilence(n);
          } else {
            block.assign(2 * n, 0.0f);
            for (std::size_t i = 0; i < 2 * n; ++i) {
              const int v = static_cast<int>(rng() % 8);
              block[i] = kind == 2 ? (v == 0 ? -0.0f : 0.0f)  // silence, signs and all
                         : kind == 3
                             ? (i < 2 * n - 2 ? 0.0f : static_cast<float>(rng() % 3) - 1)  // a click, then nothing
                             : static_cast<float>(static_cast<int>(rng() % 20001) - 10000);
            }
            fast.Push(block.data(), n);
            ref.Push(block.data(), n);
          }
          // Render the frames whose samples are all there.
          std::int64_t upTo = std::min<std::int64_t>(static_cast<std::int64_t>(kFrames),
                                                     (fast.NextSampleTick() - 1) / zub::kStreamTicksPerFrame);
          if (upTo <= static_cast<std::int64_t>(rendered)) continue;
          // Now and then the frames lag the samples (a silence then moves on over samples not yet due).
          if (rng() % 3 == 0) upTo = (upTo + static_cast<std::int64_t>(rendered) + 1) / 2;
          fast.Handover();
          fast.Take();
          for (std::size_t done = rendered; done < static_cast<std::size_t>(upTo);) {
            const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(upTo) - done, 1 + rng() % 2500);
            fast.Render(static_cast<std::int64_t>(done), k, got.data() + 2 * done);
            done += k;
          }
          ref.Render(static_cast<std::int64_t>(rendered), static_cast<std::size_t>(upTo) - rendered,
                     want.data() + 2 * rendered);
          rendered = static_cast<std::size_t>(upTo);
        }
        ASSERT_TRUE(got == want) << Differences(got, want);
      }
    }
  }
  UseAvx2() = avx2;
}

// --- corpus modules, the whole machine ---

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Played {
  std::vector<std::int16_t> audio;     // the machine's output, every shortcut taken
  std::vector<zub::PortAccess> trace;  // the same run's port accesses, one by one
};

// zubplay playing `file` on `device` for `ms`, once with every fast path and once traced (one by one).
Played PlayTwice(const std::vector<std::uint8_t>& file, std::uint16_t device, std::uint16_t port, std::uint32_t ms) {
  Played out;
  for (const bool traced : {false, true}) {
    PlayerMachine pm(file);
    AudioCapture cap(*pm.m);
    ZubPlayReset();
    ZubPlaySettings = {device, port, ms};
    pm.m->Bus().SetTracing(traced);
    pm.m->Run(ZubPlayMain);
    if (traced) {
      out.trace = pm.m->Bus().Trace();
    } else {
      out.audio = cap.Take();
    }
  }
  return out;
}

std::vector<std::int16_t> Samples(const std::vector<float>& mix) {
  std::vector<std::int16_t> out(mix.size());
  for (std::size_t i = 0; i < mix.size(); ++i) out[i] = reference::ToSample(mix[i]);
  return out;
}

std::string FirstDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  std::size_t differ = 0, first = a.size();
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i] && differ++ == 0) first = i;
  return std::to_string(differ) + " of " + std::to_string(a.size()) + " samples differ, the first at frame " +
         std::to_string(first / 2) + " (sizes " + std::to_string(a.size()) + ", " + std::to_string(b.size()) + ")";
}

const char* const kModules[] = {"tecnoballz.mod", "mon-lapin_reg-zbb.mod", "gardien-go.mod", "high-score.mod"};

TEST(AudioReference, ThePortDacOnCorpusModulesIsItsPlainReference) {
  const std::string dir = CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "no corpus: install tecnoballz-data";
  for (const char* name : kModules) {
    SCOPED_TRACE(name);
    const Played run = PlayTwice(ReadFile(std::filesystem::path(dir) / name), DeviceDac, 0x378, 6000);
    // The DAC's level changes where a byte written differs from the one before.
    reference::HeldLevel ref{AnalogLowPass(zub::AntiAliasSections())};
    int value = 0x80, changes = 0;
    for (const zub::PortAccess& a : run.trace) {
      if (a.kind != zub::PortAccess::Kind::Out || a.port != 0x378 || a.value == value) continue;
      value = a.value;
      ref.Set(a.time, static_cast<float>((value - 128) * 256));
      ++changes;
    }
    ASSERT_GT(changes, 20'000);
    std::vector<float> mix(run.audio.size(), 0.0f);
    ref.Render(0, mix.size() / 2, mix.data());
    const std::vector<std::int16_t> want = Samples(mix);
    ASSERT_TRUE(run.audio == want) << FirstDifference(run.audio, want);
  }
}

TEST(AudioReference, TheUltrasoundOnCorpusModulesIsItsPlainReference) {
  const std::string dir = CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "no corpus: install tecnoballz-data";
  constexpr std::uint16_t kBase = 0x240;
  for (const char* name : kModules) {
    SCOPED_TRACE(name);
    const Played run = PlayTwice(ReadFile(std::filesystem::path(dir) / name), DeviceUltrasound, kBase, 4000);
    reference::Gf1Card ref(kBase, zub::MachineConfig{}.gusDramKb);
    ref.Replay(run.trace);
    std::vector<float> mix(run.audio.size(), 0.0f);
    ref.Render(0, mix.size() / 2, mix.data());
    const std::vector<std::int16_t> want = Samples(mix);
    std::size_t sounding = 0;
    for (std::int16_t s : want) sounding += s != 0;
    ASSERT_GT(sounding, want.size() / 4);
    ASSERT_TRUE(run.audio == want) << FirstDifference(run.audio, want);
  }
}

}  // namespace
