// zubplay's program as whole runs on the virtual PC: where it stops, the row timeline, the reasons it
// gives for a module it does not play, and the real modules of the corpus on both software devices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/terminal/ZubPlayText.h"
#include "player/Engine.h"
#include "tests/player/PlayerKit.h"
#include "zubplay/FileKind.h"
#include "zubplay/ZubPlay.h"

namespace {

// 6 ticks of 440 samples at the rate that divisor 54 really gives.
constexpr double kRowMs = 6 * 440 * 54 * 1000.0 / 1193182;

// Takes the audio over at every frame, as the front ends do.
class AudioTap final : public zub::HostLink {
 public:
  explicit AudioTap(zub::Machine& m) : m_(m) {}
  // A final Drain in Play picks up what the machine produced after the last Pace, so the end of
  // the run is not left out of the level.
  void Pace(zub::Time) override { m_.Audio().Drain(audio); }
  std::vector<std::int16_t> audio;

 private:
  zub::Machine& m_;
};

// What one run of Play leaves behind. The play field is a copy of the global ZubPlayResult, so a
// later run that resets that global does not change it.
struct PlayRun {
  zub::RunResult result;
  ZubPlayResultType play;
  double rms = 0;  // of the machine's audio output, 16-bit units
};

// A key at a time in virtual milliseconds. An arrow takes two entries at the same time, a 0 and
// then its scan code: {1000, 0}, {1000, 0x4D} is Right at one second.
struct TimedKey {
  double ms;
  std::uint8_t key;
};

// Any device other than the DAC and the Ultrasound gets 0x220, the port that the refused-card
// message further down also names.
std::uint16_t PortOf(std::uint16_t device) {
  return device == DeviceDac ? 0x378 : device == DeviceUltrasound ? 0x240 : 0x220;
}

// Runs ZubPlayMain on a fresh machine and gathers its outcome. The program takes its input from
// the global ZubPlaySettings and reports in the global ZubPlayResult, so runs must follow one
// another and not overlap. With playMs 0 the song plays to its first loop; otherwise it plays for
// that many milliseconds, through loops.
PlayRun Play(std::vector<std::uint8_t> file, std::uint16_t device = DeviceSoundBlaster, std::uint32_t playMs = 0,
             zub::MachineConfig config = {}, const std::vector<TimedKey>& keys = {}) {
  PlayerMachine pm(std::move(file), std::move(config));
  ZubPlayReset();
  // Set after the reset, so that nothing the reset does can undo it. The fourth setting, which
  // DryRun sets to 1, is left at its default here, so the song is really played.
  ZubPlaySettings = {device, PortOf(device), playMs};
  // All keys are queued before the run starts, since the test gets no control back until Run
  // returns.
  for (const TimedKey& k : keys) pm.m->Keys().TypeAt(static_cast<zub::Time>(k.ms * zub::kNsPerMs), k.key);
  pm.m->ScheduleKeys();
  AudioTap tap(*pm.m);
  pm.m->SetHost(&tap);
  PlayRun run;
  run.result = pm.m->Run(ZubPlayMain);
  // The tap is destroyed before the machine, being declared after it, so the machine must let go
  // of the pointer first.
  pm.m->SetHost(nullptr);
  run.play = ZubPlayResult;
  std::vector<std::int16_t>& audio = tap.audio;
  pm.m->Audio().Drain(audio);
  double sum = 0;
  for (std::int16_t s : audio) sum += static_cast<double>(s) * s;
  // Root mean square over all collected samples. Without the check for an empty buffer, a run that
  // gave no audio would divide zero by zero.
  run.rms = audio.empty() ? 0 : std::sqrt(sum / static_cast<double>(audio.size()));
  return run;
}

// A song of three positions playing patterns 0, 2 and 1. Position and pattern number differ at the
// last two, so a test notices when one is taken for the other. The one note uses a looped sample,
// so it can go on sounding after its 4000 bytes are through.
ModBuilder ThreePositions() {
  ModBuilder b;
  b.songLength = 3;
  b.orders[0] = 0;
  b.orders[1] = 2;
  b.orders[2] = 1;
  b.samples[0] = ModSample{.lengthWords = 2000, .loopLength = 2000};
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428});
  return b;
}

// A file that cannot be opened gives an empty vector, not an error; the caller's checks on the
// module then fail.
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
  // Three patterns of 64 rows in order: entry 70, for example, must be row 6 of position 1, which
  // plays pattern 2.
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
  // The loop is taken at the playing loop's next look.
  EXPECT_NEAR(run.play.playedMs, run.play.timeline.back().ms + kRowMs, kZubPlayLookMs + 1);
  // The timeline alone would also be right for a silent player; the level shows that sound came
  // out.
  EXPECT_GT(run.rms, 100);
  EXPECT_EQ(TimelineLine({1234.5, 2, 17, 9}), "1234.500 2 17 9");
}

TEST(ZubPlay, AJumpBackIsTheLoopAndTheJumpingRowIsTheLastRecorded) {
  for (int target : {1, 2}) {  // back to an earlier position, and onto its own
    SCOPED_TRACE(target);
    ModBuilder b = ThreePositions();
    b.Cell(
        {.pattern = 1, .row = 10, .channel = 2, .effect = 0xB, .parameter = target});  // pattern 1 plays at position 2
    const PlayRun run = Play(b.Bytes(), DeviceDac);
    EXPECT_EQ(run.play.end, ZubPlaySongLooped);
    // Positions 0 and 1 in full, then rows 0 to 10 of position 2: 128 + 11 = 139 entries. The row
    // that the jump lands on is not recorded again.
    ASSERT_EQ(run.play.timeline.size(), 2u * 64 + 11);
    EXPECT_EQ(run.play.timeline.back().orderPosition, 2);
    EXPECT_EQ(run.play.timeline.back().row, 10);
  }
}

TEST(ZubPlay, PatternLoopsAndBreaksForwardAreNotTheSongsLoop) {
  ModBuilder b = ThreePositions();
  // E60 marks row 0 as the loop start and E61 on row 3 goes back to it once, so rows 0 to 3 play
  // twice and position 0 takes 64 + 4 = 68 rows.
  b.Cell({.row = 0, .channel = 1, .effect = 0xE, .parameter = 0x60});
  b.Cell({.row = 3, .channel = 1, .effect = 0xE, .parameter = 0x61});
  b.Cell({.pattern = 2,
          .row = 20,
          .channel = 3,
          .effect = 0xD,
          .parameter = 0x30});  // position 1 breaks to row 30 of position 2
  const PlayRun run = Play(b.Bytes(), DeviceDac);
  EXPECT_EQ(run.play.end, ZubPlaySongLooped);
  // Position 1 gives rows 0 to 20, which is 21, and position 2 rows 30 to 63, which is 34. The
  // break's parameter 0x30 is read as decimal digits, so it means row 30 and not 48.
  ASSERT_EQ(run.play.timeline.size(), 68u + 21 + 34);
  EXPECT_EQ(run.play.timeline[4].row, 0);
  EXPECT_EQ(run.play.timeline[68 + 21].orderPosition, 2);
  EXPECT_EQ(run.play.timeline[68 + 21].row, 30);
}

TEST(ZubPlay, GivenSecondsPlayThroughLoops) {
  const PlayRun run = Play(ThreePositions().Bytes(), DeviceDac, 30000);
  EXPECT_EQ(run.play.end, ZubPlayTimeUp);
  EXPECT_NEAR(run.play.playedMs, 30000, 2);
  // The division counts the whole rows after the first one, and the 1 adds the first itself. One
  // pass takes about 22.9 s, so 30 s reach into the second.
  EXPECT_EQ(run.play.timeline.size(), static_cast<std::size_t>((30000 - run.play.timeline[0].ms) / kRowMs) + 1);
  // Entry 192 is the first row after 3 * 64, where the song has wrapped to its start.
  EXPECT_EQ(run.play.timeline[192].orderPosition, 0);
}

TEST(ZubPlay, ModulesItDoesNotPlayAreRefusedWithTheReason) {
  ModBuilder many;
  many.tag = "33CH";
  ModBuilder noSong;
  noSong.songLength = 0;
  ModBuilder large;
  large.orders[0] = 30;
  ModBuilder shortFile;
  shortFile.samples[0] = ModSample{.lengthWords = 500};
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
      {many.Bytes(), {}, "a module of 33 channels (tag 33CH): zubplay plays 1 to 32"},
      {noSong.Bytes(), {}, "song length 0"},
      {large.Bytes(), small, "not enough memory for pattern 12"},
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
  const std::string dir = CorpusDir();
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
      // At speed 6 and tempo 125 a row lasts about 119.5 ms and 150 s hold some 1255 rows; the low
      // bound leaves room for slower songs.
      EXPECT_GT(run.play.timeline.size(), 500u);
      EXPECT_GT(run.rms, 200);
    }
  }
  // Fourteen modules on two devices. The exact count keeps the test from passing when modules are
  // missing or none was played.
  EXPECT_EQ(played, 2 * 14);
}

TEST(ZubPlay, ARealModulesRowsFollowItsTempo) {
  const std::string dir = CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "no corpus: install tecnoballz-data";
  // high-score.mod plays at the default speed 6 and tempo 125 throughout.
  const PlayRun run = Play(ReadFile(dir + "/high-score.mod"), DeviceSoundBlaster);
  EXPECT_EQ(run.play.end, ZubPlaySongLooped);
  ASSERT_GT(run.play.timeline.size(), 100u);
  int onTempo = 0;
  for (std::size_t i = 1; i < run.play.timeline.size(); ++i) {
    const TimelineRow &a = run.play.timeline[i - 1], &b = run.play.timeline[i];
    // Counts the gaps that match the default tempo. N rows have N - 1 gaps, and the check after
    // the loop wants all of them to match.
    onTempo += std::abs(b.ms - a.ms - kRowMs) < 0.05;
    EXPECT_TRUE(b.row == a.row + 1 || b.row == 0) << i;
  }
  EXPECT_EQ(onTempo, static_cast<int>(run.play.timeline.size()) - 1);
}

namespace {

// The song clock run dry, and then played, on the same machine set-up.
ZubPlayInfoType DryRun(const std::vector<std::uint8_t>& file, std::uint16_t device) {
  // The 1 in the fourth setting asks for the dry run. The exit code is checked with EXPECT because
  // a fatal ASSERT cannot be used in a function that returns a value.
  PlayerMachine pm(file);
  ZubPlayReset();
  ZubPlaySettings = {device, PortOf(device), 0, 1};
  EXPECT_EQ(pm.m->Run(ZubPlayMain).exitCode, 0) << ZubPlayResult.error;
  return ZubPlayInfo;
}

// One pass as the played song measures it: from its first row to the row start that loops it.
double PlayedPassMs(const PlayRun& run) { return run.play.loopMs - run.play.timeline.at(0).ms; }

}  // namespace

TEST(ZubPlayDryRun, ItsPassIsWhenThePlayedSongLoops) {
  // Tempo changes, a pattern delay, a pattern loop and a jump back: on the Ultrasound the tempo reprograms
  // the timer in the tick that sets it.
  ModBuilder b = ThreePositions();
  // An F parameter below 32 sets the speed and a higher one the tempo, so 150 and 90 are tempos
  // and the 3 further down is a speed.
  b.Cell({.row = 4, .channel = 1, .effect = 0xF, .parameter = 150});
  b.Cell({.row = 8, .channel = 2, .effect = 0xE, .parameter = 0xE2});
  b.Cell({.pattern = 2, .row = 0, .channel = 1, .effect = 0xE, .parameter = 0x60});
  b.Cell({.pattern = 2, .row = 5, .channel = 1, .effect = 0xE, .parameter = 0x62});
  b.Cell({.pattern = 2, .row = 9, .channel = 3, .effect = 0xF, .parameter = 3});
  b.Cell({.pattern = 2, .row = 20, .channel = 3, .effect = 0xF, .parameter = 90});
  // Pattern 1 plays at position 2, so this jump goes back to position 1 and ends the pass at row
  // 30. The rows after it never count.
  b.Cell({.pattern = 1, .row = 30, .channel = 0, .effect = 0xB, .parameter = 1});
  for (std::uint16_t device : {DeviceDac, DeviceSoundBlaster, DeviceUltrasound}) {
    SCOPED_TRACE(device);
    const ZubPlayInfoType info = DryRun(b.Bytes(), device);
    const PlayRun run = Play(b.Bytes(), device);
    ASSERT_EQ(run.play.end, ZubPlaySongLooped);
    EXPECT_NEAR(info.passMs, PlayedPassMs(run), 1.0);
    EXPECT_EQ(info.passEnd, ZubPlayPassJumpsBack);
    EXPECT_EQ(info.loopPosition, 1);
    // The first F effect is on row 4, so the song still starts with the defaults.
    EXPECT_EQ(info.startSpeed, 6);
    EXPECT_EQ(info.startTempo, 125);
  }
  const ZubPlayInfoType plain = DryRun(ThreePositions().Bytes(), DeviceDac);
  EXPECT_EQ(plain.passEnd, ZubPlayPassWraps);
  // The pass is kept in whole milliseconds, rounded down: 192 rows of 119.479 ms are 22939.9 and
  // give 22939.
  EXPECT_EQ(plain.passMs, static_cast<std::uint32_t>(3 * 64 * kRowMs));
}

// The dry run measures the song without playing it: on every device no port is touched and no time passes
// (the Ultrasound's note steps once wrote the whole song into the card, and its tempo steps the timer).
std::uint16_t dryDevice;
// Run takes a function without arguments, so the device goes in and the measurements come out
// through these globals.
zub::Time dryTime;
std::size_t dryAccesses;
void DryRunAlone() {
  // Setting up the device and loading come before the trace and the clock reading, so their own
  // port accesses and time do not count. A failure ends the run with exit code 1, which the test
  // asserts against.
  if (!PlayerInit(dryDevice, PortOf(dryDevice)) || !PlayerLoad("ZUB.EXE")) Halt(1);
  zub::Machine& m = zub::services::M();
  m.Bus().ClearTrace();
  m.Bus().SetTracing(true);
  const zub::Time before = VirtualTime();
  DryRunSongClock();
  dryTime = VirtualTime() - before;
  dryAccesses = m.Bus().Trace().size();
  m.Bus().SetTracing(false);
}

TEST(ZubPlayDryRun, TouchesNoPortAndTakesNoTime) {
  ModBuilder b = ThreePositions();
  // A note as well as a tempo change, so that both kinds of step that could reach the card are in
  // the song.
  b.Cell({.row = 4, .channel = 1, .sample = 1, .period = 214});
  b.Cell({.row = 6, .channel = 1, .effect = 0xF, .parameter = 150});
  for (std::uint16_t device : {DeviceDac, DeviceSoundBlaster, DeviceUltrasound}) {
    SCOPED_TRACE(device);
    PlayerMachine pm(b.Bytes());
    ZubPlayReset();
    dryDevice = device;
    // Values that fail the checks below, so a run that ends before it measures anything cannot
    // pass.
    dryTime = -1;
    dryAccesses = 1;
    ASSERT_EQ(pm.m->Run(DryRunAlone).exitCode, 0);
    EXPECT_EQ(dryTime, 0);
    EXPECT_EQ(dryAccesses, 0u);
    // Shows that the clock did walk the song; a dry run that did nothing would also touch no port
    // and take no time.
    EXPECT_GT(ZubPlayInfo.passMs, 0u);
  }
}

TEST(ZubPlayDryRun, OnTheCorpusItsPassIsWhenThePlayedSongFirstLoops) {
  const std::string dir = CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "no corpus: install tecnoballz-data";
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".mod" || entry.path().filename() == "area1-game2.mod") continue;
    const std::vector<std::uint8_t> file = ReadFile(entry.path());
    for (std::uint16_t device : {DeviceSoundBlaster, DeviceUltrasound}) {
      SCOPED_TRACE(entry.path().filename().string() + (device == DeviceUltrasound ? " on the Ultrasound" : ""));
      const ZubPlayInfoType info = DryRun(file, device);
      // Asserted before playing, because Play without a time limit relies on the song reaching a
      // loop.
      ASSERT_NE(info.passEnd, ZubPlayPassEndless);
      const PlayRun run = Play(file, device);
      ASSERT_EQ(run.play.end, ZubPlaySongLooped);
      EXPECT_NEAR(info.passMs, PlayedPassMs(run), 1.0);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 2 * 14);
}

TEST(ZubPlayKeys, ArrowsJumpAtTheNextRowAndLettersEndTheModuleAsTheyAsk) {
  // Right at 1 s: position 1 from its row 0 on; left at 2 s: back to position 0; no loop is taken for it.
  const PlayRun run = Play(ThreePositions().Bytes(), DeviceDac, 0, {},
                           {{1000, 0}, {1000, 0x4D}, {2000, 0}, {2000, 0x4B}, {3000, 'x'}, {4000, 'n'}});
  // The x at 3 s is no command and the song plays on; the n at 4 s is what ends it.
  EXPECT_EQ(run.play.end, ZubPlayNext);
  EXPECT_NEAR(run.play.playedMs, 4000, kZubPlayLookMs + 1);
  const auto& t = run.play.timeline;
  // Zero can stand for not found, as the search starts at entry 1. The first change from position
  // 0 to 1 counts as the right jump, the last one from 1 to 0 as the left.
  std::size_t right = 0, left = 0;
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t[i].orderPosition == 1 && t[i - 1].orderPosition == 0 && !right) right = i;
    if (t[i].orderPosition == 0 && t[i - 1].orderPosition == 1) left = i;
  }
  ASSERT_TRUE(right && left);
  EXPECT_EQ(t[right].row, 0);
  EXPECT_GT(t[right].ms, 1000);
  // The jump waits for the next row to begin, so it comes at most one row, about 119.5 ms, after
  // the key.
  EXPECT_LT(t[right].ms - 1000, kRowMs + 1);
  EXPECT_EQ(t[left].row, 0);
  EXPECT_LT(t[left].ms - 2000, kRowMs + 1);

  const struct {
    std::vector<TimedKey> keys;
    std::uint16_t end;
  } cases[] = {
      {{{500, 'q'}}, ZubPlayQuit},
      {{{500, 27}}, ZubPlayQuit},
      {{{500, 'p'}}, ZubPlayPrevious},
      // Right on the last position: the song is over.
      {{{100, 0}, {100, 0x4D}, {200, 0}, {200, 0x4D}, {300, 0}, {300, 0x4D}}, ZubPlaySongLooped},
  };
  for (const auto& c : cases) {
    const PlayRun r = Play(ThreePositions().Bytes(), DeviceDac, 0, {}, c.keys);
    EXPECT_EQ(r.play.end, c.end);
    // Left alone the song would take about 22.9 s, so an end within one second is the keys' doing.
    EXPECT_LT(r.play.playedMs, 1000);
  }
}

// Quick presses each count: two Rights within one row go two positions on, from the position the first
// asked for; after the jump the time shown is the song's, as one pass reaches that position.
TEST(ZubPlayKeys, EveryArrowMovesOnFromTheLastAskedAndTheTimeIsTheSongs) {
  ModBuilder b = ThreePositions();
  b.songLength = 5;
  for (int p = 0; p < 5; ++p) b.orders[p] = static_cast<std::uint8_t>(p);
  const PlayRun run =
      Play(b.Bytes(), DeviceDac, 0, {}, {{1000, 0}, {1000, 0x4D}, {1020, 0}, {1020, 0x4D}, {3000, 'n'}});
  EXPECT_EQ(run.play.end, ZubPlayNext);
  const auto& t = run.play.timeline;
  std::size_t jump = 0;
  for (std::size_t i = 1; i < t.size() && !jump; ++i)
    if (t[i].orderPosition != t[i - 1].orderPosition) jump = i;
  ASSERT_NE(jump, 0u);
  EXPECT_EQ(t[jump - 1].orderPosition, 0);
  EXPECT_EQ(t[jump].orderPosition, 2);
  EXPECT_EQ(t[jump].row, 0);
  EXPECT_NEAR(ZubPlayInfo.positionMs[2], 2 * 64 * kRowMs, 2);
  EXPECT_EQ(ZubPlayInfo.positionMs[0], 0u);
  // The status at the end: the song's time at position 2 and the time played since.
  EXPECT_NEAR(ZubPlayStatus.elapsedMs, ZubPlayInfo.positionMs[2] + (run.play.playedMs - t[jump].ms),
              kZubPlayLookMs + 2);
}

// Two sub-songs: positions 0 and 1 (whose first row jumps back to 0), and 2 and 3, which wrap into the
// first's position 0.
ModBuilder TwoSubsongs() {
  ModBuilder b = ThreePositions();
  b.songLength = 4;
  for (int p = 0; p < 4; ++p) b.orders[p] = static_cast<std::uint8_t>(p);
  b.Cell({.pattern = 1, .row = 0, .channel = 1, .effect = 0xB, .parameter = 0});
  b.Cell({.pattern = 2, .row = 0, .channel = 0, .sample = 1, .period = 214});
  return b;
}

std::vector<std::uint16_t> PositionsPlayed(const std::vector<TimelineRow>& t) {
  std::vector<std::uint16_t> positions;
  for (const TimelineRow& r : t)
    if (positions.empty() || positions.back() != r.orderPosition) positions.push_back(r.orderPosition);
  return positions;
}

TEST(ZubPlaySubsongs, EachIsFoundAndPlaysAloneInTurnOrOnAKey) {
  {
    const PlayRun info = Play(TwoSubsongs().Bytes());
    ASSERT_EQ(ZubPlayInfo.subsongCount, 2);
    EXPECT_EQ(ZubPlayInfo.subsongs[0].start, 0);
    EXPECT_EQ(ZubPlayInfo.subsongs[1].start, 2);
    EXPECT_NEAR(ZubPlayInfo.subsongs[0].passMs, 65 * kRowMs, 2);
    EXPECT_NEAR(ZubPlayInfo.subsongs[1].passMs, 128 * kRowMs, 2);
    EXPECT_EQ(ZubPlayInfo.subsongs[1].passEnd, ZubPlayPassWraps);
    EXPECT_EQ(PositionsPlayed(info.play.timeline), (std::vector<std::uint16_t>{0, 1}));
    const std::string text = zub::InfoText("two.mod", ZubPlayInfo);
    EXPECT_NE(text.find("sub-songs 2\n   1  from position   0  0:07.7"), std::string::npos) << text;
    EXPECT_NE(text.find("   2  from position   2  0:15.2"), std::string::npos) << text;
    EXPECT_NE(zub::InfoJson("two.mod", ZubPlayInfo).find("\"subsongs\": [{\"start\": 0, \"durationMs\": 77"),
              std::string::npos);
  }
  const struct {
    std::uint16_t subsong;
    std::vector<TimedKey> keys;
    std::vector<std::uint16_t> positions;
    std::size_t rows;
  } cases[] = {
      {2, {}, {2, 3}, 128},
      {kZubPlayAllSubsongs, {}, {0, 1, 2, 3}, 65 + 128},
      {0, {{1000, '>'}}, {0, 2, 3}, 0},  // the rows of the first up to the key, then all of the second
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subsong);
    PlayerMachine pm(TwoSubsongs().Bytes());
    ZubPlayReset();
    ZubPlaySettings = {DeviceSoundBlaster, 0x220, 0};
    ZubPlaySettings.subsong = c.subsong;
    for (const TimedKey& k : c.keys) pm.m->Keys().TypeAt(static_cast<zub::Time>(k.ms * zub::kNsPerMs), k.key);
    pm.m->ScheduleKeys();
    EXPECT_EQ(pm.m->Run(ZubPlayMain).exitCode, 0);
    EXPECT_EQ(ZubPlayResult.end, ZubPlaySongLooped);
    EXPECT_EQ(PositionsPlayed(ZubPlayResult.timeline), c.positions);
    if (c.rows) {
      EXPECT_EQ(ZubPlayResult.timeline.size(), c.rows);
    }
  }
  // A sub-song past the module's is refused with their count.
  PlayerMachine pm(TwoSubsongs().Bytes());
  ZubPlayReset();
  ZubPlaySettings = {DeviceSoundBlaster, 0x220, 0};
  ZubPlaySettings.subsong = 3;
  EXPECT_EQ(pm.m->Run(ZubPlayMain).exitCode, 1);
  EXPECT_EQ(ZubPlayResult.error, "no sub-song 3: the module has 2");
}

// --repeat 2: the song's own loop is taken twice, the song going on at its own pace, and the time shown
// goes back with it; the third loop ends the module.
TEST(ZubPlayRepeat, TheSongsOwnLoopIsTakenAsOftenAsAsked) {
  PlayerMachine pm(ThreePositions().Bytes());
  ZubPlayReset();
  ZubPlaySettings = {DeviceSoundBlaster, 0x220, 0};
  ZubPlaySettings.repeat = 2;
  EXPECT_EQ(pm.m->Run(ZubPlayMain).exitCode, 0);
  EXPECT_EQ(ZubPlayResult.end, ZubPlaySongLooped);
  const auto& t = ZubPlayResult.timeline;
  ASSERT_EQ(t.size(), 3u * 3 * 64);
  for (std::size_t i = 0; i < t.size(); ++i) {
    ASSERT_EQ(t[i].orderPosition, i / 64 % 3) << i;
    if (i) {
      ASSERT_NEAR(t[i].ms - t[i - 1].ms, kRowMs, 0.1) << i;
    }
  }
  EXPECT_EQ(ZubPlayStatus.loops, 2);
  // At the end the song's time is one pass, not the three played.
  EXPECT_NEAR(ZubPlayStatus.elapsedMs, ZubPlayInfo.passMs, kZubPlayLookMs + 2);
}

TEST(ZubPlayInfo, TheModuleAsItsHeadersAndPatternsHaveIt) {
  ModBuilder b = ThreePositions();
  b.samples[3] = ModSample{.lengthWords = 100, .finetune = 0xF, .volume = 40, .loopStart = 10, .loopLength = 20};
  b.Cell({.row = 0, .channel = 0, .effect = 0xF, .parameter = 3});
  b.Cell({.row = 0, .channel = 1, .effect = 0xF, .parameter = 140});
  b.Cell({.pattern = 2, .row = 1, .channel = 2, .effect = 0xE, .parameter = 0xC3});
  b.Cell({.pattern = 1, .row = 2, .channel = 2, .effect = 0x4, .parameter = 0x11});
  b.Cell({.pattern = 5,
          .row = 2,
          .channel = 2,
          .effect = 0x7,
          .parameter = 0x11});  // in no order position: not the song's
  std::vector<std::uint8_t> file = b.Bytes();
  // Nine characters of title and a control byte, without a terminating zero. The control byte must
  // not show up in the title read back.
  std::memcpy(file.data(), "Any Title\x01", 10);
  const ZubPlayInfoType info = DryRun(file, DeviceSoundBlaster);
  EXPECT_STREQ(info.title, "Any Title");
  EXPECT_STREQ(info.tag, "M.K.");
  EXPECT_EQ(info.sampleCount, 31);
  EXPECT_EQ(info.songLength, 3);
  EXPECT_EQ(info.patterns, 3);
  // Speed and tempo set on row 0 count as the song's starting values, unlike a change on a later
  // row.
  EXPECT_EQ(info.startSpeed, 3);
  EXPECT_EQ(info.startTempo, 140);
  // One bit for each effect number used. Effect 7 is missing because pattern 5, the one that has
  // it, is in no order position.
  EXPECT_EQ(info.effects, (1u << 0xF) | (1u << 0xE) | (1u << 4));
  EXPECT_EQ(info.extendedEffects, 1u << 0xC);
  EXPECT_STREQ(info.samples[3].name, "sample 4");
  // The headers count in words and the info in bytes, so 100, 10 and 20 become 200, 20 and 40.
  EXPECT_EQ(info.samples[3].length, 200u);
  EXPECT_EQ(info.samples[3].loopStart, 20u);
  EXPECT_EQ(info.samples[3].loopLength, 40u);
  EXPECT_EQ(info.samples[3].loops, 1);
  EXPECT_EQ(info.samples[3].volume, 40);
  // Finetune is a signed four-bit number, so 0xF reads as -1.
  EXPECT_EQ(info.samples[3].finetune, -1);
  EXPECT_EQ(info.samples[5].length, 0u);
  // A tick is a whole number of samples: 440 * 125 / 140 is cut to 392. With 3 ticks a row, 192
  // rows give 10218 ms, again rounded down.
  EXPECT_EQ(info.passMs, 3ull * 64 * 3 * (440 * 125 / 140) * 54 * 1000 / 1193182);
}

namespace {

// The number after `"key": ` from `from` on, or -1.
long JsonNumber(const std::string& json, const std::string& key, std::size_t from = 0) {
  const std::size_t at = json.find("\"" + key + "\": ", from);
  // Skips the key, its two quotes, the colon and the space, hence the 4; strtol then stops at the
  // first character after the number.
  return at == std::string::npos ? -1 : std::strtol(json.c_str() + at + key.size() + 4, nullptr, 10);
}

// Standard output of a shell command. The exit code is not looked at: a command that cannot run
// leaves the text empty, and the lookups in it then fail the test.
std::string Output(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

}  // namespace

// zubplay --info --json against the loader (song length, order, where each sample's playback ends) and the
// file's own sample headers, module by module.
TEST(ZubPlayInfo, OnTheCorpusItIsWhatTheLoaderReads) {
  const std::string dir = CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "no corpus: install tecnoballz-data";
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".mod" || entry.path().filename() == "area1-game2.mod") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string json =
        Output(std::string(ZUB_BINARY_DIR) + "/zubplay --info --json '" + entry.path().string() + "'");
    const std::vector<std::uint8_t> file = ReadFile(entry.path());
    PlayerMachine pm(file);
    // Fills the global ModuleData, against which the JSON is compared from here on.
    ASSERT_TRUE(pm.Load(DeviceSoundBlaster, 0x220));
    EXPECT_EQ(JsonNumber(json, "songLength"), ModuleData.songLength);
    EXPECT_EQ(JsonNumber(json, "patterns"), ModuleData.highestPattern + 1);
    std::string positions;
    for (int p = 0; p < ModuleData.songLength; ++p) positions += (p ? ", " : "") + std::to_string(ModuleData.orders[p]);
    EXPECT_NE(json.find("\"positions\": [" + positions + "]"), std::string::npos);
    for (int i = 0; i < 31; ++i) {
      // The comma belongs to the search text: without it slot 1 would also match slots 10 to 19.
      const std::size_t slot = json.find("{\"slot\": " + std::to_string(i + 1) + ",");
      ASSERT_NE(slot, std::string::npos) << i;
      const long length = JsonNumber(json, "length", slot), loopStart = JsonNumber(json, "loopStart", slot),
                 loopLength = JsonNumber(json, "loopLength", slot);
      // The sample headers follow the 20-byte title, 30 bytes each, so that of i = 3 starts at
      // byte 110. Bytes 22 and 23 hold the length in words, high byte first.
      const std::uint8_t* h = file.data() + 20 + 30 * i;
      EXPECT_EQ(length, (h[22] << 8 | h[23]) * 2) << i;
      EXPECT_EQ(JsonNumber(json, "volume", slot), ModuleData.samples[i].volume) << i;
      const SampleInfo& s = ModuleData.samples[i];
      const long data = std::min<long>(length, kLongestSample);
      // The 9 is the length of the search text itself, so the comparison starts at the value.
      const bool loops = json.compare(json.find("\"loops\": ", slot) + 9, 4, "true") == 0;
      EXPECT_EQ(loops, s.loops != 0) << i;
      // Where the loader ends the sample's playback: its data, or the end of its loop within the data.
      EXPECT_EQ(s.length, loops ? std::min(loopStart + loopLength, data) : std::max(data, 1L)) << i;
    }
    ++compared;
  }
  EXPECT_EQ(compared, 14);
}

// A file is named for what it is before the loader reads it as a module; a module of the family, and a
// 15-sample module without a tag, pass.
TEST(FileKind, NamesWhatAFileIsWhenItIsNoModule) {
  const auto with = [](std::size_t offset, std::string bytes, std::vector<std::uint8_t> file) {
    if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size());
    std::memcpy(file.data() + offset, bytes.data(), bytes.size());
    return file;
  };
  ModBuilder fifteen;
  fifteen.tag = "none";
  const std::vector<std::uint8_t> text(2000, 'a');
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string why;
  } cases[] = {
      {"M.K.", ModBuilder().Bytes(), ""},
      {"15 samples", fifteen.Bytes(), ""},
      {"XM", with(0, "Extended Module: x", text), "an XM module: zubplay plays ProTracker modules"},
      {"S3M", with(44, "SCRM", text), "an S3M module: zubplay plays ProTracker modules"},
      {"IT", with(0, "IMPM", text), "an IT module: zubplay plays ProTracker modules"},
      {"WAV", with(8, "WAVE", with(0, "RIFF", text)), "a WAV file, not a module"},
      {"text", text, "not a module: no ProTracker tag, and its headers are not those of a 15-sample module"},
      {"short", std::vector<std::uint8_t>(28, 'x'), "not a module: 28 bytes, fewer than the headers of the smallest"},
  };
  for (const auto& c : cases) {
    const std::size_t count = std::min(c.file.size(), kFileKindBytes);
    EXPECT_EQ(FileKindProblem(c.file.data(), count, static_cast<std::uint32_t>(c.file.size())), c.why) << c.name;
  }
}
