// Scene 3 against a stand-in for the player's timer interrupt that walks PlayerState.row through the
// patterns, watched at every retrace; and the credits screen.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "font_table.h"
#include "graphics/BigText.h"
#include "graphics/Video.h"
#include "intro/Intro.h"
#include "intro/Scenes.h"
#include "player/Player.h"
#include "tests/TestMachine.h"
#include "texts.h"

namespace {

using zub::kNsPerMs;
using zub::Time;

constexpr std::uint8_t kPicture = 7;  // what the screen shows before the scene draws anything
constexpr std::uint8_t kInk = 140;
constexpr int kBandRows = 82;
constexpr std::uint16_t kPitDivisor = 1193;  // about 1 kHz

// The row clock: one row every `framesPerRow` frames, changed only in the middle of a frame, so the row
// that the scene reads right after a retrace is the row of that whole retrace.
struct RowClock {
  int framesPerRow = 4;
  std::uint64_t nextChange = 0;
  std::uint16_t skipRow = 0xFFFF;  // jumped over once, in pattern skipPattern
  std::uint16_t skipPattern = 0;
} rowClock;

void AdvanceRow() {
  PlayerState.row = static_cast<std::uint16_t>((PlayerState.row + 1) % 64);
  if (PlayerState.row == 0) ++PlayerState.orderPosition;
}

void RowHandler() {
  zub::Machine& m = CurrentMachine();
  const Time toRetrace = m.VgaChip().NextRetraceStart(m.Now()) - m.Now();
  if (m.Frames() >= rowClock.nextChange && toRetrace > 5 * kNsPerMs && toRetrace < 10 * kNsPerMs) {
    AdvanceRow();
    if (PlayerState.row == rowClock.skipRow && PlayerState.orderPosition == rowClock.skipPattern) AdvanceRow();
    rowClock.nextChange = m.Frames() + static_cast<std::uint64_t>(rowClock.framesPerRow);
  }
  PortOut(0x20, 0x20);
}

void StartRowClock(int framesPerRow, std::uint16_t row, std::uint16_t order) {
  PlayerState.row = row;
  PlayerState.orderPosition = order;
  rowClock = RowClock{};
  rowClock.framesPerRow = framesPerRow;
  rowClock.nextChange = CurrentMachine().Frames() + static_cast<std::uint64_t>(framesPerRow);
  SetIntVec(8, HandlerAddress(RowHandler));
  PortOut(0x43, 0x34);
  PortOut(0x40, kPitDivisor & 0xFF);
  PortOut(0x40, kPitDivisor >> 8);
}

// What one frame showed, taken at the start of its retrace.
struct Seen {
  std::uint16_t row = 0, order = 0;
  int upperInk = 0, lowerInk = 0;  // ink pixels in rows 0..42 and 43..81, where the two lines of a couplet stand
  bool bandBlank = false;          // rows 0..81 hold nothing but ink
  bool restIntact = false;         // rows 82..199 still show the picture
  std::uint8_t dacRed1 = 0;        // DAC entry 1, red
  std::vector<std::uint8_t> band{};
};

struct Watch final : zub::HostLink {
  std::vector<Seen> frames;
  bool keepBands = false;
  void OnFrame(const zub::Frame& f) override {
    const std::uint8_t* s = SegmentPtr(kScreenSegment);
    Seen seen{.row = PlayerState.row,
              .order = PlayerState.orderPosition,
              .bandBlank = true,
              .restIntact = true,
              .dacRed1 = f.dac[3]};
    for (int o = 0; o < kBandRows * 320; ++o) {
      if (s[o] == kInk)
        ++(o < 43 * 320 ? seen.upperInk : seen.lowerInk);
      else if (s[o] != 0)
        seen.bandBlank = false;
    }
    for (int o = kBandRows * 320; o < 64000; ++o) seen.restIntact &= s[o] == kPicture;
    if (keepBands) seen.band.assign(s, s + kBandRows * 320);
    frames.push_back(std::move(seen));
  }
  // The first frame that saw the given row in the given pattern.
  std::size_t First(std::uint16_t row, std::uint16_t order) const {
    for (std::size_t i = 0; i < frames.size(); ++i)
      if (frames[i].row == row && frames[i].order == order) return i;
    ADD_FAILURE() << "row " << row << " of pattern " << order << " never seen";
    return frames.size();
  }
};

struct Lyrics : ::testing::Test {
  TestMachine m;
  Watch watch;
  void SetUp() override {
    IntroReset();
    SetGraphicsMode();
    std::memset(SegmentPtr(kScreenSegment), kPicture, 64000);
    for (int k = 0; k < 768; ++k) Palette[k] = 200;  // 50 in the DAC, dimmed by up to 7
    m->SetHost(&watch);
  }
  void TearDown() override { m->SetHost(nullptr); }
  const Seen& At(std::size_t i) {
    static const Seen none{};
    if (i < watch.frames.size()) return watch.frames[i];
    ADD_FAILURE() << "frame " << i << " not seen";
    return none;
  }
  // One page's drawing and blanking, each right after the retrace in which its row was first seen (a
  // blanking waits for one more retrace of its own).
  void ExpectFirstPageTiming(std::uint16_t order) {
    SCOPED_TRACE("pattern " + std::to_string(order));
    const std::size_t r0 = watch.First(0, order), r16 = watch.First(16, order), r31 = watch.First(31, order),
                      r32 = watch.First(32, order), r48 = watch.First(48, order), r63 = watch.First(63, order);
    EXPECT_EQ(At(r0).upperInk, 0);
    EXPECT_GT(At(r0 + 1).upperInk, 0);
    EXPECT_EQ(At(r16).lowerInk, 0);
    EXPECT_GT(At(r16 + 1).lowerInk, 0);
    EXPECT_FALSE(At(r31 + 1).bandBlank);  // the couplet stands on the picture until row 31
    EXPECT_TRUE(At(r31 + 2).bandBlank);
    EXPECT_EQ(At(r31 + 2).upperInk + At(r31 + 2).lowerInk, 0);
    EXPECT_EQ(At(r32).upperInk, 0);
    EXPECT_GT(At(r32 + 1).upperInk, 0);
    EXPECT_EQ(At(r48).lowerInk, 0);
    EXPECT_GT(At(r48 + 1).lowerInk, 0);
    EXPECT_GT(At(r63 + 1).upperInk + At(r63 + 1).lowerInk, 0);
    for (std::size_t i = r0; i <= r63 + 1 && i < watch.frames.size(); ++i) EXPECT_TRUE(At(i).restIntact) << i;
  }
};

TEST_F(Lyrics, LinesAndBlankingsFollowTheRowsAndThePalettePulses) {
  struct Case {
    std::uint16_t startRow;
  };
  // Starting on row 0 the first line comes after one retrace; starting past it, the rest of the pattern
  // shows the bare picture and the page waits for row 0 of the next.
  for (const Case c : {Case{0}, Case{5}}) {
    SCOPED_TRACE("start on row " + std::to_string(c.startRow));
    watch.frames.clear();
    std::memset(SegmentPtr(kScreenSegment), kPicture, 64000);
    StartRowClock(4, c.startRow, 10);
    m->Keys().Type('k');  // one page only
    ShowLyricPages();
    const std::uint16_t page = c.startRow == 0 ? 10 : 11;
    if (c.startRow == 0) {
      EXPECT_GT(At(1).upperInk, 0);
    }
    for (std::size_t i = 0; i < watch.First(0, page); ++i) EXPECT_EQ(At(i).upperInk + At(i).lowerInk, 0) << i;
    ExpectFirstPageTiming(page);
    // Full brightness on rows 0, 8, 16, ..., one step lower on each following row: what a frame shows
    // was sent after the retrace before it.
    for (std::size_t i = 0; i + 1 < watch.frames.size(); ++i)
      ASSERT_EQ(At(i + 1).dacRed1, 50 - At(i).row % 8) << "frame " << i + 1 << " after row " << At(i).row;
    (void)ReadKey();
  }
}

TEST_F(Lyrics, AKeyEndsTheSceneOnlyAfterThePagesLastBlanking) {
  const double rowSeconds = 4 / 70.086;
  struct Case {
    double atRow;  // when the key is typed, in rows after the start; below 0: already waiting
  };
  for (const Case c : {Case{-1}, Case{20.5}, Case{62.5}}) {
    SCOPED_TRACE("key at row " + std::to_string(c.atRow));
    watch.frames.clear();
    std::memset(SegmentPtr(kScreenSegment), kPicture, 64000);
    StartRowClock(4, 0, 3);
    if (c.atRow < 0) {
      m->Keys().Type('q');
    } else {
      m->Keys().TypeAt(m->Now() + static_cast<Time>(c.atRow * rowSeconds * 1e9), 'q');
      m->ScheduleKeys();
    }
    ShowLyricPages();
    EXPECT_EQ(IntroState.lyricIndex, 3);
    EXPECT_FALSE(IntroState.lyricsDone);
    EXPECT_EQ(PlayerState.row, 63);
    EXPECT_EQ(PlayerState.orderPosition, 3);
    ExpectFirstPageTiming(3);
    // The scene returned straight after the blanking's retrace, with the band black and the key pending.
    EXPECT_EQ(watch.frames.size(), watch.First(63, 3) + 2);
    const std::uint8_t* s = SegmentPtr(kScreenSegment);
    for (int o = 0; o < kBandRows * 320; ++o) ASSERT_EQ(s[o], 0) << o;
    ASSERT_TRUE(KeyPressed());
    EXPECT_EQ(ReadKey(), 'q');
  }
}

TEST_F(Lyrics, ASkippedRowDelaysThePageUntilItComesAgain) {
  StartRowClock(4, 0, 0);
  rowClock.skipRow = 16;
  rowClock.skipPattern = 0;
  m->Keys().Type('k');
  ShowLyricPages();
  const std::size_t late = watch.First(16, 1);
  for (std::size_t i = 0; i <= late; ++i) EXPECT_EQ(At(i).lowerInk, 0) << i;
  EXPECT_GT(At(late + 1).lowerInk, 0);
  EXPECT_EQ(PlayerState.orderPosition, 1);
  EXPECT_EQ(IntroState.lyricIndex, 3);
}

TEST_F(Lyrics, TwentyEightPagesShowEveryCoupletInTurnAndThenTheSceneEnds) {
  watch.keepBands = true;
  StartRowClock(2, 0, 0);
  ShowLyricPages();
  EXPECT_EQ(IntroState.lyricIndex, 57);
  EXPECT_TRUE(IntroState.lyricsDone);
  EXPECT_EQ(PlayerState.orderPosition, 27);
  EXPECT_EQ(PlayerState.row, 63);
  EXPECT_FALSE(KeyPressed());
  // Each couplet as it stands just before its blanking: on the picture for the very first, on black after.
  const Segment scratch = AllocBuffer();
  auto expectCouplet = [&](std::size_t frame, int couplet, std::uint8_t background) {
    std::memset(SegmentPtr(scratch), background, kBandRows * 320);
    DrawBigText(LyricTable.upper[couplet - 1], FontTable, 8, 1, kInk, scratch);
    DrawBigText(LyricTable.lower[couplet - 1], FontTable, 8, 40, kInk, scratch);
    const std::vector<std::uint8_t> expected(SegmentPtr(scratch), SegmentPtr(scratch) + kBandRows * 320);
    EXPECT_EQ(At(frame).band, expected) << "couplet " << couplet;
  };
  for (std::uint16_t page = 0; page < 28; ++page) {
    expectCouplet(watch.First(31, page), 2 * page + 1, page == 0 ? kPicture : 0);
    expectCouplet(watch.First(63, page), 2 * page + 2, 0);
  }
  EXPECT_EQ(watch.frames.size(), watch.First(63, 27) + 2);
}

TEST(Credits, TwelveLinesAndAnEmptyOneFillTheTopOfTheScreen) {
  TestMachine m;
  ClrScr();
  ShowCredits();
  Write("#");  // where the cursor was left
  std::vector<std::string> lines;
  const std::string screen = m->TextScreen();
  for (std::size_t start = 0; start < screen.size();) {
    const std::size_t end = screen.find('\n', start);
    lines.push_back(screen.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 25u);
  for (int i = 0; i < 12; ++i) {
    std::string expected(CreditsText[i]);
    while (!expected.empty() && expected.back() == ' ') expected.pop_back();
    EXPECT_EQ(lines[i], expected) << "line " << i + 1;
  }
  EXPECT_EQ(lines[12], "");
  EXPECT_EQ(lines[13], "#");
}

}  // namespace
