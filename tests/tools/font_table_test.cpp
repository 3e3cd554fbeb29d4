// Properties of the compiled FontTable that the intro and the text mode rely
// on: the row rule of the lyric band, the empty codes, the letter metrics of
// the drawing, and box lines that reach the cell edges so they join up.

#include "font_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::uint8_t Row(int code, int row) { return FontTable[16 * code + row]; }

bool Ink(int code, int row, int column) { return (Row(code, row) & (0x80 >> column)) != 0; }

// First and last row with ink, or {-1, -1} for an empty glyph.
std::pair<int, int> InkRows(int code) {
  int first = -1, last = -1;
  for (int r = 0; r < 16; ++r)
    if (Row(code, r) != 0) {
      if (first < 0) first = r;
      last = r;
    }
  return {first, last};
}

std::string Name(int code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(code));
  return text;
}

TEST(FontTable, EmptyCodesHaveNoInk) {
  for (int code : {0x00, 0x20, 0xFF}) EXPECT_EQ(InkRows(code).first, -1) << Name(code);
}

TEST(FontTable, PrintableAsciiKeepsRows0And14And15Clear) {
  for (int code = 0x20; code <= 0x7E; ++code)
    for (int r : {0, 14, 15}) EXPECT_EQ(Row(code, r), 0) << Name(code) << " row " << r;
}

TEST(FontTable, EveryCodeOtherThanTheBlankOnesIsDrawn) {
  for (int code = 1; code < 0xFF; ++code) {
    if (code != 0x20) {
      EXPECT_NE(InkRows(code).first, -1) << Name(code) << " is empty";
    }
  }
}

// The drawing's metrics: capitals and digits stand on rows 2..10, x-height
// letters on 5..10, descenders reach row 13. A glyph drifting off them reads
// as a jumping letter in the lyric lines.
TEST(FontTable, LettersFollowTheMetrics) {
  for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789bdhkl"))
    EXPECT_EQ(InkRows(c), std::make_pair(2, 10)) << c;
  for (char c : std::string("acemnorsuvwxz")) EXPECT_EQ(InkRows(c), std::make_pair(5, 10)) << c;
  for (char c : std::string("gpqy")) EXPECT_EQ(InkRows(c), std::make_pair(5, 13)) << c;
}

TEST(FontTable, LettersAndDigitsKeepColumn7AsTheGap) {
  for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"))
    for (int r = 0; r < 16; ++r) EXPECT_FALSE(Ink(c, r, 7)) << c << " row " << r;
}

TEST(FontTable, LookAlikesDiffer) {
  const std::string groups[] = {"O0oQD", "Il1|i!", "S5s", "B8", "Z2z"};
  for (const std::string& group : groups)
    for (std::size_t i = 0; i < group.size(); ++i)
      for (std::size_t j = i + 1; j < group.size(); ++j) {
        bool same = true;
        for (int r = 0; r < 16; ++r) same = same && Row(group[i], r) == Row(group[j], r);
        EXPECT_FALSE(same) << group[i] << " and " << group[j] << " are the same glyph";
      }
}

TEST(FontTable, Blocks) {
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(Row(0xDB, r), 0xFF) << r;
    EXPECT_EQ(Row(0xDC, r), r >= 8 ? 0xFF : 0x00) << r;
    EXPECT_EQ(Row(0xDF, r), r < 8 ? 0xFF : 0x00) << r;
    EXPECT_EQ(Row(0xDD, r), 0xF0) << r;
    EXPECT_EQ(Row(0xDE, r), 0x0F) << r;
  }
}

TEST(FontTable, ShadesGetDarker) {
  auto bits = [](int code) {
    int n = 0;
    for (int r = 0; r < 16; ++r)
      for (int x = 0; x < 8; ++x) n += Ink(code, r, x);
    return n;
  };
  EXPECT_EQ(bits(0xB0), 32);
  EXPECT_EQ(bits(0xB1), 64);
  EXPECT_EQ(bits(0xB2), 96);
}

// Arms of the box characters as code page 437 has them: 0 none, 1 single,
// 2 double; order up, down, left, right.
struct Box {
  int code;
  int up, down, left, right;
};
constexpr Box kBoxes[] = {
    {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0}, {0xB7, 0, 2, 1, 0},
    {0xB8, 0, 1, 2, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0}, {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0},
    {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0}, {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC1, 1, 0, 1, 1},
    {0xC2, 0, 1, 1, 1}, {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 1, 0, 2},
    {0xC7, 2, 2, 0, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2}, {0xCB, 0, 2, 2, 2},
    {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2}, {0xCF, 1, 0, 2, 2}, {0xD0, 2, 0, 1, 1},
    {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1}, {0xD3, 2, 0, 0, 1}, {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2},
    {0xD6, 0, 2, 0, 1}, {0xD7, 2, 2, 1, 1}, {0xD8, 1, 1, 2, 2}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
};

// What a line of each kind looks like where it crosses the cell edge: the
// columns of a vertical arm in rows 0 / 15, the rows of a horizontal arm in
// columns 0 / 7. Neighbouring cells join only if these agree everywhere.
std::uint8_t VerticalEdge(int arm) { return arm == 0 ? 0x00 : arm == 1 ? 0x18 : 0x66; }
std::uint16_t HorizontalEdge(int arm) { return arm == 0 ? 0 : arm == 1 ? (1u << 7) : ((1u << 5) | (1u << 9)); }
std::uint16_t ColumnRows(int code, int column) {
  std::uint16_t rows = 0;
  for (int r = 0; r < 16; ++r)
    if (Ink(code, r, column)) rows |= static_cast<std::uint16_t>(1u << r);
  return rows;
}

TEST(FontTable, BoxLinesMeetAtTheCellEdges) {
  for (const Box& box : kBoxes) {
    EXPECT_EQ(Row(box.code, 0), VerticalEdge(box.up)) << Name(box.code) << " top edge";
    EXPECT_EQ(Row(box.code, 15), VerticalEdge(box.down)) << Name(box.code) << " bottom edge";
    EXPECT_EQ(ColumnRows(box.code, 0), HorizontalEdge(box.left)) << Name(box.code) << " left edge";
    EXPECT_EQ(ColumnRows(box.code, 7), HorizontalEdge(box.right)) << Name(box.code) << " right edge";
  }
}

// Double corners nest: the outer line of a corner turns along the far line of
// the other arm, the inner one along the near line.
TEST(FontTable, DoubleCornersNest) {
  const std::uint8_t topLeft[16] = {0, 0, 0, 0, 0, 0x7F, 0x60, 0x60, 0x60, 0x67, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};
  const std::uint8_t cross[16] = {0x66, 0x66, 0x66, 0x66, 0x66, 0xE7, 0,    0,
                                  0,    0xE7, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(Row(0xC9, r), topLeft[r]) << "0xC9 row " << r;
    EXPECT_EQ(Row(0xCE, r), cross[r]) << "0xCE row " << r;
  }
}

// A single line crossing a double one runs straight through it.
TEST(FontTable, SingleLinesCrossDoubleOnes) {
  for (int r = 0; r < 16; ++r) EXPECT_EQ(Row(0xD8, r) & 0x18, 0x18) << "0xD8 row " << r;
  EXPECT_EQ(Row(0xD7, 7), 0xFF);
}

}  // namespace
