// The text screen in a terminal's cells: what a terminal makes of the bytes (read back by a small
// interpreter of the sequences they use) holds the text screen's characters and colours, after a whole
// picture and after the updates of the cells that changed.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "host/Render.h"
#include "host/terminal/TerminalScreen.h"
#include "tests/player/PlayerKit.h"
#include "zubplay/ZubPlay.h"

namespace {

using zub::kTerminalScreenColumns;
using zub::kTerminalScreenRows;

// What a terminal shows: a character and the SGR colours of each cell.
struct Terminal {
  struct Cell {
    std::string character = " ";
    // These are the SGR codes for the default colours. ForegroundOf and BackgroundOf return
    // neither 39 nor 49, so a cell that was not drawn with explicit colours fails ExpectSame.
    int fg = 39, bg = 49;
  };
  std::vector<Cell> cells = std::vector<Cell>(kTerminalScreenColumns * kTerminalScreenRows);
  int row = 0, column = 0, fg = 39, bg = 49;

  // A failed ASSERT leaves only this function; the calling test goes on with the cells filled so
  // far.
  void Feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      if (bytes[i] == '\x1b') {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        // The parameters run up to the first byte from 0x40 to 0x7E, the final one: in
        // "\x1b[12;5H" they are "12;5" and the final byte is 'H'.
        std::size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        ASSERT_LT(end, bytes.size());
        const std::string params = bytes.substr(i + 2, end - i - 2);
        Control(params, bytes[end]);
        i = end + 1;
        continue;
      }
      // The lead byte gives the length of a UTF-8 character, so 0xE2 takes three bytes; whatever
      // its length, it fills one cell.
      std::size_t length = 1;
      const auto lead = static_cast<unsigned char>(bytes[i]);
      if (lead >= 0xF0) {
        length = 4;
      } else if (lead >= 0xE0) {
        length = 3;
      } else if (lead >= 0xC0) {
        length = 2;
      }
      // Nothing wraps here: after the last column, a cursor move has to come before the next
      // character.
      ASSERT_TRUE(row < kTerminalScreenRows && column < kTerminalScreenColumns) << row << " " << column;
      Cell& c = cells[row * kTerminalScreenColumns + column];
      c = {bytes.substr(i, length), fg, bg};
      ++column;
      i += length;
    }
  }

  // Private sequences, whose parameters begin with '?', leave the numbers empty, and final bytes
  // other than H, m and J change nothing.
  void Control(const std::string& params, char final) {
    std::vector<int> numbers;
    if (!params.empty() && params[0] != '?') {
      std::size_t at = 0;
      // With <= an empty last field still counts, as 0: "0;97;44" gives 0, 97, 44, and "1;" gives
      // 1, 0.
      while (at <= params.size()) {
        const std::size_t semicolon = std::min(params.find(';', at), params.size());
        numbers.push_back(semicolon > at ? std::stoi(params.substr(at, semicolon - at)) : 0);
        at = semicolon + 1;
      }
    }
    if (final == 'H') {
      // The terminal counts from 1 and the cells from 0; a missing number means 1, so a bare H
      // goes to the top left.
      row = (numbers.size() > 0 ? numbers[0] : 1) - 1;
      column = (numbers.size() > 1 ? numbers[1] : 1) - 1;
    } else if (final == 'm') {
      if (numbers.empty()) numbers.push_back(0);
      for (int n : numbers) {
        if (n == 0) {
          fg = 39;
          bg = 49;
        } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
          fg = n;
        } else if (n >= 40 && n <= 47) {
          bg = n;
        }
      }
    } else if (final == 'J') {
      for (Cell& c : cells) c = Cell{};
    }
  }
};

// The VGA's colours in ANSI's numbers, written out.
int ForegroundOf(std::uint8_t attribute) {
  // VGA has blue in bit 0 and red in bit 2, ANSI the other way round. Attribute 0x1E has
  // foreground 14: entry 6 is 33, and the bright bit makes it 93.
  static constexpr int kNormal[8] = {30, 34, 32, 36, 31, 35, 33, 37};
  return kNormal[attribute & 7] + (attribute & 8 ? 60 : 0);
}
int BackgroundOf(std::uint8_t attribute) {
  static constexpr int kNormal[8] = {40, 44, 42, 46, 41, 45, 43, 47};
  // Bit 7 is masked off, so 0x1E and 0x9E both give 44.
  return kNormal[(attribute >> 4) & 7];
}

// Stops after five wrong cells, so that one broken picture does not flood the log.
void ExpectSame(const Terminal& t, const std::uint8_t* cells, bool utf8) {
  int wrong = 0;
  for (int i = 0; i < kTerminalScreenColumns * kTerminalScreenRows && wrong < 5; ++i) {
    std::string expected;
    if (utf8) {
      zub::AppendCp437Utf8(expected, cells[2 * i]);
    } else {
      const std::uint8_t c = cells[2 * i];
      expected = c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : t.cells[i].character;
      EXPECT_EQ(t.cells[i].character.size(), 1u);
      EXPECT_LT(static_cast<unsigned char>(t.cells[i].character[0]), 0x7F);
    }
    const bool same = t.cells[i].character == expected && t.cells[i].fg == ForegroundOf(cells[2 * i + 1]) &&
                      t.cells[i].bg == BackgroundOf(cells[2 * i + 1]);
    if (!same) ++wrong;
    EXPECT_TRUE(same) << "cell " << i % 80 << "," << i / 80 << ": '" << t.cells[i].character << "' " << t.cells[i].fg
                      << "/" << t.cells[i].bg << " for " << int{cells[2 * i]} << " attribute " << int{cells[2 * i + 1]};
  }
}

// zubplay's screen as the frames of a run hand it over, at the given times.
class Frames final : public zub::HostLink {
 public:
  // The times must ascend: the count of screens taken is also the index of the next time, and each
  // is met by the first text frame at or after it.
  explicit Frames(std::vector<double> ms) : ms_(std::move(ms)) {}
  void OnFrame(const zub::Frame& f) override {
    if (taken.size() < ms_.size() && f.text && f.time >= static_cast<zub::Time>(ms_[taken.size()] * zub::kNsPerMs)) {
      taken.emplace_back();
      std::copy(f.text, f.text + taken.back().size(), taken.back().begin());
    }
  }
  std::vector<std::array<std::uint8_t, 4000>> taken;

 private:
  std::vector<double> ms_;
};

std::vector<std::array<std::uint8_t, 4000>> ScreensOfARun(const std::vector<double>& ms) {
  ModBuilder b;
  b.samples[0] = ModSample{.lengthWords = 1000, .loopLength = 1000};
  for (int row = 0; row < 64; row += 3) b.Cell({.row = row, .channel = row % 4, .sample = 1, .period = 428});
  PlayerMachine pm(b.Bytes());
  ZubPlayReset();
  ZubPlaySettings = {DeviceSoundBlaster, 0x220, 3000};
  ZubPlaySettings.screen = 1;
  ZubPlaySettings.fileName = "rows.mod";
  Frames frames(ms);
  pm.m->SetHost(&frames);
  pm.m->Run(ZubPlayMain);
  // The frames object is destroyed before the machine, which must not keep a pointer to it.
  pm.m->SetHost(nullptr);
  return frames.taken;
}

}  // namespace

TEST(TerminalScreen, TheTerminalHoldsTheTextScreensCellsAfterEachUpdate) {
  const auto screens = ScreensOfARun({1000, 1200, 1215, 2500});
  ASSERT_EQ(screens.size(), 4u);
  for (const bool utf8 : {true, false}) {
    zub::TerminalScreen screen(utf8);
    Terminal t;
    t.Feed(zub::TerminalScreen::EnterSequence());
    std::size_t first = 0;
    for (std::size_t i = 0; i < screens.size(); ++i) {
      const std::string bytes = screen.Update(screens[i].data());
      if (i == 0) first = bytes.size();
      // Later pictures send only the cells that changed: far fewer bytes than the whole.
      if (i > 0) {
        EXPECT_LT(bytes.size(), first / 2);
      }
      t.Feed(bytes);
      ExpectSame(t, screens[i].data(), utf8);
    }
    EXPECT_EQ(screen.Update(screens.back().data()), "");  // nothing changed
    // After Invalidate every cell is sent again, onto whatever the terminal showed.
    screen.Invalidate();
    // A new terminal starts with default colours everywhere, so a cell that was not sent again
    // shows up as wrong.
    Terminal fresh;
    fresh.Feed(screen.Update(screens.back().data()));
    ExpectSame(fresh, screens.back().data(), utf8);
  }
}
