// The Ultrasound's side of loading, starting and stopping: the samples' layout in DRAM, long samples, a
// module too large for the card, and the timer, vector and card state around the replay.
#include <gtest/gtest.h>

#include "player/GusDriver.h"
#include "player/GusReplay.h"
#include "tests/player/GusTrace.h"
#include "tests/player/PlayerKit.h"

using gustest::CountWrites;
using gustest::Gf1Writes;

namespace {

ModSample WithData(ModSample s, std::uint8_t seed) {
  s.data.resize(std::size_t{s.lengthWords} * 2);
  for (std::size_t k = 0; k < s.data.size(); ++k) s.data[k] = static_cast<std::int8_t>(seed + k * 7);
  return s;
}

bool DramHolds(std::uint32_t address, const std::vector<std::int8_t>& data, std::size_t from = 0,
               std::size_t count = SIZE_MAX) {
  for (std::size_t k = from; k < data.size() && k - from < count; ++k) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(k - from);
    if (GusPeek(static_cast<std::uint8_t>(a >> 16), static_cast<std::uint16_t>(a)) !=
        static_cast<std::uint8_t>(data[k]))
      return false;
  }
  return true;
}

std::uint8_t ReadVoiceControl(int voice) {
  GusSelectVoice(static_cast<std::uint16_t>(voice));
  PortOut(0x343, 0x80);
  return PortIn(0x345);
}

}  // namespace

TEST(GusLoad, SamplesLieBackToBackFromAddressSixteenWithTheirLoops) {
  ModBuilder b;
  b.samples[0] = WithData(ModSample{.lengthWords = 50}, 1);  // 100 bytes, no loop
  // 200 bytes, loop from 50 for 100
  b.samples[1] = WithData(ModSample{.lengthWords = 100, .loopStart = 25, .loopLength = 50}, 2);
  // 20 bytes, a loop from 10 that runs past the data
  b.samples[3] = WithData(ModSample{.lengthWords = 10, .loopStart = 5, .loopLength = 100}, 3);
  // 20 bytes, a loop that starts past the data
  b.samples[4] = WithData(ModSample{.lengthWords = 10, .loopStart = 12, .loopLength = 4}, 4);
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Load(DeviceUltrasound, 0x240));

  const struct {
    std::uint32_t start, loopStart, end;
    std::uint8_t loops;
  } expected[] = {{16, 16, 115, 0}, {116, 166, 266, 1}, {0, 0, 0, 0}, {316, 326, 336, 1}, {336, 336, 355, 0}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i + 1);
    const SampleInfo& s = ModuleData.samples[i];
    EXPECT_EQ(s.dramStart, expected[i].start);
    EXPECT_EQ(s.dramLoopStart, expected[i].loopStart);
    EXPECT_EQ(s.dramEnd, expected[i].end);
    EXPECT_EQ(s.loops, expected[i].loops);
    EXPECT_EQ(s.dataSegment, 0);
    if (s.dramStart) {
      EXPECT_TRUE(DramHolds(s.dramStart, b.samples[i].data));
    }
  }
  EXPECT_EQ(PlayerState.dramNext, 356u);
  // The header values stay as loaded: the software devices' end-of-loop length is not applied here.
  EXPECT_EQ(ModuleData.samples[1].length, 200);
  EXPECT_EQ(ModuleData.samples[1].loopStart, 50);
  EXPECT_EQ(ModuleData.samples[1].loopLength, 100);
  EXPECT_EQ(ModuleData.samples[2].length, 0);
  // The detection's test byte is gone: the bytes below 16, which an empty sample plays, are silence.
  for (std::uint16_t a = 0; a < 16; ++a) EXPECT_EQ(GusPeek(0, a), 0) << a;
}

TEST(GusLoad, SamplesLongerThanTheTransferBlockOrASegmentGoUpWhole) {
  ModBuilder b;
  b.samples[0] = WithData(ModSample{.lengthWords = 32767}, 5);  // 65534 bytes: two pieces of the 65528-byte block
  b.samples[1] = WithData(ModSample{.lengthWords = 32768}, 9);  // 65536 bytes: keeps the 65534 a segment holds
  b.samples[2] = WithData(ModSample{.lengthWords = 3}, 100);
  PlayerMachine pm(b.Bytes());
  const std::uint32_t free = MaxAvail();
  ASSERT_TRUE(pm.Load(DeviceUltrasound, 0x240));
  EXPECT_EQ(ModuleData.samples[1].dramStart, 16u + 65534);
  EXPECT_EQ(ModuleData.samples[1].dramEnd, 16u + 2 * 65534 - 1);
  EXPECT_EQ(ModuleData.samples[2].dramStart, 16u + 2 * 65534);
  EXPECT_TRUE(DramHolds(16 + 65520, b.samples[0].data, 65520));  // across the piece boundary at 65528
  EXPECT_TRUE(DramHolds(16 + 65534, b.samples[1].data, 0, 65534));
  EXPECT_TRUE(DramHolds(16 + 2 * 65534, b.samples[2].data));  // read from its own place in the file
  EXPECT_EQ(MaxAvail(), free - 1024);                         // one pattern block; the transfer block is freed
}

TEST(GusLoad, RefusesWhatTheCardOrTheMachineCannotHold) {
  ModBuilder three, four;
  for (int i = 0; i < 4; ++i) {
    if (i < 3) three.samples[i] = WithData(ModSample{.lengthWords = 32767}, 1);
    four.samples[i] = WithData(ModSample{.lengthWords = 32767}, 1);
  }
  zub::MachineConfig quarter;
  quarter.gusDramKb = 256;
  zub::MachineConfig little;
  little.freeMemoryKb = 60;
  ModBuilder one;
  one.samples[0] = WithData(ModSample{.lengthWords = 500}, 1);
  std::vector<std::uint8_t> cut = one.Bytes();
  cut.resize(cut.size() - 10);
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    zub::MachineConfig config;
    std::uint16_t kind;
    std::uint32_t needed, available;
  } cases[] = {
      {"three long samples in 256 KiB", three.Bytes(), quarter, LoadOk, 0, 0},
      {"four long samples in 256 KiB", four.Bytes(), quarter, LoadUltrasound, 16 + 4 * 65534, 256 * 1024},
      {"no room for the transfer block", one.Bytes(), little, LoadTransferMemory, 0, 0},
      {"a file that ends early",
       cut,
       {},
       LoadShortFile,
       static_cast<std::uint32_t>(cut.size() + 10),
       static_cast<std::uint32_t>(cut.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerMachine pm(c.file, c.config);
    PlayerOptions.shortFileFails = 1;
    EXPECT_EQ(pm.Load(DeviceUltrasound, 0x240), c.kind == LoadOk);
    EXPECT_EQ(LoadFailure.kind, c.kind);
    EXPECT_EQ(LoadFailure.needed, c.needed);
    EXPECT_EQ(LoadFailure.available, c.available);
    if (c.kind == LoadUltrasound) {
      EXPECT_EQ(GusPeek(0, 16), 0);  // nothing went up
    }
  }
  // As the intro loads it, a file that ends early is the runtime's error 100.
  PlayerMachine pm(cut);
  const zub::RunResult r = pm.m->Run([] {
    PlayerInit(DeviceUltrasound, 0x240);
    PlayerLoad("ZUB.EXE");
    Halt(0);
  });
  EXPECT_EQ(r.exitCode, 100);
}

TEST(GusStart, InitDetectsAndPutsTheBiosTimerRateBack) {
  zub::MachineConfig noCard;
  noCard.gusPort.reset();
  for (const auto& [config, found] : {std::pair{zub::MachineConfig{}, 1}, std::pair{noCard, 0}}) {
    SCOPED_TRACE(found);
    PlayerMachine pm({}, config);
    EXPECT_EQ(PlayerInit(DeviceUltrasound, 0x240), found);
    EXPECT_EQ(PlayerState.deviceKind, DeviceUltrasound);
    EXPECT_EQ(PlayerState.gusPort, 0x240);
    EXPECT_EQ(PlayerState.masterVolume, 64);
    // The detection's waits ran the counter at 0xB4B4; from the next reload on it counts 65536 again.
    EXPECT_EQ(pm.m->PitChip().Divisor(), 0);
    EXPECT_TRUE(pm.m->TimerVectorIsBios());
  }
}

TEST(GusStart, StartHooksTheTickAtFiftyHertzAndStopPutsTimerVectorCardAndClockBack) {
  ModBuilder b;
  b.samples[0] = WithData(ModSample{.lengthWords = 2000, .loopLength = 2000}, 1);
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Load(DeviceUltrasound, 0x240));
  const FarPtr bios = pm.m->Vector(8);
  PlayerState.samplesPerTick = 1234;
  PlayerState.baseSamplesPerTick = 4321;
  StepTable.integer[428] = 77;
  pm.m->Bus().SetTracing(true);
  EXPECT_EQ(PlayerStart(22000), 1);
  EXPECT_EQ(Gf1Writes(pm.m->Bus().Trace()), (std::vector<std::string>{"v0 0E=000D", "v0 4C=0003"}));
  EXPECT_EQ(PlayerState.mixRate, 22000);
  EXPECT_EQ(PlayerState.gusRate, 44100);
  EXPECT_EQ(PlayerState.samplesPerTick, 1234);
  EXPECT_EQ(PlayerState.baseSamplesPerTick, 4321);
  EXPECT_EQ(StepTable.integer[428], 77);
  EXPECT_EQ(pm.m->PitChip().Divisor(), 23863);
  EXPECT_EQ(pm.m->Vector(8), HandlerAddress(GusTick));
  EXPECT_EQ(PlayerState.savedTimerVector, bios);
  EXPECT_EQ(PlayerState.row, 63);
  EXPECT_EQ(PlayerState.orderPosition, 0xFFFF);

  // One tick per interrupt, each ending with its EOI; the BIOS's handler is not called meanwhile.
  pm.m->Bus().ClearTrace();
  const std::uint32_t biosTicks = pm.m->BiosTicks();
  gustest::AudioListener listener(*pm.m);
  pm.m->Delay(2000);
  const int ticks = CountWrites(pm.m->Bus().Trace(), 0x20, 0x20);
  EXPECT_NEAR(ticks, 100, 2);
  EXPECT_EQ(PlayerState.row, (ticks - 1) / 6);
  EXPECT_EQ(pm.m->BiosTicks(), biosTicks);
  EXPECT_GT(listener.Rms(), 100);  // the note sounds

  pm.m->Bus().ClearTrace();
  PlayerStop();
  const auto& t = pm.m->Bus().Trace();
  EXPECT_EQ(CountWrites(t, 0x43, 0x34), 3001 + 32);  // GusReset
  int zeroDivisors = 0;                              // RestoreTimerRate before and after it
  for (std::size_t i = 0; i + 2 < t.size(); ++i)
    zeroDivisors += t[i].port == 0x40 && t[i].value == 0 && t[i + 1].port == 0x40 && t[i + 1].value == 0 &&
                    t[i + 2].port == 0x43 && t[i + 2].value == 0;
  EXPECT_EQ(zeroDivisors, 2);
  EXPECT_EQ(pm.m->Vector(8), bios);
  EXPECT_EQ(pm.m->PitChip().Divisor(), 0);
  EXPECT_EQ(pm.m->PitChip().Mode(), 2);  // GusDelay's mode; the BIOS rate all the same
  EXPECT_EQ(ReadVoiceControl(0) & 0x03, 0x03);
  EXPECT_NEAR(pm.m->DosEpochSeconds(), pm.m->Clock().EpochSecondsAt(pm.m->Now()), 1.0);
}
