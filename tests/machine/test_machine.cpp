// The virtual PC through its ports and services, the way a DOS program sees it.
#include <gtest/gtest.h>

#include "machine/Services.h"
#include "tests/TestMachine.h"

using zub::kNsPerMs;
using zub::kNsPerSecond;
using zub::Time;

namespace {

int handlerCalls = 0;
void CountingHandlerWithEoi() {
  ++handlerCalls;
  PortOut(0x20, 0x20);
}
void CountingHandlerWithoutEoi() { ++handlerCalls; }

}  // namespace

TEST(Vga, StatusBitsFollowTheScanOfMode13) {
  TestMachine m;
  Registers r;
  r.ax = 0x0013;
  Intr(0x10, r);
  const Time start = m->Now();  // the mode's timeline starts here, at line 0
  auto statusAt = [&](double line, double column) {
    const Time t = start + static_cast<Time>((line * 800 + column) * 1e9 / 25'175'000.0) + 1;
    return m->VgaChip().StatusAt(t);
  };
  EXPECT_EQ(statusAt(10, 100), 0x00);   // drawing
  EXPECT_EQ(statusAt(10, 700), 0x01);   // horizontal blanking
  EXPECT_EQ(statusAt(405, 100), 0x01);  // below the picture, before the retrace
  EXPECT_EQ(statusAt(412, 10), 0x09);   // vertical retrace
  EXPECT_EQ(statusAt(413, 790), 0x09);
  EXPECT_EQ(statusAt(414, 10), 0x01);       // retrace over, still blanked
  EXPECT_EQ(statusAt(449 + 412, 5), 0x09);  // next frame
  // 70.086 Hz: the retrace comes every 14.268 ms.
  const Time first = m->VgaChip().NextRetraceStart(start);
  const Time second = m->VgaChip().NextRetraceStart(first);
  EXPECT_NEAR(static_cast<double>(second - first), 1e9 / 70.086, 2'000);
}

TEST(Vga, PollingTheStatusPortSeesTheSameTimesAsStepping) {
  // Two machines poll until the retrace: one through the fast path, one with the bus traced (which turns
  // the skipping off). Both must see the retrace at the same virtual time.
  TestMachine fast;
  Time seen[2];
  for (int run = 0; run < 2; ++run) {
    zub::Machine machine;
    BindMachine(&machine);
    machine.Bus().SetTracing(run == 1);
    while (PortIn(0x3DA) & 0x08) {
    }
    while (!(PortIn(0x3DA) & 0x08)) {
    }
    seen[run] = machine.Now();
    BindMachine(fast.machine.get());
  }
  EXPECT_EQ(seen[0], seen[1]);
}

TEST(Vga, DacReadsBackWhatWasWrittenWithAutoIncrement) {
  TestMachine m;
  PortOut(0x3C8, 10);
  for (std::uint8_t v : {1, 2, 3, 63, 64 + 5, 255}) PortOut(0x3C9, v);  // components are masked to 6 bits
  PortOut(0x3C7, 10);
  std::uint8_t got[6];
  for (auto& g : got) g = PortIn(0x3C9);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], 2);
  EXPECT_EQ(got[2], 3);
  EXPECT_EQ(got[3], 63);
  EXPECT_EQ(got[4], 5);
  EXPECT_EQ(got[5], 63);
}

TEST(Pit, LatchedCountFallsAsTimeRunsAndSecondLatchIsIgnored) {
  TestMachine m;
  PortOut(0x43, 0x34);  // counter 0, low then high, mode 2
  PortOut(0x40, 0x00);
  PortOut(0x40, 0x10);  // 4096
  auto latch = [] {
    PortOut(0x43, 0x00);
    const std::uint8_t low = PortIn(0x40);
    return static_cast<std::uint16_t>(low | PortIn(0x40) << 8);
  };
  const std::uint16_t a = latch();
  m->AdvanceTo(m->Now() + 1'000'000);  // 1 ms = 1193 PIT clocks
  const std::uint16_t b = latch();
  EXPECT_LE(a, 4096);
  EXPECT_GT(a, 4090);
  EXPECT_NEAR(a - b, 1193 + 4, 3);  // three more port accesses of about 1.19 clocks each
  PortOut(0x43, 0x00);
  m->AdvanceTo(m->Now() + 100'000);
  PortOut(0x43, 0x00);  // ignored: the first latch has not been read
  const std::uint8_t low = PortIn(0x40);
  const std::uint16_t c = static_cast<std::uint16_t>(low | PortIn(0x40) << 8);
  EXPECT_NEAR(b - c, 5, 2);
}

TEST(Pit, ModeThreeCountsByTwoAndNewCountWaitsForTheEndOfTheHalfCycle) {
  // The BIOS state: mode 3 with count 0 (65536); latched values are even. A new count written without a
  // control word is loaded at the end of the half-cycle under way: in the high half it then runs the low
  // half first, so the next interrupt comes half a new period after the middle of the old one; in the low
  // half the interrupt still comes at the old time.
  for (const std::int64_t writeTick : {std::int64_t{1000}, std::int64_t{40000}}) {
    TestMachine m;
    PortOut(0x43, 0x00);
    EXPECT_EQ(PortIn(0x40) % 2, 0);
    (void)PortIn(0x40);
    m->AdvanceTo(zub::TimeOfTick(writeTick, zub::kPitHz));
    PortOut(0x40, 54);
    PortOut(0x40, 0);
    const std::int64_t first = writeTick < 32768 ? 32768 + 27 : 65536;
    const Time due = m->PitChip().NextTerminalCount(m->Now());
    EXPECT_EQ(due, zub::TimeOfTick(first, zub::kPitHz)) << writeTick;
    EXPECT_EQ(m->PitChip().NextTerminalCount(due), zub::TimeOfTick(first + 54, zub::kPitHz)) << writeTick;
  }
}

TEST(Pic, HandlerWithoutEoiBlocksAndOnePendingRequestWaits) {
  TestMachine m;
  handlerCalls = 0;
  SetIntVec(8, HandlerAddress(CountingHandlerWithoutEoi));
  PortOut(0x43, 0x34);
  PortOut(0x40, 100);
  PortOut(0x40, 0);  // 100 clocks: about 84 us
  m->AdvanceTo(m->Now() + kNsPerMs);
  EXPECT_EQ(handlerCalls, 1);             // in service without an EOI: no more
  EXPECT_TRUE(m->PicChip().Requested());  // and the later requests collapsed into one
  SetIntVec(8, HandlerAddress(CountingHandlerWithEoi));
  PortOut(0x20, 0x20);  // the EOI delivers the pending one at once
  EXPECT_EQ(handlerCalls, 2);
  m->AdvanceTo(m->Now() + kNsPerMs);
  EXPECT_NEAR(handlerCalls, 2 + 12, 1);
}

TEST(Pic, NothingIsDeliveredWhileInterruptsAreDisabled) {
  TestMachine m;
  handlerCalls = 0;
  SetIntVec(8, HandlerAddress(CountingHandlerWithEoi));
  PortOut(0x43, 0x34);
  PortOut(0x40, 100);
  PortOut(0x40, 0);
  DisableInterrupts();
  m->AdvanceTo(m->Now() + kNsPerMs);
  EXPECT_EQ(handlerCalls, 0);
  EnableInterrupts();
  EXPECT_EQ(handlerCalls, 1);  // one pending request, the rest lost
}

TEST(Vectors, AreFarPointersInMemoryAndSurviveSaveAndRestore) {
  TestMachine m;
  const FarPtr bios = GetIntVec(8);
  EXPECT_EQ(bios, (FarPtr{0xFEA5, 0xF000}));
  EXPECT_EQ(m->Mem().Read16(0, 0x20), 0xFEA5);
  EXPECT_EQ(m->Mem().Read16(0, 0x22), 0xF000);
  const FarPtr mine = HandlerAddress(CountingHandlerWithEoi);
  SetIntVec(8, mine);
  EXPECT_EQ(GetIntVec(8), mine);
  EXPECT_FALSE(m->TimerVectorIsBios());
  SetIntVec(8, bios);
  EXPECT_TRUE(m->TimerVectorIsBios());
}

TEST(Clock, DosFallsBehindWhileAHandlerOwnsIrq0AndIsSetAgain) {
  TestMachine m;
  const double startLag = m->Clock().EpochSecondsAt(m->Now()) - m->DosEpochSeconds();
  m->AdvanceTo(m->Now() + 3 * kNsPerSecond);  // the BIOS handler keeps the tick count going
  EXPECT_NEAR(m->Clock().EpochSecondsAt(m->Now()) - m->DosEpochSeconds(), startLag, 0.1);
  SetIntVec(8, HandlerAddress(CountingHandlerWithEoi));
  m->AdvanceTo(m->Now() + 5 * kNsPerSecond);
  EXPECT_NEAR(m->Clock().EpochSecondsAt(m->Now()) - m->DosEpochSeconds(), startLag + 5, 0.1);
  // Setting the DOS date and time from the battery clock repairs it.
  Registers t;
  t.ax = 0x0200;
  Intr(0x1A, t);
  auto bcd = [](std::uint8_t v) { return (v >> 4) * 10 + (v & 15); };
  Registers d;
  d.ax = 0x0400;
  Intr(0x1A, d);
  Registers set;
  set.ax = 0x2B00;
  set.cx = static_cast<std::uint16_t>(bcd(d.CH()) * 100 + bcd(d.CL()));
  set.dx = Registers::Pair(static_cast<std::uint8_t>(bcd(d.DH())), static_cast<std::uint8_t>(bcd(d.DL())));
  Intr(0x21, set);
  EXPECT_EQ(set.AL(), 0);
  set.ax = 0x2D00;
  set.cx = Registers::Pair(static_cast<std::uint8_t>(bcd(t.CH())), static_cast<std::uint8_t>(bcd(t.CL())));
  set.dx = Registers::Pair(static_cast<std::uint8_t>(bcd(t.DH())), 0);
  Intr(0x21, set);
  EXPECT_EQ(set.AL(), 0);
  const double lag = m->Clock().EpochSecondsAt(m->Now()) - m->DosEpochSeconds();
  EXPECT_GE(lag, -0.06);
  EXPECT_LT(lag, 1.0);
  // An invalid date is refused.
  set.ax = 0x2B00;
  set.cx = 1979;
  Intr(0x21, set);
  EXPECT_EQ(set.AL(), 0xFF);
}

TEST(Memory, BlocksStartAtOffsetZeroAndLargestFreeBlockTracksThem) {
  zub::MachineConfig config;
  config.freeMemoryKb = 200;
  TestMachine m(config);
  EXPECT_EQ(MaxAvail(), 200u * 1024);
  const std::uint16_t a = GetBlock(65536), b = GetBlock(65536), c = GetBlock(1000);
  EXPECT_EQ(b - a, 0x1000);
  EXPECT_EQ(c - b, 0x1000);
  EXPECT_EQ(MaxAvail(), 200u * 1024 - 2 * 65536 - 1008);
  FreeBlock(b, 65536);
  EXPECT_EQ(MaxAvail(), 200u * 1024 - 2 * 65536 - 1008);  // the 64 KiB hole is smaller than the rest at the end
  const std::uint16_t d = GetBlock(65536);
  EXPECT_EQ(d, b);  // first fit takes the hole
  FreeBlock(d, 65536);
  FreeBlock(c, 1000);  // and c joins the hole and the rest
  EXPECT_EQ(MaxAvail(), 200u * 1024 - 65536);
  // Offsets wrap inside the segment as on the real machine.
  SegmentPtr(a)[0xFFFF] = 7;
  EXPECT_EQ(m->Mem().Read8(a, 0xFFFF), 7);
}

namespace {
int exitProcRuns = 0;
void ExitProc() { ++exitProcRuns; }
void AllocateTooMuch() {
  AddExitProc(ExitProc);
  (void)GetBlock(65536);
  (void)GetBlock(65536);
}
void FreeWrongSize() {
  const std::uint16_t s = GetBlock(1024);
  FreeBlock(s, 2048);
}
void ReadMissingFile() {
  FileRec f;
  OpenFile(f, "zub.exe");
}
void ReadPastEnd() {
  FileRec f;
  OpenFile(f, "ZUB.EXE");
  FileSeek(f, FileSize(f) - 2);
  std::uint8_t buffer[4];
  FileRead(f, buffer, 4);
}
}  // namespace

TEST(Runtime, ErrorsReportRunExitChainFirstAndExitWithTheirNumber) {
  struct Case {
    void (*program)();
    std::size_t programBytes;
    int code;
    const char* line;
  } cases[] = {
      {AllocateTooMuch, 0, 203, "Runtime error 203: heap overflow"},
      {FreeWrongSize, 0, 204, "Runtime error 204: invalid pointer operation"},
      {ReadMissingFile, 0, 2, "Runtime error 2: file not found (zub.exe)"},
      {ReadPastEnd, 10, 100, "Runtime error 100: disk read error (ZUB.EXE)"},
  };
  for (const Case& c : cases) {
    zub::MachineConfig config;
    config.freeMemoryKb = 100;
    config.programFile.assign(c.programBytes, 0x55);
    TestMachine m(config);
    exitProcRuns = 0;
    const zub::RunResult r = m->Run(c.program);
    EXPECT_EQ(r.exitCode, c.code) << c.line;
    EXPECT_EQ(m->TextScreen().substr(0, m->TextScreen().find('\n')), c.line);
    if (c.program == AllocateTooMuch) {
      EXPECT_EQ(exitProcRuns, 1);
    }
  }
}

TEST(Runtime, RandomAndRoundingAreTheClassicOnes) {
  TestMachine m;
  const std::uint16_t first[5] = {Random(20), Random(20), Random(20), Random(20), Random(20)};
  EXPECT_EQ(std::vector<std::uint16_t>(first, first + 5), (std::vector<std::uint16_t>{0, 0, 17, 4, 5}));
  EXPECT_EQ(Round(2.5), 2);
  EXPECT_EQ(Round(3.5), 4);
  EXPECT_EQ(Round(-2.5), -2);
  EXPECT_EQ(Round(2.4999), 2);
  EXPECT_EQ(Round(-7.6), -8);
}

TEST(Runtime, NoCoprocessorMeansAMessageAndExitCode255) {
  zub::MachineConfig config;
  config.fpu = false;
  TestMachine m(config);
  const zub::RunResult r = m->Run([] { FAIL() << "the program must not start"; });
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(m->TextScreen().substr(0, 30), "Numeric co-processor required\n");
}

TEST(Runtime, ReadKeyLetsTimeRunToTheKeyAndStopsWhenNoneWillCome) {
  TestMachine m;
  m->Keys().TypeAt(2 * kNsPerSecond, 'x');
  m->ScheduleKeys();
  static char got;
  static Time when;
  zub::RunResult r = m->Run([] {
    got = ReadKey();
    when = CurrentMachine().Now();
    ReadKey();
  });
  EXPECT_EQ(got, 'x');
  EXPECT_GE(when, 2 * kNsPerSecond);
  EXPECT_LT(when, 2 * kNsPerSecond + kNsPerMs);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.exitCode, zub::kExitCodeStopped);
}

TEST(Runtime, DelayCostsExactlyItsMilliseconds) {
  TestMachine m;
  const Time before = m->Now();
  Delay(202);
  EXPECT_EQ(m->Now() - before, 202 * kNsPerMs + zub::kServiceCallNs);
}

TEST(Runtime, ConsoleWritesLinesAndScrolls) {
  TestMachine m;
  ClrScr();
  for (int i = 0; i < 30; ++i) WriteLn("line " + std::to_string(i));
  Write("tail");
  const std::string screen = m->TextScreen();
  EXPECT_EQ(screen.substr(0, screen.find('\n')), "line 6");
  EXPECT_NE(screen.find("line 29\ntail\n"), std::string::npos);
}

TEST(Time, ConversionsAreExactInverses) {
  using zub::TicksAt;
  using zub::TimeOfTick;
  for (std::int64_t hz : {std::int64_t{1'193'182}, std::int64_t{25'175'000}, std::int64_t{28'322'000},
                          std::int64_t{48'000}, std::int64_t{44'100}}) {
    for (std::int64_t k : {std::int64_t{0}, std::int64_t{1}, std::int64_t{54}, hz - 1, hz, hz + 1, 7 * hz + 12345,
                           std::int64_t{1} << 40}) {
      const Time t = TimeOfTick(k, hz);
      EXPECT_EQ(TicksAt(t, hz), k) << hz << " " << k;
      if (t > 0) {
        EXPECT_EQ(TicksAt(t - 1, hz), k - 1) << hz << " " << k;
      }
    }
  }
}

TEST(Clock, AMidnightPassedUnderTheBiosMovesTheDosDateOnceWhateverCallComesFirst) {
  zub::MachineConfig config;
  config.rtcStart = {.year = 1997, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 58};
  for (const std::uint8_t first : {0x2A, 0x2B, 0x2C, 0x2D}) {
    TestMachine m(config);
    m->AdvanceTo(m->Now() + 3 * kNsPerSecond);  // the BIOS tick count wraps and sets the midnight flag
    EXPECT_EQ(m->Mem().Read8(0x40, 0x70), 1);
    Registers r;
    r.ax = Registers::Pair(first, 0);
    if (first == 0x2B) {
      r.cx = 1998;
      r.dx = Registers::Pair(1, 1);
    }
    if (first == 0x2D) r.cx = Registers::Pair(0, 0);
    Intr(0x21, r);
    Registers d;
    d.ax = 0x2A00;
    Intr(0x21, d);
    EXPECT_EQ(d.cx, 1998) << int{first};
    EXPECT_EQ(d.DH(), 1) << int{first};
    EXPECT_EQ(d.DL(), 1) << int{first};
  }
}
