// The compiled texts as the intro reads them: every lyric line fits the
// 30-character band (the last two lower lines 29), uses only characters the
// lyric font range has, and the credits keep their screen layout. Checking
// the generated tables, not the source files, also catches a fault in the
// way textc writes them out (escapes, order of upper and lower lines).

#include "texts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

bool IsLyricCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
         std::string_view("!',-.()/:?[\\]_|").find(c) != std::string_view::npos;
}

TEST(LyricTable, LinesFitTheBand) {
  for (int k = 1; k <= 56; ++k) {
    EXPECT_EQ(LyricTable.upper[k - 1].size(), 30u) << "upper[" << k << "]";
    EXPECT_EQ(LyricTable.lower[k - 1].size(), k >= 55 ? 29u : 30u) << "lower[" << k << "]";
  }
}

TEST(LyricTable, LinesUseOnlyTheLyricCharacters) {
  for (int k = 1; k <= 56; ++k)
    for (std::string_view line : {LyricTable.upper[k - 1], LyricTable.lower[k - 1]})
      for (char c : line) EXPECT_TRUE(IsLyricCharacter(c)) << "'" << c << "' in line " << k;
}

TEST(CreditsText, KeepsTheScreenLayout) {
  const std::size_t widths[12] = {79, 79, 79, 78, 79, 79, 79, 79, 78, 79, 79, 79};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(CreditsText[i].size(), widths[i]) << "line " << i + 1;
    for (char c : CreditsText[i]) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "line " << i + 1;
  }
  for (int blank : {2, 5, 10})
    EXPECT_EQ(CreditsText[blank - 1].find_first_not_of(' '), std::string_view::npos) << "line " << blank;
  EXPECT_NE(CreditsText[2].find("VaLLoRiaX"), std::string_view::npos);
}

TEST(CreditsText, ExclamationAndClosingLinesAreCentred) {
  for (int line : {1, 11, 12}) {
    const std::string_view text = CreditsText[line - 1];
    const std::size_t left = text.find_first_not_of(' ');
    const std::size_t right = text.size() - 1 - text.find_last_not_of(' ');
    ASSERT_NE(left, std::string_view::npos) << "line " << line;
    EXPECT_LE(left > right ? left - right : right - left, 1u) << "line " << line;
  }
}

}  // namespace
