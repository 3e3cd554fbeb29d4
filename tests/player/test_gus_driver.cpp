// The Ultrasound driver on the virtual GF1: register values of the conversions, DRAM access, detection,
// the reset with its delays and the timer state they leave, and the sizing of the card's DRAM.
#include <gtest/gtest.h>

#include "player/GusDriver.h"
#include "tests/CardPorts.h"
#include "tests/player/GusTrace.h"
#include "tests/player/PlayerKit.h"

using gustest::CountWrites;
using gustest::Gf1Writes;

namespace {

// A bound machine with its Ultrasound at 0x240, the driver pointed at it, and the port trace on.
struct GusMachine {
  explicit GusMachine(zub::MachineConfig config = {}) : pm({}, std::move(config)) {
    PlayerState.gusPort = 0x240;
    PlayerState.gusRate = 44100;
    pm.m->Bus().SetTracing(true);
  }
  std::vector<std::string> Writes() {
    std::vector<std::string> w = Gf1Writes(pm.m->Bus().Trace());
    pm.m->Bus().ClearTrace();
    return w;
  }
  PlayerMachine pm;
};

// One line of Gf1Writes for `voice`, e.g. " 00=0003". Appended piece by piece: GCC 12 at -O3 reports a
// false -Wrestrict overlap for `"v" + std::to_string(v) + ...`, which inserts in front of a temporary.
std::string VoiceWrite(int voice, const char* write) {
  std::string line = "v";
  line += std::to_string(voice);
  line += write;
  return line;
}

std::uint8_t ReadVoiceControl(int voice) {
  GusSelectVoice(static_cast<std::uint16_t>(voice));
  return cards::ProgramGf1({}).ReadByte(0x80);
}

// Only DRAM: 256 KiB whose address lines stop at bit 17, so that every bank above answers with bank 0.
class MirroringDram final : public zub::PortDevice {
 public:
  std::uint8_t Read(std::uint16_t port, zub::Time) override { return port == 0x347 ? dram_[address_ & 0x3FFFF] : 0xFF; }
  void Write(std::uint16_t port, std::uint8_t value, zub::Time) override {
    if (port == 0x343) reg_ = value;
    if (port == 0x345 && reg_ == 0x44) address_ = (address_ & 0xFFFF) | (std::uint32_t{value} << 16);
    if (port == 0x347) dram_[address_ & 0x3FFFF] = value;
  }
  void WriteWord(std::uint16_t port, std::uint16_t value, zub::Time) override {
    if (port == 0x344 && reg_ == 0x43) address_ = (address_ & 0xF0000) | value;
  }

 private:
  std::uint8_t reg_ = 0;
  std::uint32_t address_ = 0;
  std::vector<std::uint8_t> dram_ = std::vector<std::uint8_t>(0x40000);
};

}  // namespace

TEST(GusDriver, VolumesFollowTheCurveOfFiveLines) {
  GusMachine g;
  const std::pair<int, int> cases[] = {{0, 0x0000},  {1, 0xAC30},  {15, 0xCAD0},    {16, 0xCD00}, {31, 0xDCF0},
                                       {32, 0xDE00}, {47, 0xE580}, {48, 0xE600},    {58, 0xE9C0}, {59, 0xEA08},
                                       {64, 0xEB70}, {65, 0xAA00}, {0xFFFF, 0xAA00}};
  for (const auto& [volume, value] : cases) {
    SCOPED_TRACE(volume);
    g.Writes();
    GusSelectVoice(3);
    GusSetVolume(static_cast<std::uint16_t>(volume));
    char expected[24];
    std::snprintf(expected, sizeof expected, "v3 09=%04X", value);
    EXPECT_EQ(g.Writes(), std::vector<std::string>{expected});
  }
}

TEST(GusDriver, AddressesSplitIntoTheHighAndLowRegistersAsTheCardReadsThem) {
  GusMachine g;
  GusSelectVoice(2);
  GusSetAddress(0x0A, 16);
  GusSetAddress(0x02, 0x12345);
  GusSetAddress(0x04, 0xFFFFF);
  EXPECT_EQ(g.Writes(), (std::vector<std::string>{"v2 0A=0000", "v2 0B=2000", "v2 02=0246", "v2 03=8A00", "v2 04=1FFF",
                                                  "v2 05=FE00"}));
  // The card holds the address in bits 28..9 of its position, with a fraction of 0.
  PortOut(0x343, 0x82);
  EXPECT_EQ(PortIn(0x344) | PortIn(0x345) << 8, 0x0246);
  PortOut(0x343, 0x83);
  EXPECT_EQ(PortIn(0x344) | PortIn(0x345) << 8, 0x8A00);
}

TEST(GusDriver, FrequencyFromThePeriodTruncatesInOrder) {
  GusMachine g;
  GusSelectVoice(0);
  for (int period : {856, 428, 214, 113, 1}) GusSetFrequency(static_cast<std::uint16_t>(period));
  EXPECT_EQ(g.Writes(),
            (std::vector<std::string>{"v0 01=005E", "v0 01=00BE", "v0 01=017E", "v0 01=02D4", "v0 01=4000"}));
  GusSetFrequency(0);       // no period: the voice keeps its frequency
  PlayerState.gusRate = 0;  // before PlayerStart there is no output rate to convert to
  GusSetFrequency(428);
  EXPECT_TRUE(g.Writes().empty());
}

TEST(GusDriver, UploadAndPeekCrossA64KiBBoundaryAndKeepTheInterruptFlag) {
  GusMachine g;
  const std::uint16_t block = GetBlock(16);
  const std::uint8_t bytes[3] = {0x11, 0x80, 0xFF};
  std::memcpy(SegmentPtr(block) + 5, bytes, 3);
  for (bool flag : {true, false}) {
    if (flag)
      EnableInterrupts();
    else
      DisableInterrupts();
    GusUpload(FarPtr{5, block}, 0x00, 0xFFFF, 3);
    EXPECT_EQ(g.pm.m->InterruptFlag(), flag);
  }
  EnableInterrupts();
  EXPECT_EQ(GusPeek(0x00, 0xFFFF), 0x11);
  EXPECT_EQ(GusPeek(0x01, 0x0000), 0x80);
  EXPECT_EQ(GusPeek(0x01, 0x0001), 0xFF);
  EXPECT_EQ(GusPeek(0x00, 0x0000), 0x00);  // the low word wrapped into the high byte, not onto 0
  // Every byte selects its address afresh: both address registers, then the data.
  g.pm.m->Bus().ClearTrace();
  GusPoke(0x0F, 0x1234, 0x5A);
  const auto& t = g.pm.m->Bus().Trace();
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(Gf1Writes(t), (std::vector<std::string>{"v0 43=1234", "v0 44=000F"}));
  EXPECT_EQ(t[4].port, 0x347);
  EXPECT_EQ(t[4].value, 0x5A);
  EXPECT_EQ(GusPeek(0x0F, 0x1234), 0x5A);
}

TEST(GusDriver, DetectionFindsACardByItsDramAndStopsEveryVoice) {
  zub::MachineConfig noDram;
  noDram.gusDramKb = 0;
  const struct {
    const char* what;
    zub::MachineConfig config;
    std::uint16_t port;
    std::uint16_t found;
  } cases[] = {
      {"a card", {}, 0x240, 1}, {"nothing at the port", {}, 0x250, 0}, {"a card without DRAM", noDram, 0x240, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GusMachine g(c.config);
    EXPECT_EQ(GusDetect(c.port), c.found);
    EXPECT_EQ(PlayerState.gusPort, c.port);
    // After the reset and the DRAM test, every voice is stopped once more.
    const std::vector<std::string> w = Gf1Writes(g.pm.m->Bus().Trace(), c.port);
    ASSERT_GE(w.size(), 32u);
    for (int v = 0; v < 32; ++v) EXPECT_EQ(w[w.size() - 32 + v], VoiceWrite(v, " 00=0003"));
    if (c.found) {
      EXPECT_EQ(GusPeek(0, 0), 0x42);
      for (int v : {0, 13, 31}) EXPECT_EQ(ReadVoiceControl(v) & 0x03, 0x03) << v;
    }
  }
}

TEST(GusDriver, ResetWaitsThreeThousandAndOneDelaysThenOnePerVoiceAndLeavesThePitAtB4B4) {
  GusMachine g;
  GusReset();
  const auto& trace = g.pm.m->Bus().Trace();
  // The delays are counted by the PIT reloads they make; the GF1 runs again after the 3001st.
  int delays = 0, delaysBeforeRunning = -1, reg = -1;
  for (const zub::PortAccess& a : trace) {
    if (a.kind != zub::PortAccess::Kind::Out) continue;
    if (a.port == 0x43 && a.value == 0x34) ++delays;
    if (a.port == 0x343) reg = a.value;
    if (a.port == 0x345 && reg == 0x4C && a.value == 7) delaysBeforeRunning = delays;
  }
  EXPECT_EQ(delays, 3001 + 32);
  EXPECT_EQ(delaysBeforeRunning, 3001);
  EXPECT_EQ(CountWrites(trace, 0x240, 0x09), 1);  // mix control: line out on, latches on
  EXPECT_EQ(g.pm.m->PitChip().Mode(), 2);
  EXPECT_EQ(g.pm.m->PitChip().Divisor(), 0xB4B4);

  std::vector<std::string> expected = {"v0 4C=0000", "v0 4C=0007"};
  for (int v = 0; v < 32; ++v)
    for (int twice = 0; twice < 2; ++twice)
      for (const char* r : {" 00=0003", " 0D=0003"}) expected.push_back(VoiceWrite(v, r));
  EXPECT_EQ(Gf1Writes(trace), expected);
}

TEST(GusDriver, ADelayReloadsTheCounterAndWaitsAtLeastSixPitClocks) {
  GusMachine g;
  const zub::Time before = g.pm.m->Now();
  GusDelay();
  const zub::Time spent = g.pm.m->Now() - before;
  EXPECT_GE(spent, 6 * zub::kNsPerSecond / zub::kPitHz);
  EXPECT_LT(spent, 50'000);
  const auto& t = g.pm.m->Bus().Trace();
  ASSERT_GE(t.size(), 9u);
  const std::pair<int, int> reload[] = {{0x43, 0x34}, {0x40, 0xB4}, {0x40, 0xB4}, {0x43, 0x00}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t[i].port, reload[i].first);
    EXPECT_EQ(t[i].value, reload[i].second);
  }
}

TEST(GusDriver, DramIsSizedByTheBanksThatKeepAByte) {
  for (std::uint32_t kb : {256u, 512u, 768u, 1024u}) {
    SCOPED_TRACE(kb);
    zub::MachineConfig config;
    config.gusDramKb = kb;
    GusMachine g(config);
    GusPoke(0, 0, 0x42);
    EXPECT_EQ(GusDramSize(), kb * 1024);
    for (std::uint8_t high : {0x00, 0x04, 0x08, 0x0C}) EXPECT_EQ(GusPeek(high, 0), 0) << int{high};
  }
  zub::MachineConfig none;
  none.gusPort.reset();
  {
    GusMachine g(none);
    EXPECT_EQ(GusDramSize(), 0u);
  }
  GusMachine mirrored(none);
  MirroringDram dram;
  mirrored.pm.m->Attach(0x343, 5, &dram);
  EXPECT_EQ(GusDramSize(), 256u * 1024);
}
