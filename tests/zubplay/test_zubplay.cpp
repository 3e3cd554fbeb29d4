// zubplay's program as whole runs on the virtual PC: where it stops, the row timeline, the reasons it
// gives for a module it does not play, and the real modules of the corpus on both software devices.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "zubplay/ZubPlay.h"
#include "tests/player/PlayerKit.h"

namespace {

// 6 ticks of 440 samples at the rate that divisor 54 really gives.
constexpr double kRowMs = 6 * 440 * 54 * 1000.0 / 1193182;

// Takes the audio over at every frame, as the front ends do.
class AudioTap final : public zub::HostLink {
 public:
  explicit AudioTap(zub::Machine& m) : m_(m) {}
  void Pace(zub::Time) override { m_.Audio().Drain(audio); }
  std::vector<std::int16_t> audio;

 private:
  zub::Machine& m_;
};

struct PlayRun {
  zub::RunResult result;
  ZubPlayResultType play;
  double rms = 0;  // of the machine's audio output, 16-bit units
};

PlayRun Play(std::vector<std::uint8_t> file, std::uint16_t device = DeviceSoundBlaster, std::uint32_t playMs = 0,
             zub::MachineConfig config = {}) {
  PlayerMachine pm(std::move(file), std::move(config));
  ZubPlayReset();
  ZubPlaySettings = {device, static_cast<std::uint16_t>(device == DeviceDac ? 0x378 : 0x220), playMs};
  AudioTap tap(*pm.m);
  pm.m->SetHost(&tap);
  PlayRun run;
  run.result = pm.m->Run(ZubPlayMain);
  pm.m->SetHost(nullptr);
  run.play = ZubPlayResult;
  std::vector<std::int16_t>& audio = tap.audio;
  pm.m->Audio().Drain(audio);
  double sum = 0;
  for (std::int16_t s : audio) sum += static_cast<double>(s) * s;
  run.rms = audio.empty() ? 0 : std::sqrt(sum / static_cast<double>(audio.size()));
  return run;
}

ModBuilder ThreePositions() {
  ModBuilder b;
  b.songLength = 3;
  b.orders[0] = 0;
  b.orders[1] = 2;
  b.orders[2] = 1;
  b.samples[0] = Sample(2000, 64, 0, 2000);
  b.Cell(0, 0, 0, 1, 428);
  return b;
}

std::string Corpus() {
  for (const std::string& dir : {std::string("/usr/share/games/tecnoballz/musics"), std::string(ZUB_SOURCE_DIR) + "/../shared/corpus"})
    if (std::filesystem::exists(dir + "/high-score.mod")) return dir;
  return {};
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(ZubPlay, PlaysToTheFirstLoopAndRecordsEveryRowAsItBegins) {
  const PlayRun run = Play(ThreePositions().Bytes());
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.play.end, ZubPlaySongLooped);
  ASSERT_EQ(run.play.timeline.size(), 3u * 64);
  const std::uint16_t patterns[] = {0, 2, 1};
  for (std::size_t i = 0; i < run.play.timeline.size(); ++i) {
    const TimelineRow& r = run.play.timeline[i];
    ASSERT_EQ(r.orderPosition, i / 64);
    ASSERT_EQ(r.row, i % 64);
    ASSERT_EQ(r.pattern, patterns[i / 64]);
    if (i) {
      EXPECT_NEAR(r.ms - run.play.timeline[i - 1].ms, kRowMs, 0.05) << i;
    }
  }
  // The new divisor takes over when the BIOS's running count ends: at most one BIOS period, 54.9 ms.
  EXPECT_LT(run.play.timeline[0].ms, 55);
  EXPECT_NEAR(run.play.playedMs, run.play.timeline.back().ms + kRowMs, 2);
  EXPECT_GT(run.rms, 100);
  EXPECT_EQ(TimelineLine({1234.5, 2, 17, 9}), "1234.500 2 17 9");
}

TEST(ZubPlay, AJumpBackIsTheLoopAndTheJumpingRowIsTheLastRecorded) {
  for (int target : {1, 2}) {  // back to an earlier position, and onto its own
    SCOPED_TRACE(target);
    ModBuilder b = ThreePositions();
    b.Cell(1, 10, 2, 0, 0, 0xB, target);  // pattern 1 plays at position 2
    const PlayRun run = Play(b.Bytes(), DeviceDac);
    EXPECT_EQ(run.play.end, ZubPlaySongLooped);
    ASSERT_EQ(run.play.timeline.size(), 2u * 64 + 11);
    EXPECT_EQ(run.play.timeline.back().orderPosition, 2);
    EXPECT_EQ(run.play.timeline.back().row, 10);
  }
}

TEST(ZubPlay, PatternLoopsAndBreaksForwardAreNotTheSongsLoop) {
  ModBuilder b = ThreePositions();
  b.Cell(0, 0, 1, 0, 0, 0xE, 0x60);
  b.Cell(0, 3, 1, 0, 0, 0xE, 0x61);
  b.Cell(2, 20, 3, 0, 0, 0xD, 0x30);  // position 1 breaks to row 30 of position 2
  const PlayRun run = Play(b.Bytes(), DeviceDac);
  EXPECT_EQ(run.play.end, ZubPlaySongLooped);
  ASSERT_EQ(run.play.timeline.size(), 68u + 21 + 34);
  EXPECT_EQ(run.play.timeline[4].row, 0);
  EXPECT_EQ(run.play.timeline[68 + 21].orderPosition, 2);
  EXPECT_EQ(run.play.timeline[68 + 21].row, 30);
}

TEST(ZubPlay, GivenSecondsPlayThroughLoops) {
  const PlayRun run = Play(ThreePositions().Bytes(), DeviceDac, 30000);
  EXPECT_EQ(run.play.end, ZubPlayTimeUp);
  EXPECT_NEAR(run.play.playedMs, 30000, 2);
  EXPECT_EQ(run.play.timeline.size(), static_cast<std::size_t>((30000 - run.play.timeline[0].ms) / kRowMs) + 1);
  EXPECT_EQ(run.play.timeline[192].orderPosition, 0);
}

TEST(ZubPlay, ModulesItDoesNotPlayAreRefusedWithTheReason) {
  ModBuilder eight;
  eight.tag = "8CHN";
  ModBuilder noSong;
  noSong.songLength = 0;
  ModBuilder many;
  many.orders[0] = 30;
  ModBuilder shortFile;
  shortFile.samples[0] = Sample(500);
  std::vector<std::uint8_t> cut = shortFile.Bytes();
  cut.resize(cut.size() - 10);
  zub::MachineConfig small;
  small.freeMemoryKb = 12;
  zub::MachineConfig noCard;
  noCard.sbPort.reset();
  const std::string shortError = "the file ends after " + std::to_string(cut.size()) + " bytes, before the " +
                                 std::to_string(cut.size() + 10) + " that its headers announce";
  const struct {
    std::vector<std::uint8_t> file;
    zub::MachineConfig config;
    std::string error;
  } cases[] = {
      {eight.Bytes(), {}, "not a 4-channel module (tag 8CHN)"},
      {noSong.Bytes(), {}, "song length 0"},
      {many.Bytes(), small, "not enough memory for pattern 12"},
      {cut, {}, shortError},
      {ModBuilder().Bytes(), noCard, "no Sound Blaster answers at port 0x220"},
  };
  for (const auto& c : cases) {
    const PlayRun run = Play(c.file, DeviceSoundBlaster, 0, c.config);
    EXPECT_EQ(run.result.exitCode, 1) << c.error;
    EXPECT_EQ(run.play.error, c.error);
  }
}

TEST(ZubPlay, RealModulesPlayForMinutesOnBothDevices) {
  const std::string dir = Corpus();
  if (dir.empty()) GTEST_SKIP() << "no corpus: install tecnoballz-data";
  int played = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".mod") continue;
    const std::vector<std::uint8_t> file = ReadFile(entry.path());
    for (std::uint16_t device : {DeviceDac, DeviceSoundBlaster}) {
      SCOPED_TRACE(entry.path().filename().string() + (device == DeviceDac ? " on the DAC" : " on the Sound Blaster"));
      const PlayRun run = Play(file, device, 150000);
      if (!run.play.error.empty()) {
        // Not a ProTracker module: refused with a reason, not a fault.
        EXPECT_EQ(entry.path().filename(), "area1-game2.mod");
        EXPECT_EQ(run.result.exitCode, 1);
        continue;
      }
      ++played;
      EXPECT_EQ(run.result.exitCode, 0);
      EXPECT_EQ(run.play.end, ZubPlayTimeUp);
      EXPECT_GT(run.play.timeline.size(), 500u);
      EXPECT_GT(run.rms, 200);
    }
  }
  EXPECT_EQ(played, 2 * 14);
}

TEST(ZubPlay, ARealModulesRowsFollowItsTempo) {
  const std::string dir = Corpus();
  if (dir.empty()) GTEST_SKIP() << "no corpus: install tecnoballz-data";
  // high-score.mod plays at the default speed 6 and tempo 125 throughout.
  const PlayRun run = Play(ReadFile(dir + "/high-score.mod"), DeviceSoundBlaster);
  EXPECT_EQ(run.play.end, ZubPlaySongLooped);
  ASSERT_GT(run.play.timeline.size(), 100u);
  int onTempo = 0;
  for (std::size_t i = 1; i < run.play.timeline.size(); ++i) {
    const TimelineRow &a = run.play.timeline[i - 1], &b = run.play.timeline[i];
    onTempo += std::abs(b.ms - a.ms - kRowMs) < 0.05;
    EXPECT_TRUE(b.row == a.row + 1 || b.row == 0) << i;
  }
  EXPECT_EQ(onTempo, static_cast<int>(run.play.timeline.size()) - 1);
}
