// The VGA's text screen (80 x 25 cells of character and attribute) in a terminal's own cells and its 16
// colours: the first picture whole, then only the runs of cells that changed, each with the cursor moved
// there and the colours it needs.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace zub {

constexpr int kTerminalScreenColumns = 80;
constexpr int kTerminalScreenRows = 25;
constexpr int kTerminalScreenCells = kTerminalScreenColumns * kTerminalScreenRows;

class TerminalScreen {
 public:
  // `utf8`: code page 437 as Unicode; otherwise the printable ASCII, with stand-ins for the rest (blocks
  // as '#', lines as '|' and '-', anything else as a space or '.').
  explicit TerminalScreen(bool utf8) : utf8_(utf8) {}
  // The bytes that take the terminal from what it shows to `cells` (2 bytes a cell, as at B800:0000),
  // the screen's top left at the terminal's top left. Empty when nothing changed.
  std::string Update(const std::uint8_t* cells);
  // The next Update draws every cell (the terminal's contents are not known: after a resize, a suspend).
  void Invalidate() { known_ = false; }
  // Into the terminal's alternate screen with the cursor hidden, and back out with the cursor shown.
  static const char* EnterSequence() { return "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J"; }
  static const char* LeaveSequence() { return "\x1b[0m\x1b[?25h\x1b[?1049l"; }

  // One cell's character as the terminal is sent it.
  std::string Character(std::uint8_t c) const;
  // The SGR parameters of an attribute: foreground 30-37 or 90-97, background 40-47 (blink is not shown).
  static std::string Colours(std::uint8_t attribute);

 private:
  bool utf8_;
  bool known_ = false;
  std::array<std::uint8_t, 2 * kTerminalScreenCells> shown_{};
};

}  // namespace zub
