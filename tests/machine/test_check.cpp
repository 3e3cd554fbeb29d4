// The check mode against the machine's shortcuts: the intro on each card and zubplay on each device, run
// once as fast as the machine can and once with every skip and fast path off, give the same digest of
// everything the program and the devices exchanged, the same pictures and the same sound. A third run
// without the digest (which takes some shortcuts only then) gives the same pictures and sound again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>

#include "host/capture/Headless.h"
#include "intro/Intro.h"
#include "tests/player/PlayerKit.h"
#include "zubplay/ZubPlay.h"

namespace {

// A sanitizer build runs many times slower; there a first stretch of each run stands for the whole.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr zub::Time kIntroLimit = 40 * zub::kNsPerSecond;
constexpr std::uint32_t kPlayMs = 8'000;
#else
constexpr zub::Time kIntroLimit = 600 * zub::kNsPerSecond;
constexpr std::uint32_t kPlayMs = 40'000;
#endif

// What a run gives: the digest, every frame and all the sound, and how it ended.
struct Outcome {
  std::uint64_t digest = 0;
  std::vector<std::uint64_t> frames;
  std::vector<std::int16_t> audio;
  zub::Time end = 0;
  int exitCode = -1;
  std::vector<double> rowTimes;  // zubplay's timeline: when each row began, as the handler saw the clock
  bool stopped = false;
  std::string reason;
  zub::Machine::HandlerCounts handlers;
};

Outcome Finish(zub::Machine& m, RunRecorder& recorder, const zub::RunResult& result) {
  recorder.Take();
  Outcome o;
  o.digest = m.Digest();
  o.frames = std::move(recorder.frameHashes);
  o.audio = std::move(recorder.audio);
  o.end = m.Now();
  o.exitCode = result.exitCode;
  o.stopped = result.stopped;
  o.reason = result.reason;
  o.handlers = m.Handlers();
  return o;
}

// The player's own handlers keep to the shapes of script the machine runs in batches: a handler that
// stopped doing so would give the same output, only slower, and no other test would see it. (The intro
// on the Sound Blaster runs some 93% of its timer interrupts in batches, zubplay over 99%; the rest come
// while the foreground makes calls of its own.)
void ExpectMostlyBatched(const Outcome& o) {
  EXPECT_GT(o.handlers.timer, 0u);
  EXPECT_GE(o.handlers.batched, o.handlers.timer * 3 / 4)
      << o.handlers.batched << " of " << o.handlers.timer << " timer interrupts ran in batches";
}

enum class Mode { kFast, kFastWithDigest, kStepwise };

Outcome RunIntro(const char* keys, Mode mode) {
  zub::Options options;
  options.programPath = ZUB_PROGRAM_FILE;
  options.machine.digest = mode != Mode::kFast;
  options.machine.stepwise = mode == Mode::kStepwise;
  std::string error;
  EXPECT_TRUE(zub::ParseKeys(keys, options.keys, error));
  auto machine = zub::BuildMachine(options, error);
  EXPECT_TRUE(machine) << error;
  if (!machine) return {};
  machine->SetStopTime(kIntroLimit);
  RunRecorder recorder(*machine);
  BindMachine(machine.get());
  IntroReset();
  const zub::RunResult result = machine->Run(ZubMain);
  return Finish(*machine, recorder, result);
}

Outcome RunZubPlay(const std::vector<std::uint8_t>& module, std::uint16_t device, std::uint16_t port, Mode mode) {
  zub::MachineConfig config;
  config.digest = mode != Mode::kFast;
  config.stepwise = mode == Mode::kStepwise;
  PlayerMachine pm(module, config);
  ZubPlayReset();
  ZubPlaySettings = {device, port, kPlayMs};
  RunRecorder recorder(*pm.m);
  const zub::RunResult result = pm.m->Run(ZubPlayMain);
  Outcome o = Finish(*pm.m, recorder, result);
  for (const TimelineRow& row : ZubPlayResult.timeline) o.rowTimes.push_back(row.ms);
  return o;
}

void ExpectSameOutput(const Outcome& fast, const Outcome& stepwise) {
  EXPECT_EQ(fast.end, stepwise.end);
  EXPECT_EQ(fast.exitCode, stepwise.exitCode);
  EXPECT_TRUE(fast.rowTimes == stepwise.rowTimes) << "the rows began at other times";
  EXPECT_TRUE(fast.frames == stepwise.frames) << "frames differ";
  ASSERT_EQ(fast.audio.size(), stepwise.audio.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < fast.audio.size(); ++i) differing += fast.audio[i] != stepwise.audio[i];
  EXPECT_EQ(differing, 0u) << "of " << fast.audio.size() << " samples";
}

template <typename Run>
void ExpectSameThreeWays(Run run) {
  const Outcome stepwise = run(Mode::kStepwise);
  const Outcome checked = run(Mode::kFastWithDigest);
  EXPECT_NE(checked.digest, 0u);
  EXPECT_EQ(checked.digest, stepwise.digest);
  ExpectSameOutput(checked, stepwise);
  ExpectSameOutput(run(Mode::kFast), stepwise);
}

std::vector<std::uint8_t> CorpusModule(const char* name) {
  const std::string dir = CorpusDir();
  if (dir.empty()) return {};
  std::ifstream in(dir + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A timer handler that is a port script, on a bare machine, while the foreground delays or polls the VGA.
struct ScriptCase {
  const char* name;
  zub::PortScript script;
  bool holdDspInReset;  // its status port then reads busy for ever, and every wait runs out of reads
  enum Foreground { kDelays, kPollsRetrace, kWritesPalette } foreground;
  std::uint8_t divisor = 54;  // the PIT's count: about 22 kHz
  bool noDac = false;         // a machine with no card at the port DAC's port
};
const ScriptCase* currentScript = nullptr;
std::uint8_t madeCount = 0;
std::uint8_t MakeByte() { return madeCount = static_cast<std::uint8_t>(madeCount * 5 + 37); }
void ScriptHandler() { PortRunScript(currentScript->script); }
void ScriptProgram() {
  PortOut(0x226, 1);
  Delay(1);
  if (!currentScript->holdDspInReset) {
    PortOut(0x226, 0);
    Delay(1);
    PortOut(0x22C, 0xD1);  // speaker on
  }
  PortOut(0x40, currentScript->divisor);
  PortOut(0x40, 0);
  SetIntVec(8, HandlerAddress(ScriptHandler, &currentScript->script));
  for (int i = 0; i < 100; ++i) {
    switch (currentScript->foreground) {
      case ScriptCase::kDelays: Delay(3); break;
      case ScriptCase::kPollsRetrace:
        PortPoll(0x3DA, 0x08, true);
        PortPoll(0x3DA, 0x08, false);
        break;
      case ScriptCase::kWritesPalette:  // blocks and sequences of OUTs that timer interrupts fall among
        if (i % 2 == 0) {
          for (int j = 0; j < 700; ++j) {
            const std::uint8_t rgb[5] = {static_cast<std::uint8_t>(j), 7, static_cast<std::uint8_t>(i), 1, 2};
            PortOut(0x3C8, static_cast<std::uint8_t>(j));
            PortOutBlock(0x3C9, rgb, 1 + j % 5);
          }
        } else {
          // Entries of one to seven components (short ones, whole ones, runs into the next entries), then
          // a sequence to two devices.
          zub::PortWrite writes[2400];
          std::size_t n = 0;
          for (int j = 0; j < 300; ++j) {
            writes[n++] = {0x3C8, static_cast<std::uint8_t>(j + i)};
            for (int k = 0; k <= j % 7; ++k) writes[n++] = {0x3C9, static_cast<std::uint8_t>(j * 3 + k)};
          }
          PortOutSequence(writes, n);
          const zub::PortWrite twoDevices[] = {{0x3C8, 5}, {0x3C9, 9}, {0x43, 0x00}, {0x3C9, 10}, {0x3C9, 11}};
          PortOutSequence(twoDevices, 5);
          // An Ultrasound upload: bytes poked (the address's low word, its high byte, the byte), then a
          // high byte alone (to the register last selected) and a byte there; then two bytes read back.
          zub::PortWrite16 pokes[5 * 64 + 2];
          n = 0;
          for (int j = 0; j < 64; ++j) {
            pokes[n++] = {0x343, 0x43};
            pokes[n++] = {0x344, static_cast<std::uint16_t>(0x1000 + j), true};
            pokes[n++] = {0x343, 0x44};
            pokes[n++] = {0x345, static_cast<std::uint16_t>(i % 16)};
            pokes[n++] = {0x347, static_cast<std::uint16_t>((j * 7 + i) & 0xFF)};
          }
          pokes[n++] = {0x345, static_cast<std::uint16_t>((i + 1) % 16)};
          pokes[n++] = {0x347, 0x99};
          PortOutSequence(pokes, n);
          auto peek = [](std::uint8_t high, std::uint16_t low) {
            PortOut(0x343, 0x44);
            PortOut(0x345, high);
            PortOut(0x343, 0x43);
            PortOutWord(0x344, low);
            return PortIn(0x347);
          };
          if (peek(static_cast<std::uint8_t>((i + 1) % 16), 0x103F) != 0x99 ||
              peek(static_cast<std::uint8_t>(i % 16), 0x1005) != ((5 * 7 + i) & 0xFF))
            PortOut(0x3C8, 0xEE);  // seen in the digest
        }
        PortPoll(0x3DA, 0x08, true);
        break;
    }
  }
}

Outcome RunCase(const ScriptCase& c, Mode mode) {
  zub::MachineConfig config;
  config.digest = mode != Mode::kFast;
  config.stepwise = mode == Mode::kStepwise;
  if (c.noDac) config.dacPort.reset();
  zub::Machine m(config);
  BindMachine(&m);
  currentScript = &c;
  madeCount = 0;
  m.SetStopTime(400'333'333);  // within a handler or a wait, whichever comes
  RunRecorder recorder(m);
  const zub::RunResult result = m.Run(ScriptProgram);
  return Finish(m, recorder, result);
}

}  // namespace

TEST(CheckMode, HandlerScriptsAreTheSameWithAndWithoutTheShortcuts) {
  using zub::PortOp;
  const PortOp dspWait = PortOp::Poll(0x22C, 0x80, false, 64);
  const PortOp eoi = PortOp::Out(0x20, 0x20);
  const zub::PortScript direct = {
      {dspWait, PortOp::Out(0x22C, 0x10), PortOp::Make(), dspWait, PortOp::OutMade(0x22C), eoi}, 6, MakeByte};
  const ScriptCase kCases[] = {
      {"direct output, delaying", direct, false, ScriptCase::kDelays},
      {"direct output, polling the VGA", direct, false, ScriptCase::kPollsRetrace},
      {"direct output, writing the palette", direct, false, ScriptCase::kWritesPalette},
      {"direct output at a rate faster than the handler", direct, false, ScriptCase::kDelays, 6},
      {"the port DAC, delaying",
       {{PortOp::Make(), PortOp::OutMade(0x378), eoi}, 3, MakeByte},
       false,
       ScriptCase::kDelays},
      {"the port DAC, delaying, with an OUT to the PIC that is no end of interrupt",
       {{PortOp::Make(), PortOp::OutMade(0x378), PortOp::Out(0x20, 0x0B)}, 3, MakeByte},
       false,
       ScriptCase::kDelays},
      {"the port DAC's script with no card at its port",
       {{PortOp::Make(), PortOp::OutMade(0x378), eoi}, 3, MakeByte},
       false,
       ScriptCase::kDelays,
       54,
       true},
      {"a DSP held in reset", direct, true, ScriptCase::kPollsRetrace},
      {"the port DAC, the Ultrasound, the PIT and a wait for the retrace",
       {{PortOp::Make(), PortOp::OutMade(0x378), PortOp::Out(0x242, 3), PortOp::Poll(0x3DA, 0x01, true, 40),
         PortOp::Out(0x43, 0x00), PortOp::Poll(0x22E, 0x80, true, 3), eoi},
        7,
        MakeByte},
       false,
       ScriptCase::kDelays},
      {"no end of interrupt",
       {{PortOp::Make(), PortOp::OutMade(0x378)}, 2, MakeByte},
       false,
       ScriptCase::kPollsRetrace},
  };
  for (const ScriptCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectSameThreeWays([&](Mode mode) {
      Outcome o = RunCase(c, mode);
      EXPECT_TRUE(o.frames.size() > 20);
      return o;
    });
  }
}

// Work between a script's accesses that calls the machine: the batch would make it at another time than
// the handler one interrupt at a time, so the check mode ends the run and says why.
std::uint8_t MakeAndWrite() {
  PortOut(0x3C8, 1);
  return MakeByte();
}
std::uint8_t MakeAndRead() {
  PortIn(0x3DA);
  return MakeByte();
}
std::uint8_t MakeAndClearTheFlag() {
  DisableInterrupts();
  return MakeByte();
}
std::size_t MakeManyAndDelay(std::uint8_t* out, std::size_t count) {
  Delay(1);
  for (std::size_t k = 0; k < count; ++k) out[k] = MakeByte();
  return count;
}

TEST(CheckMode, StopsWhereAHandlerScriptsWorkCallsTheMachine) {
  using zub::PortOp;
  const PortOp dspWait = PortOp::Poll(0x22C, 0x80, false, 64);
  const PortOp eoi = PortOp::Out(0x20, 0x20);
  const struct {
    ScriptCase run;
    bool stepwiseToo;  // makeMany is called only where interrupts run in batches
  } kCases[] = {
      {{"a write in direct output's make",
        {{dspWait, PortOp::Out(0x22C, 0x10), PortOp::Make(), dspWait, PortOp::OutMade(0x22C), eoi}, 6, MakeAndWrite},
        false,
        ScriptCase::kDelays},
       true},
      {{"a read in the port DAC's make",
        {{PortOp::Make(), PortOp::OutMade(0x378), eoi}, 3, MakeAndRead},
        false,
        ScriptCase::kPollsRetrace},
       true},
      {{"the interrupt flag in a script of no known shape",
        {{PortOp::Make(), PortOp::OutMade(0x378), PortOp::Out(0x3C8, 0), eoi}, 4, MakeAndClearTheFlag},
        false,
        ScriptCase::kDelays},
       true},
      {{"a delay in makeMany",
        {{PortOp::Make(), PortOp::OutMade(0x378), eoi}, 3, MakeByte, MakeManyAndDelay},
        false,
        ScriptCase::kDelays},
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.run.name);
    for (const Mode mode : {Mode::kFastWithDigest, Mode::kStepwise}) {
      if (mode == Mode::kStepwise && !c.stepwiseToo) continue;
      const Outcome o = RunCase(c.run, mode);
      EXPECT_TRUE(o.stopped);
      EXPECT_EQ(o.exitCode, zub::kExitCodeStopped);
      EXPECT_NE(o.reason.find("make called the machine"), std::string::npos) << o.reason;
    }
  }
}

TEST(CheckMode, TheIntroOnEachCardIsTheSameWithAndWithoutTheShortcuts) {
  for (const char* keys : {"1,2", "2,4"}) {  // the Sound Blaster at $220, the Ultrasound at $240
    SCOPED_TRACE(keys);
    ExpectSameThreeWays([&](Mode mode) {
      Outcome o = RunIntro(keys, mode);
      EXPECT_GT(o.frames.size(), 1000u);
      if (mode == Mode::kFast && keys[0] == '1') ExpectMostlyBatched(o);
      return o;
    });
  }
}

TEST(CheckMode, ZubPlayOnEachDeviceIsTheSameWithAndWithoutTheShortcuts) {
  const std::vector<std::uint8_t> module = CorpusModule("high-score.mod");
  ASSERT_FALSE(module.empty()) << "the corpus module high-score.mod is not installed";
  const struct {
    std::uint16_t device, port;
  } kDevices[] = {{DeviceSoundBlaster, 0x220}, {DeviceDac, 0x378}, {DeviceUltrasound, 0x240}};
  for (const auto& d : kDevices) {
    SCOPED_TRACE(d.device);
    ExpectSameThreeWays([&](Mode mode) {
      Outcome o = RunZubPlay(module, d.device, d.port, mode);
      EXPECT_EQ(o.exitCode, 0);
      if (mode == Mode::kFast && d.device != DeviceUltrasound) ExpectMostlyBatched(o);
      return o;
    });
  }
}

TEST(CheckMode, TheDigestSeesAWriteItsTimeAndARunOfReads) {
  // Two machines that differ in one write's time, or in how many reads a poll made, differ in digest.
  auto digestOf = [](auto&& program) {
    zub::MachineConfig config;
    config.digest = true;
    zub::Machine m(config);
    program(m);
    return m.Digest();
  };
  const std::uint64_t base = digestOf([](zub::Machine& m) {
    m.Out(0x378, 1);
    for (int i = 0; i < 5; ++i) m.In(0x379);
  });
  EXPECT_NE(base, digestOf([](zub::Machine& m) {
              m.Spend(zub::kBusCycleNs);
              m.Out(0x378, 1);
              for (int i = 0; i < 5; ++i) m.In(0x379);
            }));
  EXPECT_NE(base, digestOf([](zub::Machine& m) {
              m.Out(0x378, 1);
              for (int i = 0; i < 4; ++i) m.In(0x379);
            }));
  EXPECT_NE(base, digestOf([](zub::Machine& m) {
              m.Out(0x378, 2);
              for (int i = 0; i < 5; ++i) m.In(0x379);
            }));
  EXPECT_EQ(base, digestOf([](zub::Machine& m) {
              m.Out(0x378, 1);
              for (int i = 0; i < 5; ++i) m.In(0x379);
            }));
}
