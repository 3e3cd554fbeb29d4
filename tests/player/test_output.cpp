// The software mixer and sample output, the DSP reset, the timer and clock, and PlayerInit, PlayerStart
// and PlayerStop, through the bytes and port accesses they produce.
#include <gtest/gtest.h>

#include "player/BlasterDriver.h"
#include "player/Timer.h"
#include "tests/player/PlayerKit.h"

using zub::PortAccess;

namespace {

using Kind = PortAccess::Kind;

// Port writes of the trace, as (port, value).
std::vector<std::pair<int, int>> Writes(const std::vector<PortAccess>& trace) {
  // A write is whatever is not an In, and the trace's order is kept, so tests can compare whole
  // write sequences including their order.
  std::vector<std::pair<int, int>> out;
  for (const PortAccess& a : trace)
    if (a.kind != Kind::In) out.emplace_back(a.port, a.value);
  return out;
}

int Count(const std::vector<PortAccess>& trace, int port, Kind kind) {
  int n = 0;
  for (const PortAccess& a : trace) n += a.port == port && a.kind == kind;
  return n;
}

// A sample block holding `bytes`, for a channel to play.
std::uint16_t SampleBlock(std::initializer_list<int> bytes, std::uint32_t size = 2000) {
  // Only the listed bytes are written. The default size of 2000 matches the default end offset in
  // Sound, so a channel set up with both defaults stays inside its block.
  const std::uint16_t segment = GetBlock(size);
  int k = 0;
  for (int b : bytes) SegmentPtr(segment)[k++] = static_cast<std::uint8_t>(b);
  return segment;
}

// Sets a channel up directly, without a note or a tick. Position, step and loop fields are left as
// they were, so a test that needs movement or a loop sets them itself afterwards.
void Sound(int ch, std::uint16_t segment, int mixVolume, std::uint16_t end = 2000) {
  ChannelStateType& c = ChannelState[ch];
  c.sampleSegment = segment;
  c.mixVolume = static_cast<std::int16_t>(mixVolume);
  c.active = mixVolume != 0;
  c.endOffset = end;
}

// One DAC interrupt's output byte, with no tick due.
int DacOut() {
  // With 100 samples left to the next tick, the handler mixes only what the test put into the
  // channels. The trace is cleared so that the first write found at 0x378 belongs to this
  // interrupt.
  PlayerState.tickCountdown = 100;
  CurrentMachine().Bus().ClearTrace();
  DacSampleHandler();
  for (const PortAccess& a : CurrentMachine().Bus().Trace())
    if (a.port == 0x378) return a.value;
  // No byte has this value, so a missing write cannot pass for output. It is also the result when
  // tracing is off, which does not matter to tests that look only at the channel fields.
  return -1;
}

}  // namespace

// The sum over 256 for up to four channels, and over the next power of two of the count times 64 for
// more: every channel at full scale reaches the byte's ends and never wraps past them.
TEST(Mixer, OutputBytesOfTheChannelsSumWithTheHeadroomOfTheirCount) {
  struct Case {
    const char* name;
    int byte, volume, channels, out, moduleChannels = 4;
  } cases[] = {
      {"silence", 0, 0, 4, 0x80},
      {"127 at 64", 127, 64, 1, 0x9F},
      {"-128 at 64", -128, 64, 1, 0x60},
      {"-1 at 1", -1, 1, 1, 0x7F},
      {"four at 127", 127, 64, 4, 0xFF},
      {"four at -128", -128, 64, 4, 0x00},
      {"two at 100 and 32", 100, 32, 2, 0x80 + (2 * 100 * 32 >> 8)},
      {"one of a 1-channel module", 127, 64, 1, 0x9F, 1},
      {"one of six at 127", 127, 64, 1, 0x80 + (127 * 64 >> 9), 6},
      {"six at 127", 127, 64, 6, 0x80 + (6 * 127 * 64 >> 9), 6},
      {"eight at 127", 127, 64, 8, 0xFF, 8},
      {"eight at -128", -128, 64, 8, 0x00, 8},
      {"nine at 127", 127, 64, 9, 0x80 + (9 * 127 * 64 >> 10), 9},
      {"sixteen at -128", -128, 64, 16, 0x00, 16},
      {"32 at 127", 127, 64, 32, 0xFF, 32},
      {"32 at -128", -128, 64, 32, 0x00, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerMachine pm;
    PlayerInit(DeviceDac, 0x378);
    PlayerState.channelCount = static_cast<std::uint16_t>(c.moduleChannels);
    pm.m->Bus().SetTracing(true);
    const std::uint16_t block = SampleBlock({c.byte});
    for (int ch = 0; ch < c.channels; ++ch) Sound(ch, block, c.volume);
    EXPECT_EQ(DacOut(), c.out);
  }
}

// The first advance adds 0xF000 + 0x2000 = 0x11000: the fraction keeps 0x1000 and the carry moves
// the position from 10 to 11 although the integer step is 0. The second has no carry, so 11 + 2 =
// 13.
TEST(Mixer, PositionsAdvanceIn16Point16WithCarry) {
  PlayerMachine pm;
  PlayerInit(DeviceDac, 0x378);
  Sound(0, SampleBlock({}), 64);
  ChannelState[0].position = 10;
  ChannelState[0].positionFraction = 0xF000;
  ChannelState[0].stepFraction = 0x2000;
  DacOut();
  EXPECT_EQ(ChannelState[0].positionFraction, 0x1000);
  EXPECT_EQ(ChannelState[0].position, 11);
  ChannelState[0].stepInteger = 2;
  DacOut();
  EXPECT_EQ(ChannelState[0].position, 13);
  EXPECT_EQ(ChannelState[0].positionFraction, 0x3000);
}

TEST(Mixer, ChannelEndLoopsOrSilencesTheChannel) {
  PlayerMachine pm;
  PlayerInit(DeviceDac, 0x378);
  pm.m->Bus().SetTracing(true);
  std::uint16_t block = SampleBlock({});
  // The last byte before the end offset of 1000 is the only one the first check listens for.
  SegmentPtr(block)[999] = 50;
  Sound(0, block, 64, 1000);
  ChannelState[0].loops = 1;
  ChannelState[0].loopStart = 200;
  ChannelState[0].position = 999;
  ChannelState[0].stepInteger = 2;
  EXPECT_EQ(DacOut(), 0x80 + (50 * 64 >> 8));  // the byte before the advance
  EXPECT_EQ(ChannelState[0].position, 201);    // the overshoot goes on into the loop
  // Looping changes the position only; a cleared step would freeze the channel inside its loop.
  EXPECT_EQ(ChannelState[0].stepInteger, 2);
  // An overshoot longer than the loop wraps within it.
  ChannelState[0].position = 999;
  // 999 + 1801 = 2800 passes the end by 1800. The loop is 1000 - 200 = 800 bytes long, and 1800 %
  // 800 = 200, so the position becomes 400. Subtracting the loop length just once would leave it
  // beyond the end.
  ChannelState[0].stepInteger = 1801;
  DacOut();
  EXPECT_EQ(ChannelState[0].position, 200 + (999 + 1801 - 1000) % 800);

  // A one-shot sample: inactive with volume 0 on the interrupt that reaches the end, silent after it.
  Sound(1, SampleBlock({0, 0, 0, 100, 100}), 64, 4);
  ChannelState[1].sampleNumber = 1;
  ChannelState[1].position = 3;
  ChannelState[1].stepInteger = 1;
  // Mutes the looping channel so that the output byte comes from channel 1 alone.
  ChannelState[0].mixVolume = 0;
  // The last byte, at position 3, is still heard: it is mixed before the advance to 4 ends the
  // channel.
  EXPECT_EQ(DacOut(), 0x80 + (100 * 64 >> 8));
  EXPECT_EQ(ChannelState[1].active, 0);
  EXPECT_EQ(ChannelState[1].mixVolume, 0);
  EXPECT_EQ(ChannelState[1].position, 0);
  EXPECT_EQ(ChannelState[1].stepInteger, 0);
  EXPECT_EQ(DacOut(), 0x80);

  // A loop whose start lies outside the data being played ends the channel instead.
  Sound(2, block, 64, 1000);
  ChannelState[2].loops = 1;
  // The loop would run from 3000 to 1000, which leaves no length to wrap an overshoot within.
  ChannelState[2].loopStart = 3000;
  ChannelState[2].position = 999;
  ChannelState[2].stepInteger = 1;
  DacOut();
  EXPECT_EQ(ChannelState[2].active, 0);
  EXPECT_EQ(ChannelState[2].position, 0);
}

TEST(Mixer, TheTickRunsBeforeTheSampleOfItsInterrupt) {
  ModBuilder b;
  b.samples[0] = ModSample{.lengthWords = 100};
  b.samples[0].data.assign(200, 100);
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  pm.m->Bus().SetTracing(true);
  // A countdown of 1 makes the very first interrupt run a tick, so the song starts without a delay
  // of one tick.
  EXPECT_EQ(PlayerState.tickCountdown, 1);
  DacSampleHandler();
  EXPECT_EQ(PlayerState.row, 0);
  // The tick reloads the countdown with 22000 / 50 = 440 samples.
  EXPECT_EQ(PlayerState.tickCountdown, 440);
  // The new note is already in this interrupt's byte, which would be 0x80 if the tick ran after
  // the mixing. The write of 0x20 to port 0x20 is the end of interrupt.
  ASSERT_EQ(Writes(pm.m->Bus().Trace()),
            (std::vector<std::pair<int, int>>{{0x378, 0x80 + (100 * 64 >> 8)}, {0x20, 0x20}}));
}

TEST(Mixer, BlasterHandlerSendsTheCommandBeforeTheTickAndTheDataAfter) {
  PlayerMachine pm;
  ASSERT_TRUE(PlayerInit(DeviceSoundBlaster, 0x220));
  Sound(0, SampleBlock({127}), 64);
  PlayerState.tickCountdown = 100;
  pm.m->Bus().SetTracing(true);
  BlasterSampleHandler();
  const auto& trace = pm.m->Bus().Trace();
  // 0x10 is the DSP's direct output command and the byte after it is the sample, so the pair must
  // not be separated by another DSP write.
  EXPECT_EQ(Writes(trace), (std::vector<std::pair<int, int>>{{0x22C, 0x10}, {0x22C, 0x9F}, {0x20, 0x20}}));
  // Each byte waits for the write buffer: a status read comes right before it.
  for (std::size_t i = 1; i < trace.size(); ++i) {
    if (trace[i].port == 0x22C && trace[i].kind == Kind::Out) {
      EXPECT_EQ(trace[i - 1].kind, Kind::In);
    }
  }
}

TEST(Mixer, TheWaitForTheDspGivesUpWhereNoDspAnswers) {
  zub::MachineConfig none;
  none.sbPort.reset();
  PlayerMachine pm({}, none);
  EXPECT_FALSE(PlayerInit(DeviceSoundBlaster, 0x220));
  // The failed PlayerInit does not set up this port, so the test supplies it to reach the
  // handler's wait.
  PlayerState.dspWritePort = 0x22C;
  PlayerState.tickCountdown = 100;
  pm.m->Bus().SetTracing(true);
  BlasterSampleHandler();  // returns: the status port of no card reads busy for ever
  // Each of the two bytes, command and sample, polls the status at most 64 times and is then
  // written anyway. An unbounded wait would hang inside the interrupt.
  EXPECT_EQ(Count(pm.m->Bus().Trace(), 0x22C, Kind::In), 2 * 64);
  EXPECT_EQ(Count(pm.m->Bus().Trace(), 0x22C, Kind::Out), 2);
}

TEST(Mixer, ResetDspPulsesOnceWithACardAndOneHundredAndOneTimesWithout) {
  {
    PlayerMachine pm;
    pm.m->Bus().SetTracing(true);
    const zub::Time start = pm.m->Now();
    EXPECT_EQ(ResetDsp(0x220), 1);
    const auto& trace = pm.m->Bus().Trace();
    EXPECT_EQ(Writes(trace), (std::vector<std::pair<int, int>>{{0x226, 1}, {0x226, 0}}));
    EXPECT_EQ(Count(trace, 0x22A, Kind::In), 1);
    // One attempt has two waits of 1 ms, one for each half of the pulse.
    EXPECT_LT(pm.m->Now() - start, 3 * zub::kNsPerMs);
  }
  zub::MachineConfig none;
  none.sbPort.reset();
  PlayerMachine pm({}, none);
  pm.m->Bus().SetTracing(true);
  const zub::Time start = pm.m->Now();
  EXPECT_EQ(ResetDsp(0x220), 0);
  // Each of the 101 attempts writes 1 and then 0 and reads the status port once before the reset
  // gives up.
  EXPECT_EQ(Count(pm.m->Bus().Trace(), 0x226, Kind::Out), 2 * 101);
  EXPECT_EQ(Count(pm.m->Bus().Trace(), 0x22A, Kind::In), 101);
  // 202 waits of 1 ms, each with its service call and the pulses' bus cycles.
  EXPECT_GE(pm.m->Now() - start, 202 * zub::kNsPerMs);
  EXPECT_LT(pm.m->Now() - start, 205 * zub::kNsPerMs);
}

// The divisor is 1193182 / rate, low byte first: 50 gives 23863 = 0x5D37. At 18 the quotient is
// 66287, too large for 16 bits, so 0 is sent, which the timer takes as 65536, about 18.2 Hz. Rate
// 0 gets the same divisor and must not reach the division.
TEST(Timer, RatesAndTheBiosRateReachTheTimerAsDivisors) {
  struct Case {
    int rate, low, high;
  } cases[] = {{22000, 0x36, 0x00}, {50, 0x37, 0x5D}, {19, 0x4F, 0xF5}, {18, 0x00, 0x00}, {0, 0x00, 0x00}};
  for (const Case& c : cases) {
    PlayerMachine pm;
    pm.m->Bus().SetTracing(true);
    SetTimerRate(static_cast<std::uint16_t>(c.rate));
    EXPECT_EQ(Writes(pm.m->Bus().Trace()), (std::vector<std::pair<int, int>>{{0x40, c.low}, {0x40, c.high}, {0x43, 0}}))
        << c.rate;
  }
  PlayerMachine pm;
  pm.m->Bus().SetTracing(true);
  RestoreTimerRate();
  EXPECT_EQ(Writes(pm.m->Bus().Trace()), (std::vector<std::pair<int, int>>{{0x40, 0}, {0x40, 0}, {0x43, 0}}));
}

TEST(Timer, TheDosClockIsSetFromTheRealTimeClock) {
  EXPECT_EQ(BcdToBinary(0x59), 59);
  EXPECT_EQ(BcdToBinary(0x00), 0);
  EXPECT_EQ(BcdToBinary(0x19), 19);
  zub::MachineConfig config;
  config.rtcStart = {1997, 12, 31, 23, 59, 59};
  PlayerMachine pm({}, config);
  pm.m->Delay(5000);
  Registers r;  // DOS's clock put wrong, as a player that owned interrupt 08h leaves it...
  // DOS function 2Dh sets the time, here with hour 8 in CH and minute 0 in CL.
  r.ax = 0x2D00;
  r.cx = Registers::Pair(8, 0);
  Intr(0x21, r);
  RestoreDosClock();  // ...and is put right
  Registers date;
  // Function 2Ah returns the year in CX, the month in DH and the day in DL.
  date.ax = 0x2A00;
  Intr(0x21, date);
  EXPECT_EQ(date.cx, 1998);  // five seconds after 23:59:59 on New Year's Eve
  EXPECT_EQ(date.DH(), 1);
  EXPECT_EQ(date.DL(), 1);
  Registers time;
  time.ax = 0x2C00;
  // Function 2Ch returns the hour in CH, the minute in CL and the second in DH.
  Intr(0x21, time);
  EXPECT_EQ(time.CH(), 0);
  EXPECT_EQ(time.CL(), 0);
  EXPECT_EQ(time.DH(), 3);  // 00:00:04.00 as BIOS ticks reads back a little earlier
}

// No time passes before the restore, so the date must not yet roll over to the new year.
TEST(Timer, RestoreDosClockAtTheLastSecondOfTheYear) {
  zub::MachineConfig config;
  config.rtcStart = {1997, 12, 31, 23, 59, 59};
  PlayerMachine pm({}, config);
  RestoreDosClock();
  Registers date;
  date.ax = 0x2A00;
  Intr(0x21, date);
  EXPECT_EQ(date.cx, 1997);
  EXPECT_EQ(date.DH(), 12);
  EXPECT_EQ(date.DL(), 31);
  // The tolerance leaves room for the DOS clock's steps of one BIOS tick, about 55 ms.
  EXPECT_NEAR(pm.m->DosEpochSeconds(), pm.m->Clock().EpochSecondsAt(pm.m->Now()), 0.1);
}

TEST(Start, PlayerInitChoosesAndProbesTheDevice) {
  {
    PlayerMachine pm;
    PlayerState.deviceKind = DeviceDac;
    // A refused call leaves the device kind alone, yet the master volume stands at 64 afterwards.
    EXPECT_EQ(PlayerInit(3, 0x220), 0);
    EXPECT_EQ(PlayerState.deviceKind, DeviceDac);
    EXPECT_EQ(PlayerState.masterVolume, 64);
  }
  {
    PlayerMachine pm;
    pm.m->Bus().SetTracing(true);
    EXPECT_EQ(PlayerInit(DeviceDac, 0x3BC), 1);
    // The DAC is accepted without touching a port, so success here says nothing about whether one
    // is connected.
    EXPECT_TRUE(pm.m->Bus().Trace().empty());
    EXPECT_EQ(PlayerState.port, 0x3BC);
  }
  {
    PlayerMachine pm;
    EXPECT_EQ(PlayerInit(DeviceSoundBlaster, 0x220), 1);
    EXPECT_EQ(PlayerState.port, 0x220);
    EXPECT_EQ(PlayerState.dspWritePort, 0x22C);
    // A failed probe must not overwrite the settings of the card found before, or later output
    // would go to the wrong port.
    EXPECT_EQ(PlayerInit(DeviceSoundBlaster, 0x240), 0);  // nothing there
    EXPECT_EQ(PlayerState.port, 0x220);
    EXPECT_EQ(PlayerState.dspWritePort, 0x22C);
    EXPECT_EQ(PlayerState.deviceKind, DeviceSoundBlaster);
  }
}

TEST(Start, StartAndStopProgramTheTimerTheVectorAndTheDsp) {
  ModBuilder b;
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Load(DeviceSoundBlaster, 0x220));
  const FarPtr bios = pm.m->Vector(8);
  pm.m->Bus().SetTracing(true);
  EXPECT_EQ(PlayerStart(22000), 1);
  // 0xD1 turns the speaker on. The timer follows with 1193182 / 22000 = 54 = 0x36.
  EXPECT_EQ(Writes(pm.m->Bus().Trace()),
            (std::vector<std::pair<int, int>>{{0x22C, 0xD1}, {0x40, 0x36}, {0x40, 0x00}, {0x43, 0x00}}));
  EXPECT_EQ(pm.m->Bus().Trace().front().port, 0x22C);  // the speaker-on command waits for the DSP
  EXPECT_EQ(pm.m->Bus().Trace().front().kind, Kind::In);
  EXPECT_EQ(pm.m->Vector(8), HandlerAddress(BlasterSampleHandler));
  EXPECT_EQ(PlayerState.savedTimerVector, bios);
  // The song stands just before its beginning: the first tick steps past row 63 to row 0 and the
  // order position wraps from 0xFFFF to 0.
  EXPECT_EQ(PlayerState.row, 63);
  EXPECT_EQ(PlayerState.orderPosition, 0xFFFF);
  EXPECT_EQ(ChannelState[2].endOffset, 0xFFFF);
  EXPECT_EQ(ChannelState[2].patternLoopCount, -1);

  pm.m->Delay(100);  // the song plays: its first row began at the first interrupt
  EXPECT_EQ(PlayerState.orderPosition, 0);
  // 100 ms at 22000 Hz is about 2200 interrupts with two DSP writes each, so 1000 is a loose lower
  // bound.
  EXPECT_GT(Count(pm.m->Bus().Trace(), 0x22C, Kind::Out), 1000);

  pm.m->Bus().ClearTrace();
  PlayerStop();
  std::vector<std::pair<int, int>> writes = Writes(pm.m->Bus().Trace());
  // Interrupts still come until the vector is back: skip their bytes.
  std::erase_if(writes, [](const auto& w) { return w.first == 0x22C || w.first == 0x20; });
  // Stops the test here if writes are missing, since the slice below would otherwise run past the
  // end of the vector.
  ASSERT_GE(writes.size(), 5u);
  // The timer gets its BIOS rate back before the DSP is reset.
  EXPECT_EQ(std::vector(writes.begin(), writes.begin() + 5),
            (std::vector<std::pair<int, int>>{{0x40, 0}, {0x40, 0}, {0x43, 0}, {0x226, 1}, {0x226, 0}}));
  EXPECT_EQ(pm.m->Vector(8), bios);
  EXPECT_EQ(pm.m->PitChip().Divisor(), 0);
}

TEST(Start, StartComputesTheClockForTheRateAndReportsTooFastABlaster) {
  // 44000 is the highest rate reported as good. Both rates give 880 samples a tick, because the
  // division by 50 drops the remainder.
  for (const auto& [rate, result] : {std::pair{44000, 1}, std::pair{44001, 0}}) {
    PlayerMachine pm(ModBuilder().Bytes());
    ASSERT_TRUE(pm.Load(DeviceSoundBlaster, 0x220));
    EXPECT_EQ(PlayerStart(static_cast<std::uint16_t>(rate)), result);
    EXPECT_EQ(pm.m->Vector(8), HandlerAddress(BlasterSampleHandler));  // plays all the same
    EXPECT_EQ(PlayerState.samplesPerTick, rate / 50);
    PlayerStop();
  }
}

TEST(Start, EveryWayOutAfterStartPutsTheMachineBack) {
  PlayerMachine pm(ModBuilder().Bytes());
  const zub::RunResult r = pm.m->Run([] {
    PlayerInit(DeviceSoundBlaster, 0x220);
    PlayerLoad("ZUB.EXE");
    PlayerStart(22000);
    Delay(50);
    // The program ends here without calling PlayerStop, so the exit path has to restore the vector
    // and the rate itself.
    RunError(204);
  });
  EXPECT_EQ(r.exitCode, 204);
  EXPECT_TRUE(pm.m->TimerVectorIsBios());
  EXPECT_EQ(pm.m->PitChip().Divisor(), 0);

  // A run that stops the player itself does not stop it twice.
  PlayerMachine again(ModBuilder().Bytes());
  again.m->Bus().SetTracing(true);
  const zub::RunResult ok = again.m->Run([] {
    PlayerInit(DeviceDac, 0x378);
    PlayerLoad("ZUB.EXE");
    PlayerStart(22000);
    Delay(20);
    PlayerStop();
    // Halt takes the exit path too, after the player has already been stopped.
    Halt(0);
  });
  EXPECT_EQ(ok.exitCode, 0);
  // Each rate change writes two divisor bytes to 0x40; a second stop would bring the count to 6.
  EXPECT_EQ(Count(again.m->Bus().Trace(), 0x40, Kind::Out), 2 + 2);  // one SetTimerRate, one RestoreTimerRate
}
