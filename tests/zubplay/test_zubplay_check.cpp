// zubplay in the check mode over several modules on every device: run with every skip and fast path off
// (stepwise), with them on and the digest kept, and with them on alone, each module gives the same digest,
// the same rows at the same times, the same frames and the same sound. The modules are corpus modules of
// different kinds (tempo, sample counts, loops, silences) and one built here that uses every effect, so
// that a fault in a shortcut shows whatever part of the player reaches it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/TestMachine.h"
#include "tests/player/ModBuilder.h"
#include "tests/player/PlayerKit.h"
#include "zubplay/ZubPlay.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint32_t kPlayMs = 3'000;
#else
constexpr std::uint32_t kPlayMs = 12'000;
#endif

enum class Mode { kFast, kFastWithDigest, kStepwise };

struct Outcome {
  std::uint64_t digest = 0;
  std::vector<std::uint64_t> frames;
  std::vector<std::int16_t> audio;
  std::vector<double> rowTimes;
  zub::Time end = 0;
  int exitCode = -1;
};

Outcome PlayIn(const std::vector<std::uint8_t>& module, std::uint16_t device, std::uint16_t port, Mode mode) {
  zub::MachineConfig config;
  config.digest = mode != Mode::kFast;
  config.stepwise = mode == Mode::kStepwise;
  PlayerMachine pm(module, config);
  ZubPlayReset();
  ZubPlaySettings = {device, port, kPlayMs};
  RunRecorder recorder(*pm.m);
  const zub::RunResult result = pm.m->Run(ZubPlayMain);
  recorder.Take();
  Outcome o;
  o.digest = pm.m->Digest();
  o.frames = std::move(recorder.frameHashes);
  o.audio = std::move(recorder.audio);
  o.end = pm.m->Now();
  o.exitCode = result.exitCode;
  for (const TimelineRow& row : ZubPlayResult.timeline) o.rowTimes.push_back(row.ms);
  return o;
}

void ExpectSame(const Outcome& a, const Outcome& stepwise, const char* how) {
  SCOPED_TRACE(how);
  EXPECT_EQ(a.end, stepwise.end);
  EXPECT_EQ(a.exitCode, stepwise.exitCode);
  EXPECT_TRUE(a.rowTimes == stepwise.rowTimes) << "the rows began at other times";
  EXPECT_TRUE(a.frames == stepwise.frames) << "frames differ";
  ASSERT_EQ(a.audio.size(), stepwise.audio.size());
  std::size_t differing = 0, first = a.audio.size();
  for (std::size_t i = 0; i < a.audio.size(); ++i)
    if (a.audio[i] != stepwise.audio[i] && differing++ == 0) first = i;
  EXPECT_EQ(differing, 0u) << "of " << a.audio.size() << " samples, the first at frame " << first / 2;
}

// Every effect of the format on four channels, each on a sounding note: the arpeggio, the slides and
// portamentos, vibrato and tremolo, the sample offset, volume, the E commands (fine slides, glissando,
// retrigger, note cut and delay, pattern loop and delay, filter), speed and tempo, a pattern break and a
// position jump; two samples, one looped, one a one-shot that runs out.
std::vector<std::uint8_t> EveryEffect() {
  ModBuilder b;
  b.songLength = 3;
  b.orders[0] = 0;
  b.orders[1] = 1;
  b.orders[2] = 0;
  std::vector<std::int8_t> wave(4000);
  for (std::size_t i = 0; i < wave.size(); ++i)
    wave[i] = static_cast<std::int8_t>(((i * 7) % 200) - 100 + ((i / 50) % 2 ? 20 : -20));
  b.samples[0] = ModSample{.lengthWords = 2000, .loopStart = 200, .loopLength = 1800, .data = wave};
  b.samples[1] =
      ModSample{.lengthWords = 700, .volume = 50, .data = std::vector<std::int8_t>(wave.begin(), wave.begin() + 1400)};
  const int periods[] = {428, 381, 339, 320, 285, 254, 226, 214};
  struct Use {
    int effect, parameter;
  };
  const Use uses[] = {{0x0, 0x37}, {0x1, 0x04}, {0x2, 0x06}, {0x3, 0x10}, {0x4, 0x48}, {0x5, 0x21},
                      {0x6, 0x12}, {0x7, 0x36}, {0x9, 0x08}, {0xA, 0x04}, {0xA, 0x30}, {0xC, 0x20},
                      {0xE, 0x12}, {0xE, 0x22}, {0xE, 0x31}, {0xE, 0x42}, {0xE, 0x72}, {0xE, 0x93},
                      {0xE, 0xA4}, {0xE, 0xB2}, {0xE, 0xC3}, {0xE, 0xD2}, {0xE, 0x01}, {0xF, 0x04},
                      {0xF, 0x90}, {0xE, 0x60}, {0xE, 0x62}, {0xE, 0xE1}, {0x3, 0x00}, {0x0, 0x00}};
  for (std::size_t pattern = 0; pattern < 2; ++pattern) {
    for (int row = 0; row < 64; ++row) {
      for (int ch = 0; ch < 4; ++ch) {
        const std::size_t k = static_cast<std::size_t>(row * 4 + ch + static_cast<int>(pattern) * 5);
        const Use& u = uses[k % std::size(uses)];
        const bool note = (row + ch) % 3 == 0 || u.effect == 0x3 || u.effect == 0x5 || u.effect == 0x9;
        b.Cell({.pattern = pattern,
                .row = row,
                .channel = ch,
                .sample = note ? 1 + (row / 4 + ch) % 2 : 0,
                .period = note ? periods[(row + 2 * ch) % 8] : 0,
                .effect = u.effect,
                .parameter = u.parameter});
      }
    }
  }
  b.Effect(0, 40, 1, 0xD, 0x10);  // pattern break into the next pattern's row 10
  b.Effect(1, 50, 2, 0xB, 0x02);  // a position jump to the third order
  return b.Bytes();
}

std::vector<std::uint8_t> CorpusModule(const std::string& dir, const char* name) {
  std::ifstream in(dir + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ZubPlayCheck, SeveralModulesOnEveryDeviceAreTheSameWithAndWithoutTheShortcuts) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> modules = {{"every effect", EveryEffect()}};
  const std::string dir = CorpusDir();
  if (!dir.empty())
    for (const char* name : {"tecnoballz.mod", "mon-lapin_reg-zbb.mod", "termigator_reg-zbb.mod", "over-theme.mod"})
      modules.push_back({name, CorpusModule(dir, name)});
  const struct {
    std::uint16_t device, port;
  } kDevices[] = {{DeviceSoundBlaster, 0x220}, {DeviceDac, 0x378}, {DeviceUltrasound, 0x240}};
  for (const auto& [name, module] : modules) {
    for (const auto& d : kDevices) {
      SCOPED_TRACE(name + " on device " + std::to_string(d.device));
      const Outcome stepwise = PlayIn(module, d.device, d.port, Mode::kStepwise);
      ASSERT_EQ(stepwise.exitCode, 0);
      ASSERT_GT(stepwise.rowTimes.size(), kPlayMs / 400) << "rows played";
      std::size_t sounding = 0;
      for (std::int16_t s : stepwise.audio) sounding += s != 0;
      ASSERT_GT(sounding, stepwise.audio.size() / 4) << "the module is heard";
      const Outcome checked = PlayIn(module, d.device, d.port, Mode::kFastWithDigest);
      EXPECT_NE(checked.digest, 0u);
      EXPECT_EQ(checked.digest, stepwise.digest);
      ExpectSame(checked, stepwise, "fast with the digest");
      ExpectSame(PlayIn(module, d.device, d.port, Mode::kFast), stepwise, "fast");
    }
  }
}

}  // namespace
