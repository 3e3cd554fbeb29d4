#include "host/terminal/TerminalScreen.h"

#include <cstdio>

#include "host/Render.h"

namespace zub {

namespace {

// The VGA's colour order (blue first) into ANSI's (red first).
constexpr int kAnsiOfVga[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Code page 437 without Unicode: shades and blocks as '#', the line drawings as lines.
char AsciiStandIn(std::uint8_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  if (c == 0xDB || c == 0xDC || c == 0xDD || c == 0xDE || c == 0xDF || (c >= 0xB0 && c <= 0xB2)) return '#';
  if (c == 0xB3 || c == 0xBA) return '|';
  if (c == 0xC4 || c == 0xCD) return '-';
  if (c >= 0xB4 && c <= 0xDA) return '+';
  if (c == 0x1A) return '>';
  if (c == 0x1B) return '<';
  return c == 0 ? ' ' : '.';
}

}  // namespace

std::string TerminalScreen::Character(std::uint8_t c) const {
  std::string out;
  if (utf8_) {
    AppendCp437Utf8(out, c);
  } else {
    out.push_back(AsciiStandIn(c));
  }
  return out;
}

std::string TerminalScreen::Colours(std::uint8_t attribute) {
  const int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
  return std::to_string((fg >= 8 ? 90 : 30) + kAnsiOfVga[fg & 7]) + ';' + std::to_string(40 + kAnsiOfVga[bg]);
}

std::string TerminalScreen::Update(const std::uint8_t* cells) {
  std::string out;
  int attribute = -1;
  for (int row = 0; row < kTerminalScreenRows; ++row) {
    int cursor = -1;  // the column the terminal's cursor is at on this row, -1: not here
    for (int column = 0; column < kTerminalScreenColumns; ++column) {
      const int i = 2 * (row * kTerminalScreenColumns + column);
      if (known_ && cells[i] == shown_[i] && cells[i + 1] == shown_[i + 1]) continue;
      if (cursor != column) {
        char move[16];
        std::snprintf(move, sizeof move, "\x1b[%d;%dH", row + 1, column + 1);
        out += move;
      }
      if (cells[i + 1] != attribute) {
        attribute = cells[i + 1];
        ((out += "\x1b[") += Colours(cells[i + 1])) += 'm';
      }
      out += Character(cells[i]);
      shown_[i] = cells[i];
      shown_[i + 1] = cells[i + 1];
      // The last column leaves the cursor where terminals differ: move again after it.
      cursor = column + 1 < kTerminalScreenColumns ? column + 1 : -1;
    }
  }
  known_ = true;
  if (!out.empty()) out += "\x1b[0m";
  return out;
}

}  // namespace zub
