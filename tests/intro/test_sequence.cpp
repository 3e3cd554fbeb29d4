// The scene sequence as a user meets it: the dialogue on the text screen, then the scenes, the ending.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "appended_block.h"
#include "host/capture/Headless.h"
#include "intro/Intro.h"
#include "player/Player.h"
#include "tests/TestMachine.h"

namespace {

struct SequenceRun {
  zub::RunResult result;
  std::string screen;
  std::uint8_t mode = 0;
  bool timerIsBios = false;
  std::uint16_t timerDivisor = 1;
};

// The built program with its appended block, as the virtual drive serves it.
std::vector<std::uint8_t> ProgramFile() {
  std::ifstream in(ZUB_PROGRAM_FILE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SequenceRun RunIntro(const std::string& keys, zub::MachineConfig config = {}) {
  zub::Options options;
  options.machine = std::move(config);
  if (options.machine.programFile.empty()) options.machine.programFile = ProgramFile();
  std::string error;
  EXPECT_TRUE(zub::ParseKeys(keys, options.keys, error)) << error;
  TestMachine m(options.machine);
  zub::TypeKeys(*m, options.keys);
  m->SetStopTime(900 * zub::kNsPerSecond);  // the whole intro is about four minutes
  IntroReset();
  SequenceRun run;
  run.result = m->Run(ZubMain);
  run.screen = m->TextScreen();
  run.mode = m->VgaChip().Mode();
  run.timerIsBios = m->TimerVectorIsBios();
  run.timerDivisor = m->PitChip().Divisor();
  return run;
}

std::string Lines(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) s += std::string(l) + "\n";
  while (std::count(s.begin(), s.end(), '\n') < 25) s += "\n";
  return s;
}

}  // namespace

TEST(Sequence, DeviceAndPortPromptsIgnoreOtherKeysWithoutAnyOutput) {
  // The run stops where the program waits for a key that never comes; the screen shows only the prompt.
  SequenceRun device = RunIntro("x,0,3,enter,space");
  EXPECT_TRUE(device.result.stopped);
  EXPECT_EQ(device.screen, Lines({"Pick a source:", "1 - Sound blaster", "2 - Gravis Ultrasound"}));

  SequenceRun port = RunIntro("2,9,0,a");
  EXPECT_TRUE(port.result.stopped);
  EXPECT_EQ(port.screen, Lines({"Choose your port number:", "1 - $210", "2 - $220", "3 - $230", "4 - $240", "5 - $250",
                                "6 - $260", "7 - $270", "8 - $280"}));
}

TEST(Sequence, ANoAnsweringCardIsReportedInTextModeWithExitCodeOne) {
  zub::MachineConfig noCards;
  noCards.sbPort.reset();
  noCards.gusPort.reset();
  SequenceRun sb = RunIntro("1,3", noCards);
  EXPECT_FALSE(sb.result.stopped);
  EXPECT_EQ(sb.result.exitCode, 1);
  EXPECT_EQ(sb.mode, 3);
  EXPECT_EQ(sb.screen.substr(0, sb.screen.find("\n\n")), "spliff the light...\nNo Sound Blaster answers at port $230.");
}

TEST(Sequence, AKeyDuringSceneOneRunsTheShortSequenceToTheCredits) {
  // A key waiting from the start ends scene 1 after its first frame; it stays pending, so scene 2 runs
  // one frame and scene 3 one page; after the fade the key is read, and the credits end the run.
  SequenceRun run = RunIntro("1,2,x");
  EXPECT_FALSE(run.result.stopped) << run.result.reason;
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.mode, 3);
  EXPECT_EQ(PlayerState.masterVolume, 0);  // the fade took the music down to silence
}

TEST(Sequence, AProgramFileTooShortForThePictureStopsThePlayerBeforeTheErrorReport) {
  // The module at the end is whole, so the music starts; the picture in front of it is cut off, so its
  // first read fails with the runtime error report, and the exit chain has put the timer back by then.
  const std::vector<std::uint8_t> full = ProgramFile();
  zub::MachineConfig config;
  config.programFile.assign(full.end() - (ModuleSize + 1000), full.end());
  SequenceRun run = RunIntro("1,2", config);
  EXPECT_FALSE(run.result.stopped);
  EXPECT_EQ(run.result.exitCode, 100);
  EXPECT_EQ(run.mode, 3);
  EXPECT_NE(run.screen.find("Runtime error 100: disk read error (zub.exe)"), std::string::npos) << run.screen;
  EXPECT_EQ(PlayerState.mixRate, 22000);  // the music had been started
  EXPECT_TRUE(run.timerIsBios);
  EXPECT_EQ(run.timerDivisor, 0);
}
