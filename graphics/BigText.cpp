// Text in tall letters: each glyph row drawn three times, each bit one pixel, set bits only.
//
// A cell that lies partly off the screen, which callers are not meant to pass, draws just its pixels on
// the screen: ink never wraps into a neighbouring row or lands outside the 64000 bytes.
#include "graphics/BigText.h"

#include <algorithm>

#include "machine/Services.h"

namespace {
constexpr int kGlyphBytes = 16;
constexpr int kCellRows = 48;     // each of the 16 glyph rows three times
constexpr int kCellAdvance = 10;  // 8 columns of ink after 2 of gap
constexpr int kInkOffset = 2;
}  // namespace

void DrawBigChar(std::uint8_t ch, const std::uint8_t* font, std::int16_t x, std::int16_t y, std::uint8_t colour,
                 Segment target) {
  const std::uint8_t* glyph = font + kGlyphBytes * ch;
  std::uint8_t rows[kCellRows];
  for (int j = 0; j < kCellRows; ++j) rows[j] = glyph[j / 3];

  // Which of the eight ink columns (bit 7 leftmost) and which rows of the cell are on the screen.
  const int left = x + kInkOffset;
  std::uint8_t visible = 0;
  for (int i = 0; i < 8; ++i) {
    if (left + i >= 0 && left + i < kScreenWidth) visible |= static_cast<std::uint8_t>(0x80 >> i);
  }
  const int firstRow = std::max(0, -y);
  const int lastRow = std::min(kCellRows - 1, kScreenHeight - 1 - y);

  std::uint8_t* screen = SegmentPtr(target);
  for (int j = firstRow; j <= lastRow; ++j) {
    const std::uint8_t bits = rows[j] & visible;
    if (bits == 0) continue;
    const int offset = (y + j) * kScreenWidth + left;
    for (int i = 0; i < 8; ++i) {
      if (bits & (0x80 >> i)) screen[offset + i] = colour;
    }
  }
}

void DrawBigText(std::string_view text, const std::uint8_t* font, std::int16_t x, std::int16_t y, std::uint8_t colour,
                 Segment target) {
  // Positions are kept in full width: a cell past the right edge ends the text, since every later one lies
  // further right, and cells left of the screen are passed over instead of wrapping round in 16 bits.
  int cellX = x;
  for (const char c : text) {
    if (cellX > kScreenWidth - 1) break;
    if (cellX + kCellAdvance > 0) {
      DrawBigChar(static_cast<std::uint8_t>(c), font, static_cast<std::int16_t>(cellX), y, colour, target);
    }
    cellX += kCellAdvance;
  }
}
