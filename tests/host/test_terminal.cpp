// What zubplay's terminal reads and writes: keys from a terminal's bytes, and the status line fitted to
// the terminal's width.
#include <gtest/gtest.h>

#include "host/terminal/Terminal.h"
#include "host/terminal/ZubPlayText.h"

namespace {

using zub::TerminalKey;
using zub::TerminalKeyKind;

TerminalKey Char(char c) { return {TerminalKeyKind::Character, c}; }
// Escape carries its own byte as the character and the other kinds carry zero; expected keys must
// follow this to compare equal.
TerminalKey Key(TerminalKeyKind k) { return {k, k == TerminalKeyKind::Escape ? '\x1b' : '\0'}; }

}  // namespace

// An ESC byte is a key by itself unless `[` or `O` follows. Then the sequence runs to its final
// byte, which picks the key: parameters such as `1;5` are skipped, and an unknown ending such as
// `~` yields no key.
TEST(TerminalKeys, ArrowsEscapeAndCharactersFromTheBytes) {
  const struct {
    std::string bytes;
    std::vector<TerminalKey> keys;
  } cases[] = {
      {"q", {Char('q')}},
      {"\x1b", {Key(TerminalKeyKind::Escape)}},
      {"\x1b[D\x1b[C", {Key(TerminalKeyKind::Left), Key(TerminalKeyKind::Right)}},
      {"\x1bOD", {Key(TerminalKeyKind::Left)}},                          // application cursor mode
      {"\x1b[1;5C", {Key(TerminalKeyKind::Right)}},                      // Ctrl+Right
      {"\x1b[15~n", {Char('n')}},                                        // F5 is passed over whole
      {" \x1bx", {Char(' '), Key(TerminalKeyKind::Escape), Char('x')}},  // Escape, then a key
      {"\x1b[", {}},                                                     // cut short: nothing
  };
  // The message leaves out the first byte, which is often a raw ESC; each case therefore needs at
  // least one byte, or substr would throw.
  for (const auto& c : cases) EXPECT_EQ(zub::DecodeTerminalKeys(c.bytes), c.keys) << c.bytes.substr(1);
}

TEST(StatusLine, LeadsWithTheTitleAndTheListPlaceAndKeepsTheNameAndTheTimeLongest) {
  ZubPlayStatusType s{};
  s.playing = 1;
  s.orderPosition = 12;
  s.songLength = 30;
  s.row = 7;
  s.pattern = 9;
  s.speed = 6;
  s.tempo = 125;
  s.elapsedMs = 61'000;
  s.totalMs = 191'743;
  s.channelCount = 4;
  s.levels[0] = 64;
  s.levels[2] = 32;
  const zub::StatusNames untitled{"", "a-long-module-name.mod"};
  const std::string wide = zub::StatusLine(untitled, DeviceUltrasound, s, true, 200);
  EXPECT_EQ(wide,
            "a-long-module-name.mod  Ultrasound  pos  12/30  row  7  pat  9  speed  6 tempo 125  1:01/3:11  "
            "[████|    |██  |    ]");
  const std::string narrow = zub::StatusLine(untitled, DeviceUltrasound, s, true, 90);
  EXPECT_EQ(narrow, "a-long-module-name.mod  GUS  pos 12/30 row 7 pat 9  6/125  1:01/3:11  [███|   |█▌ |   ]");
  // The title first, then the place in the list, then the file.
  const zub::StatusNames titled{"space debris", "debris.mod", 2, 5};
  EXPECT_EQ(zub::StatusLine(titled, DeviceSoundBlaster, s, false, 200).substr(0, 46),
            "space debris  2/5  debris.mod  Sound Blaster  ");
  const struct {
    std::size_t columns;
    const char* line;
  } cases[] = {
      {90, "space debris  2/5  SB  pos 12/30 row 7 pat 9  6/125  1:01/3:11  [###|   |## |   ]"},
      {60, "space debris  2/5  1:01/3:11  [###|   |## |   ]"},
      // At 40 columns the meters go first: the name and the time stay.
      {40, "space debris  2/5  1:01/3:11"},
      {24, "space d~  2/5  1:01/3:11"},
  };
  for (const auto& c : cases) {
    const std::string line = zub::StatusLine(titled, DeviceSoundBlaster, s, false, c.columns);
    EXPECT_LE(zub::Columns(line), c.columns);
    EXPECT_EQ(line, c.line) << c.columns;
  }
  const std::string tight = zub::StatusLine(untitled, DeviceSoundBlaster, s, false, 45);
  EXPECT_EQ(zub::Columns(tight), 45u);
  // The meters stay while the name keeps a dozen columns.
  EXPECT_EQ(tight, "a-long-module-~  1:01/3:11  [###|   |## |   ]");
  s.totalMs = kZubPlayLongestMs;
  EXPECT_NE(zub::StatusLine({"", "x.mod"}, DeviceDac, s, false, 200).find("1:01/>10:00"), std::string::npos);
  // A meter for every channel, narrower as they grow: 32 channels still fit 100 columns with a short name.
  s.channelCount = 8;
  EXPECT_NE(zub::StatusLine({"", "x.mod"}, DeviceDac, s, false, 200).find("[##|  |# |  |  |  |  |  ]"),
            std::string::npos);
  s.channelCount = 32;
  const std::string many = zub::StatusLine({"", "x.mod"}, DeviceDac, s, false, 100);
  EXPECT_LE(zub::Columns(many), 100u);
  EXPECT_NE(many.find("[# #     "), std::string::npos);
}

// A progress line redrawn in place never wraps: the name gives way first, then the figures.
TEST(FitLine, CutsTheHeadThenTheTail) {
  const struct {
    std::string head, tail;
    std::size_t columns;
    std::string line;
  } cases[] = {
      {"rendering a.mod", "  0:01/0:30   3%", 80, "rendering a.mod  0:01/0:30   3%"},
      {"rendering a-long-module-name.mod", "  0:01/0:30   3%", 30, "rendering a-l~  0:01/0:30   3%"},
      {"rendering é-module.mod", "  1:00", 18, "rendering é~  1:00"},
      {"rendering x.mod", "  0:01/0:30   3%", 10, "  0:01/0:3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zub::FitLine(c.head, c.tail, c.columns), c.line) << c.columns;
    EXPECT_LE(zub::Columns(zub::FitLine(c.head, c.tail, c.columns)), c.columns);
  }
}
