// Tall text from a small font made here: glyph rows tripled, bits at natural width, set bits only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "graphics/BigText.h"
#include "graphics/Video.h"
#include "machine/Services.h"
#include "tests/TestMachine.h"

namespace {

constexpr std::uint8_t kSentinel = 0x5A;

bool RowMajor(std::pair<int, int> a, std::pair<int, int> b) {
  return std::tie(a.second, a.first) < std::tie(b.second, b.first);
}

// The font sits alone in a heap block of exactly 4096 bytes, so a read past its end is caught by the
// address sanitizer.
struct TestFont {
  std::unique_ptr<std::uint8_t[]> bytes = std::make_unique<std::uint8_t[]>(4096);
  TestFont() { std::memset(bytes.get(), 0, 4096); }
  std::uint8_t* Glyph(int ch) { return bytes.get() + 16 * ch; }
  const std::uint8_t* Table() const { return bytes.get(); }
};

struct BigText : ::testing::Test {
  TestMachine m;
  Segment buffer = GetBlock(0x10000);
  TestFont font;
  void SetUp() override {
    std::memset(Bytes(), 0, kScreenBytes);
    std::memset(Bytes() + kScreenBytes, kSentinel, 0x10000 - kScreenBytes);
    std::memset(font.Glyph(0xDB), 0xFF, 16);  // full block
    font.Glyph('L')[4] = 0x80;                // one pixel at the left, in glyph row 4
    font.Glyph('R')[9] = 0x01;                // one pixel at the right, in glyph row 9
  }
  std::uint8_t* Bytes() { return SegmentPtr(buffer); }
  std::uint8_t At(int x, int y) { return Bytes()[y * kScreenWidth + x]; }
  // Every pixel of the screen that is set, as (x, y) in row-major order.
  std::vector<std::pair<int, int>> Painted() {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        if (At(x, y) != 0) out.emplace_back(x, y);
      }
    }
    return out;
  }
  std::vector<std::pair<int, int>> Block(int x0, int y0, int x1, int y1) {
    std::vector<std::pair<int, int>> out;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) out.emplace_back(x, y);
    }
    return out;
  }
  bool SentinelIntact() {
    return std::all_of(Bytes() + kScreenBytes, Bytes() + 0x10000, [](std::uint8_t b) { return b == kSentinel; });
  }
};

TEST_F(BigText, SingleBitsPaintThreePixelsInTheirColumnOfTheCell) {
  struct Case {
    std::string text;
    int x, y;
    std::vector<std::pair<int, int>> expected;
  };
  // 'L' has 0x80 in glyph row 4: column x + 10(k - 1) + 2, rows y + 12..14. 'R' has 0x01 in row 9: column
  // x + 10(k - 1) + 9, rows y + 27..29.
  const std::vector<Case> cases = {
      {"L", 0, 0, {{2, 12}, {2, 13}, {2, 14}}},
      {"R", 0, 0, {{9, 27}, {9, 28}, {9, 29}}},
      {" L", 40, 100, {{52, 112}, {52, 113}, {52, 114}}},
      {"  R", -2, 152, {{27, 179}, {27, 180}, {27, 181}}},
      {"LR", 5, 7, {{7, 19}, {7, 20}, {7, 21}, {24, 34}, {24, 35}, {24, 36}}},
  };
  for (const Case& c : cases) {
    SetUp();
    DrawBigText(c.text, font.Table(), c.x, c.y, 140, buffer);
    std::vector<std::pair<int, int>> expected = c.expected;
    std::sort(expected.begin(), expected.end(), RowMajor);
    EXPECT_EQ(Painted(), expected) << '"' << c.text << "\" at " << c.x << "," << c.y;
    EXPECT_EQ(At(expected.front().first, expected.front().second), 140);
  }
}

TEST_F(BigText, FullBlockPaintsAnEightByFortyEightRectangle) {
  DrawBigChar(0xDB, font.Table(), 100, 50, 9, buffer);
  EXPECT_EQ(Painted(), Block(102, 50, 109, 97));

  SetUp();
  const std::string blocks(3, '\xDB');
  DrawBigText(blocks, font.Table(), 0, 152, 9, buffer);  // the two-column gaps stay between the cells
  std::vector<std::pair<int, int>> expected;
  for (int y = 152; y <= 199; ++y) {
    for (int k = 0; k < 3; ++k) {
      for (int x = 10 * k + 2; x <= 10 * k + 9; ++x) expected.emplace_back(x, y);
    }
  }
  EXPECT_EQ(Painted(), expected);
  EXPECT_TRUE(SentinelIntact());
}

TEST_F(BigText, ClearBitsKeepWhatIsUnderneath) {
  for (int o = 0; o < static_cast<int>(kScreenBytes); ++o) Bytes()[o] = static_cast<std::uint8_t>(o % 251);
  std::vector<std::uint8_t> picture(Bytes(), Bytes() + kScreenBytes);
  font.Glyph('A')[1] = 0x81;  // ink at the two outer columns of glyph row 1
  font.Glyph('A')[13] = 0x18;

  DrawBigText("AAA", font.Table(), 30, 60, 255, buffer);
  int changed = 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const int o = y * kScreenWidth + x;
      const int cell = (x - 30) / 10, column = (x - 30) % 10 - 2, row = (y - 60) / 3;
      const bool inCell = x >= 30 && cell < 3 && column >= 0 && y >= 60 && row < 16;
      const bool ink = inCell && (font.Glyph('A')[row] & (0x80 >> column));
      if (ink) {
        ++changed;
        EXPECT_EQ(Bytes()[o], 255) << x << "," << y;
      } else {
        ASSERT_EQ(Bytes()[o], picture[o]) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(changed, 3 * 3 * 4);

  // The same text again in the same colour changes nothing.
  const std::vector<std::uint8_t> once(Bytes(), Bytes() + kScreenBytes);
  DrawBigText("AAA", font.Table(), 30, 60, 255, buffer);
  EXPECT_TRUE(std::equal(once.begin(), once.end(), Bytes()));
}

TEST_F(BigText, EmptyTextSpacesAndEmptyGlyphsDrawNothing) {
  DrawBigText("", font.Table(), 10, 10, 1, buffer);
  DrawBigText(std::string(30, ' '), font.Table(), 8, 1, 1, buffer);
  DrawBigText(std::string_view("\xFF\x00\xFF", 3), font.Table(), 8, 40, 1, buffer);
  EXPECT_TRUE(Painted().empty());
}

TEST_F(BigText, EveryCodeDrawsOnlyItsOwnGlyph) {
  // A font in which every byte differs, so that reading a neighbouring glyph or row shows.
  std::mt19937 rng(5);
  for (int i = 0; i < 4096; ++i) font.bytes[i] = static_cast<std::uint8_t>(rng());
  for (int ch = 0; ch < 256; ++ch) {
    std::memset(Bytes(), 0, kScreenBytes);
    const int x = (ch * 37) % 300, y = (ch * 13) % 150;
    DrawBigChar(static_cast<std::uint8_t>(ch), font.Table(), x, y, 1, buffer);
    for (int j = 0; j < 48; ++j) {
      for (int i = -2; i < 10; ++i) {
        if (x + i < 0) continue;
        const bool ink = i >= 0 && i < 8 && (font.Glyph(ch)[j / 3] & (0x80 >> i));
        ASSERT_EQ(At(x + 2 + i, y + j) != 0, ink) << "code " << ch << " column " << i << " row " << j;
      }
    }
  }
  EXPECT_TRUE(SentinelIntact());
}

TEST_F(BigText, CellsPartlyOffTheScreenDrawOnlyTheirPixelsOnIt) {
  struct Case {
    int x, y;
    std::vector<std::pair<int, int>> expected;
  };
  // A full block at each border: the part on the screen is drawn, nothing wraps into the next row.
  const std::vector<Case> cases = {
      {314, 10, Block(316, 10, 319, 57)},
      {-6, 10, Block(0, 10, 3, 57)},
      {100, -40, Block(102, 0, 109, 7)},
      {100, 190, Block(102, 190, 109, 199)},
      {315, 195, Block(317, 195, 319, 199)},
      {320, 10, {}},
      {-10, 10, {}},
      {100, 200, {}},
      {100, -48, {}},
      {32767, -32768, {}},
  };
  for (const Case& c : cases) {
    SetUp();
    DrawBigChar(0xDB, font.Table(), c.x, c.y, 3, buffer);
    EXPECT_EQ(Painted(), c.expected) << c.x << "," << c.y;
    EXPECT_TRUE(SentinelIntact()) << c.x << "," << c.y;
  }
}

TEST_F(BigText, WildPositionsAndLongTextsNeverWriteOutsideTheBuffer) {
  const std::string blocks(1000, '\xDB');
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> any(-32768, 32767);
  for (int i = 0; i < 200; ++i) {
    DrawBigText(blocks, font.Table(), any(rng), any(rng) % 260, static_cast<std::uint8_t>(i), buffer);
    ASSERT_TRUE(SentinelIntact());
  }
  // Positions do not wrap round in 16 bits: a long text from far left reaches the screen at the right
  // place, and one far longer than the screen stops at its right edge.
  struct Case {
    int x, length, cells;
  };
  const Case cases[] = {
      {-200, 40, 20},  // cells 20..39 of the text land at x 0..190
      {0, 7000, 32},   // cell 6554 would come back at x 4 if positions wrapped
  };
  for (const Case& c : cases) {
    SetUp();
    DrawBigText(std::string(c.length, '\xDB'), font.Table(), c.x, 0, 3, buffer);
    std::vector<std::pair<int, int>> expected;
    for (int y = 0; y < 48; ++y) {
      for (int k = 0; k < c.cells; ++k) {
        for (int x = 10 * k + 2; x <= 10 * k + 9; ++x) expected.emplace_back(x, y);
      }
    }
    EXPECT_EQ(Painted(), expected) << c.x << ", " << c.length << " characters";
  }
}

}  // namespace
