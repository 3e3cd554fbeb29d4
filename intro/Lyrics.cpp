// Scene 3, the song's words over the picture two lines at a time, each on a fixed row of the pattern, and
// the credits screen that closes the run.
#include "font_table.h"
#include "graphics/BigText.h"
#include "graphics/Draw.h"
#include "graphics/Video.h"
#include "intro/Intro.h"
#include "intro/Scenes.h"
#include "machine/Services.h"
#include "player/Player.h"
#include "texts.h"

namespace {

constexpr std::uint16_t kLyricEntries = 56;
constexpr std::uint8_t kLyricColour = 140;
constexpr std::int16_t kLyricX = 8;
constexpr std::int16_t kUpperY = 1;
constexpr std::int16_t kLowerY = 40;

// One pass per retrace, the palette pulsing with the row; the body runs at least once, so a page that
// starts on its own row still waits one retrace. The row is read afresh for the dimming and for the test.
void WaitForRow(std::uint16_t row) {
  do {
    WaitRetrace();
    DimPalette(static_cast<std::uint8_t>(PlayerState.row % 8));
  } while (PlayerState.row != row);
}

void DrawLyric(std::string_view line, std::int16_t y) {
  DrawBigText(line, FontTable, kLyricX, y, kLyricColour, kScreenSegment);
}

// Screen rows 0 to 81 across the full width, where the lines stand.
void BlankBand() { FillQuad(0, 0, 319, 0, 319, 81, 0, 81, 0, kScreenSegment); }

// What stands on the picture now, published for the front ends.
void Shown(int couplet, int lines) {
  IntroState.lyricCouplet = static_cast<std::uint16_t>(couplet);
  IntroState.lyricLines = static_cast<std::uint8_t>(lines);
}

}  // namespace

void ShowLyricPages() {
  IntroState.lyricIndex = 1;
  IntroState.lyricsDone = false;
  for (;;) {
    // Couplets are numbered from 1; the tables hold couplet k at index k - 1.
    WaitForRow(0);
    DrawLyric(LyricTable.upper[IntroState.lyricIndex - 1], kUpperY);
    Shown(IntroState.lyricIndex, 1);
    WaitForRow(16);
    DrawLyric(LyricTable.lower[IntroState.lyricIndex - 1], kLowerY);
    Shown(IntroState.lyricIndex, 2);
    WaitForRow(31);
    BlankBand();
    Shown(0, 0);
    WaitForRow(32);
    DrawLyric(LyricTable.upper[IntroState.lyricIndex], kUpperY);
    Shown(IntroState.lyricIndex + 1, 1);
    WaitForRow(48);
    DrawLyric(LyricTable.lower[IntroState.lyricIndex], kLowerY);
    Shown(IntroState.lyricIndex + 1, 2);
    WaitForRow(63);
    BlankBand();
    Shown(0, 0);
    IntroState.lyricIndex = static_cast<std::uint16_t>(IntroState.lyricIndex + 2);
    IntroState.lyricsDone = IntroState.lyricIndex > kLyricEntries;
    // A key ends the scene only here, after the page; it stays pending for the sequence to read.
    if (KeyPressed() || IntroState.lyricsDone) return;
  }
}

void ShowCredits() {
  for (const std::string_view line : CreditsText) WriteLn(line);
  WriteLn();
}
