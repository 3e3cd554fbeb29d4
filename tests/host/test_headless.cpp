// Whole headless runs of the intro, as a user starts them: keys for a card that answers, nothing else.
#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "font_table.h"
#include "host/capture/Headless.h"
#include "intro/Intro.h"
#include "machine/Binding.h"
#include "machine/Services.h"
#include "tests/TestMachine.h"
#include "texts.h"

namespace {

struct WholeRun {
  zub::RunResult result;
  std::string screen;
  std::string summary;
  std::vector<std::uint64_t> frames;
  std::vector<std::int16_t> audio;
};

WholeRun RunWholeIntro(const std::string& keys) {
  zub::Options options;
  options.programPath = ZUB_PROGRAM_FILE;
  std::string error;
  EXPECT_TRUE(zub::ParseKeys(keys, options.keys, error));
  auto machine = zub::BuildMachine(options, error);
  EXPECT_TRUE(machine) << error;
  WholeRun run;
  if (!machine) return run;
  machine->SetStopTime(600 * zub::kNsPerSecond);
  RunRecorder recorder(*machine);
  BindMachine(machine.get());
  IntroReset();
  run.result = machine->Run(ZubMain);
  recorder.Take();
  run.screen = machine->TextScreen();
  run.summary = zub::SummaryJson(*machine, run.result);
  run.frames = std::move(recorder.frameHashes);
  run.audio = std::move(recorder.audio);
  return run;
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

TEST(Headless, TheWholeIntroEndsOnTheCreditsWithTheMachineAsItWasFoundAndRepeatsExactly) {
  for (const char* keys : {"1,2", "2,4"}) {  // the Sound Blaster at $220, the Ultrasound at $240
    SCOPED_TRACE(keys);
    const WholeRun a = RunWholeIntro(keys);
    ASSERT_FALSE(a.result.stopped) << a.result.reason;
    EXPECT_EQ(a.result.exitCode, 0);
    // The credits: their 12 lines and an empty one at the top of the text screen.
    std::string expected;
    for (std::string_view line : CreditsText) expected += Trimmed(line) + "\n";
    EXPECT_EQ(a.screen.substr(0, expected.size() + 1), expected + "\n");
    // Timer, vector and DOS clock are back; the run lasted the song's 28 pages and more.
    EXPECT_NE(a.summary.find("\"timerDivisor\": 0,"), std::string::npos) << a.summary;
    EXPECT_NE(a.summary.find("\"timerVectorIsBios\": true"), std::string::npos) << a.summary;
    EXPECT_NE(a.summary.find("\"videoMode\": 3"), std::string::npos) << a.summary;
    const double lag = std::stod(a.summary.substr(a.summary.find("dosClockLagSeconds") + 21));
    EXPECT_GE(lag, 0.0);
    EXPECT_LT(lag, 1.0);
    EXPECT_GT(a.frames.size(), 28u * 64 * 6 * 70 / 60);  // at least a row of 6 ticks at 60 Hz per row shown
    // Music all the way: every 10 seconds of it has sound in it.
    const std::size_t tenSeconds = 2 * 48000 * 10;
    for (std::size_t from = 0; from + tenSeconds < a.audio.size() - 2 * 48000 * 5; from += tenSeconds) {
      int peak = 0;
      for (std::size_t i = from; i < from + tenSeconds; ++i) peak = std::max(peak, std::abs(int{a.audio[i]}));
      EXPECT_GT(peak, 1000) << "silence from " << from / 96000 << " s";
    }
    // The same run again gives the same frames and the same sound, bit for bit.
    const WholeRun b = RunWholeIntro(keys);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.audio, b.audio);
  }
}
