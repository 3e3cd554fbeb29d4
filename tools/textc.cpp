// textc: checks the lyric lines and the credits text against their layout
// and compiles them into LyricTable and CreditsText.
//
//   textc LYRICS.txt CREDITS.txt OUT.cpp OUT.h
//
// Both files hold one entry per line between double quotes, which keep the
// padding visible; '#' starts a comment line and blank lines are ignored.
// Faults are reported as "file:line: error: ..." and the tool exits with 1.

#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "WriteFile.h"

namespace {

constexpr int kCouplets = 56;
// Entries alternate between the upper and the lower line of a couplet, so 56 couplets need 112
// entries. The generated header spells out 56 and 12 as literals and has to change together with
// these constants.
constexpr int kLyricEntries = 2 * kCouplets;
constexpr std::size_t kLyricWidth = 30;

// The last two lower lines are one character short, as the song's layout
// has them.
constexpr std::size_t LyricWidth(bool lower, int couplet) {
  // Couplets count from 1 here, so lower[55] and lower[56] are 29 wide and everything else is 30.
  return lower && couplet >= kCouplets - 1 ? kLyricWidth - 1 : kLyricWidth;
}

constexpr std::array<std::size_t, 12> kCreditWidths{79, 79, 79, 78, 79, 79, 79, 79, 78, 79, 79, 79};

// Lines 2, 5 and 10 separate the blocks of the credits screen.
constexpr bool IsBlankCreditLine(int line) { return line == 2 || line == 5 || line == 10; }

constexpr std::string_view kLyricPunctuation = "!',-.()/:?[\\]_|";

constexpr bool IsLyricCharacter(char c) {
  // Plain range tests are independent of the locale and well defined for negative char values,
  // which the <cctype> functions are not.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
         kLyricPunctuation.find(c) != std::string_view::npos;
}

// Printable ASCII; the double quote delimits entries and so cannot appear.
constexpr bool IsCreditCharacter(char c) { return c >= 0x20 && c <= 0x7E && c != '"'; }

// The position in the vector, not the line number, decides which lyric or credits line an entry
// becomes; the line number serves error messages only.
struct Entry {
  int line = 0;
  std::string text;
  bool readable = true;  // false: already reported; it still holds its place
};

// Counts faults instead of stopping at the first, so one run reports on both files before main
// tests ok().
class Diagnostics {
 public:
  void Error(const std::string& path, int line, const std::string& message) {
    std::cerr << path << ':' << line << ": error: " << message << '\n';
    ++count_;
  }
  bool ok() const { return count_ == 0; }

 private:
  int count_ = 0;
};

std::string Describe(char c) {
  // Where char is signed, byte 0xE9 is negative; without this cast it would fail the range test
  // correctly but print as 0xFFFFFFE9.
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte <= 0x7E) return std::string{'\'', c, '\''};
  char text[16];
  std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(byte));
  return text;
}

// Reads the entries of one file. lastLine receives the number of the last
// line, where a shortage of entries is reported.
std::optional<std::vector<Entry>> ReadEntries(const std::string& path, Diagnostics& diag, int& lastLine) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << path << ": error: cannot open\n";
    return std::nullopt;
  }
  std::vector<Entry> entries;
  std::string text;
  int lineNumber = 0;
  while (std::getline(in, text)) {
    ++lineNumber;
    // Binary mode leaves the CR of a CRLF ending in place; it would otherwise follow the closing
    // quote and make the entry look unquoted.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // This view points into text, which the next getline overwrites, so an accepted entry is
    // copied into its own string.
    std::string_view line = text;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // Tested after trimming, so an indented '#' also starts a comment, while a '#' within quotes
    // is kept because such a line starts with the quote.
    if (line.empty() || line.front() == '#') continue;
    // A lone quote is both front and back; the size test rejects it before size() - 2 below could
    // wrap around.
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') {
      diag.Error(path, lineNumber, "entry must be written between double quotes");
      // The placeholder keeps later entries at their index. Without it, one bad line would swap
      // upper and lower for all that follow and add a false shortage.
      entries.push_back({lineNumber, {}, false});
      continue;
    }
    line = line.substr(1, line.size() - 2);
    if (line.find('"') != std::string_view::npos) {
      diag.Error(path, lineNumber, "'\"' inside an entry; it only delimits entries");
      entries.push_back({lineNumber, {}, false});
      continue;
    }
    entries.push_back({lineNumber, std::string(line), true});
  }
  lastLine = lineNumber;
  return entries;
}

void CheckLyrics(const std::string& path, const std::vector<Entry>& entries, int lastLine, Diagnostics& diag) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    // Only the first surplus entry is reported, as the rest would repeat the same fault.
    if (i >= kLyricEntries) {
      diag.Error(path, entry.line,
                 "entry " + std::to_string(i + 1) + " is one too many; the lyrics hold " +
                     std::to_string(kLyricEntries) + " entries");
      break;
    }
    if (!entry.readable) continue;
    const bool lower = i % 2 == 1;
    // Index 0 is upper[1], 1 is lower[1], 109 is lower[55] and 111 is lower[56].
    const int couplet = static_cast<int>(i / 2) + 1;
    const std::string name = std::string(lower ? "lower[" : "upper[") + std::to_string(couplet) + "]";
    const std::size_t width = LyricWidth(lower, couplet);
    // The size counts bytes, so a two-byte UTF-8 letter adds two to the width and is also reported
    // below as a bad character.
    if (entry.text.size() != width)
      diag.Error(path, entry.line,
                 "lyric " + name + " has " + std::to_string(entry.text.size()) + " characters, expected " +
                     std::to_string(width));
    for (char c : entry.text) {
      if (!IsLyricCharacter(c)) {
        diag.Error(path, entry.line,
                   "lyric " + name + " contains " + Describe(c) + "; allowed are letters, digits, space and " +
                       std::string(kLyricPunctuation));
        break;
      }
    }
  }
  // Unreadable entries count here too, since they were already reported.
  if (entries.size() < kLyricEntries)
    diag.Error(path, lastLine,
               "only " + std::to_string(entries.size()) + " lyric entries, expected " + std::to_string(kLyricEntries) +
                   " (upper[1], lower[1], ... lower[56])");
}

void CheckCredits(const std::string& path, const std::vector<Entry>& entries, int lastLine, Diagnostics& diag) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (i >= kCreditWidths.size()) {
      diag.Error(path, entry.line, "entry " + std::to_string(i + 1) + " is one too many; the credits hold 12 lines");
      break;
    }
    if (!entry.readable) continue;
    const int number = static_cast<int>(i) + 1;
    const std::string name = "credits line " + std::to_string(number);
    if (entry.text.size() != kCreditWidths[i])
      diag.Error(path, entry.line,
                 name + " has " + std::to_string(entry.text.size()) + " characters, expected " +
                     std::to_string(kCreditWidths[i]));
    for (char c : entry.text) {
      if (!IsCreditCharacter(c)) {
        diag.Error(path, entry.line, name + " contains " + Describe(c) + "; only printable ASCII is allowed");
        break;
      }
    }
    // An empty entry passes this test; the width check above is what reports it.
    if (IsBlankCreditLine(number) && entry.text.find_first_not_of(' ') != std::string::npos)
      diag.Error(path, entry.line, name + " must be spaces only");
  }
  if (entries.size() < kCreditWidths.size())
    diag.Error(path, lastLine, "only " + std::to_string(entries.size()) + " credits lines, expected 12");
}

// No explicit length: the view takes the length of the literal as written, so
// the tests on the generated table see any fault in the escaping.
std::string Literal(const std::string& text) {
  std::string out = "std::string_view{\"";
  for (char c : text) {
    // The backslash is allowed in both files and must be doubled: a\b is written as a\\b, which
    // compiles back to three characters.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += "\"}";
  return out;
}

// Requires entries that passed both checks, because the lyrics are indexed up to 111 without a
// bounds test.
std::string Source(const std::vector<Entry>& lyrics, const std::vector<Entry>& credits, const std::string& headerName) {
  std::ostringstream out;
  out << "// Generated by textc from data/lyrics.txt and data/credits.txt. Edit those, not this file.\n"
      << "#include \"" << headerName << "\"\n\n"
      << "const LyricTableType LyricTable = {\n";
  for (int half = 0; half < 2; ++half) {
    out << "    {  // " << (half == 0 ? "upper" : "lower") << '\n';
    // Turns the alternating input into two blocks: half 0 takes 0, 2, ... 110 and half 1 takes 1,
    // 3, ... 111. With k = 55 and half = 1 this is entry 111, lower[56], stored at index 55.
    for (int k = 0; k < kCouplets; ++k) out << "        " << Literal(lyrics[2 * k + half].text) << ",\n";
    out << "    },\n";
  }
  out << "};\n\nconst std::string_view CreditsText[12] = {\n";
  for (const Entry& entry : credits) out << "    " << Literal(entry.text) << ",\n";
  out << "};\n";
  return out.str();
}

// These declarations must match the definitions written by Source. Its output includes this
// header, and the extern here gives the const tables external linkage, which they would otherwise
// lack.
constexpr std::string_view kHeader =
    "// Generated by textc from data/lyrics.txt and data/credits.txt. Edit those, not this file.\n"
    "#pragma once\n"
    "#include <string_view>\n"
    "struct LyricTableType { std::string_view upper[56]; std::string_view lower[56]; };"
    "  // entry k at index k - 1\n"
    "extern const LyricTableType LyricTable;\n"
    "extern const std::string_view CreditsText[12];\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: textc LYRICS.txt CREDITS.txt OUT.cpp OUT.h\n";
    return 2;
  }
  const std::string lyricsPath = argv[1], creditsPath = argv[2], sourcePath = argv[3], headerPath = argv[4];

  Diagnostics diag;
  int lyricsEnd = 0, creditsEnd = 0;
  // Both files are read before either result is tested, so two unopenable paths show up in one
  // run.
  const auto lyrics = ReadEntries(lyricsPath, diag, lyricsEnd);
  const auto credits = ReadEntries(creditsPath, diag, creditsEnd);
  if (!lyrics || !credits) return 1;
  CheckLyrics(lyricsPath, *lyrics, lyricsEnd, diag);
  CheckCredits(creditsPath, *credits, creditsEnd, diag);
  // Nothing is written before this point, so faulty input leaves existing output files untouched.
  if (!diag.ok()) return 1;

  // Without a slash, find_last_of returns npos and npos + 1 wraps to 0, keeping the whole path;
  // "gen/Lyrics.h" gives "Lyrics.h".
  const std::string headerName = headerPath.substr(headerPath.find_last_of('/') + 1);
  // The header is written only if writing the source succeeded.
  return WriteFile(sourcePath, Source(*lyrics, *credits, headerName)) && WriteFile(headerPath, kHeader) ? 0 : 1;
}
