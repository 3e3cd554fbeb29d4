// fontc: compiles the text drawing of the 8x16 font (data/font.txt) into the
// 4096-byte FontTable, and can draw a PNG sheet of it for a quick look.
//
//   fontc FONT.txt OUT.cpp OUT.h      write the table source and header
//   fontc FONT.txt --png OUT.png [--scale N]
//
// Every fault in the drawing is reported as "file:line: error: ..." and the
// tool exits with 1, so a bad edit stops the build at the line to fix.

#include <algorithm>
#include <array>
#include <cstdint>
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

// Turns a text drawing of a font into a table of 256 glyphs of 16 bytes, and writes that as C++
// source and header or as a PNG preview. FontReader collects the drawn rows by code, then packs
// them into bits once the input is used up, and the box, block and shade glyphs are computed and
// added to the same table. Faults go to a shared Diagnostics and do not stop the reading; its
// count decides at the end whether a table is returned, so a faulty drawing produces no output.
// For the preview, PreviewPng paints palette indices into a Sheet, which PngWriter encodes.
constexpr int kGlyphCount = 256;
constexpr int kRows = 16;
constexpr int kColumns = 8;

using Glyph = std::array<std::uint8_t, kRows>;
using Table = std::array<Glyph, kGlyphCount>;

// Codes print in the same two-digit form as the headings, so a message can be searched for in the
// drawing: 65 gives 0x41.
std::string Hex(int code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(code) & 0xFFu);
  return text;
}

// ---------------------------------------------------------------------------
// Glyphs built from their structure rather than drawn.

enum class Arm : std::uint8_t { None, Single, Double };

// Each entry of the table below has at least two arms. BuildBox leans on this: when an arm has
// neither a near neighbour nor an opposite arm, the far one must exist.
struct BoxArms {
  std::uint8_t code;
  Arm up, down, left, right;
};

constexpr Arm N = Arm::None;
constexpr Arm S = Arm::Single;
constexpr Arm D = Arm::Double;

// The box-drawing range of code page 437: which of the four arms each
// character has, and whether it is a single or a double line.
constexpr std::array<BoxArms, 40> kBoxArms{{
    {0xB3, S, S, N, N}, {0xB4, S, S, S, N}, {0xB5, S, S, D, N}, {0xB6, D, D, S, N}, {0xB7, N, D, S, N},
    {0xB8, N, S, D, N}, {0xB9, D, D, D, N}, {0xBA, D, D, N, N}, {0xBB, N, D, D, N}, {0xBC, D, N, D, N},
    {0xBD, D, N, S, N}, {0xBE, S, N, D, N}, {0xBF, N, S, S, N}, {0xC0, S, N, N, S}, {0xC1, S, N, S, S},
    {0xC2, N, S, S, S}, {0xC3, S, S, N, S}, {0xC4, N, N, S, S}, {0xC5, S, S, S, S}, {0xC6, S, S, N, D},
    {0xC7, D, D, N, S}, {0xC8, D, N, N, D}, {0xC9, N, D, N, D}, {0xCA, D, N, D, D}, {0xCB, N, D, D, D},
    {0xCC, D, D, N, D}, {0xCD, N, N, D, D}, {0xCE, D, D, D, D}, {0xCF, S, N, D, D}, {0xD0, D, N, S, S},
    {0xD1, N, S, D, D}, {0xD2, N, D, S, S}, {0xD3, D, N, N, S}, {0xD4, S, N, N, D}, {0xD5, N, S, N, D},
    {0xD6, N, D, N, S}, {0xD7, D, D, S, S}, {0xD8, S, S, D, D}, {0xD9, S, N, S, N}, {0xDA, N, S, N, S},
}};

constexpr int kFirstGenerated = 0xB0;
constexpr int kLastGenerated = 0xDF;

// These 48 codes are split into 3 shades, 40 box characters and 5 blocks. The reader refuses
// drawings for them and does not report them as missing, so AddGeneratedGlyphs has to fill the
// whole range.
constexpr bool IsGenerated(int code) { return code >= kFirstGenerated && code <= kLastGenerated; }

// Line geometry of the box characters. Vertical lines are 2 pixels wide like
// the letter stems; horizontal lines are one row, which the 3x height of the
// intro turns into a 3-pixel bar. The VGA repeats column 7 as the ninth dot
// of 0xC0..0xDF in text mode, so horizontal lines that reach column 7 join
// up across 9-dot cells too.
struct Span {
  int first;
  int last;
};

// Column span of the left or right line of a vertical arm (a single line is
// its own left and right line).
constexpr Span VerticalLine(Arm arm, bool rightSide) {
  // The double lines take columns 1-2 and 5-6, leaving the single line's columns 3-4 as the gap,
  // so both forms are centred on the same axis.
  if (arm == Arm::Double) return rightSide ? Span{5, 6} : Span{1, 2};
  return Span{3, 4};
}

// Row of the top or bottom line of a horizontal arm.
constexpr int HorizontalLine(Arm arm, bool bottomSide) {
  // Rows 5 and 9 lie two rows either side of the single line's row 7, which leaves rows 6 to 8
  // open between double lines.
  if (arm == Arm::Double) return bottomSide ? 9 : 5;
  return 7;
}

class GlyphCanvas {
 public:
  void Fill(int row, Span columns) {
    // Column 0 is bit 7, so columns 3-4 give 0x10 | 0x08 = 0x18. Pixels are ORed in, so
    // overlapping arms merge. Row must be 0..15 and the columns 0..7, as nothing is clipped here.
    for (int x = columns.first; x <= columns.last; ++x) glyph_[row] |= static_cast<std::uint8_t>(0x80 >> x);
  }
  const Glyph& glyph() const { return glyph_; }

 private:
  Glyph glyph_{};
};

// Each arm is drawn as one or two lines running from its cell edge inwards.
// A line stops where it turns into the neighbouring arm on its own side; with
// no neighbour there it runs on into the opposite arm, or, for a corner, turns
// along the far line of the other arm so that double corners nest. A single
// line that has an opposite arm crosses a double line straight through.
Glyph BuildBox(const BoxArms& box) {
  GlyphCanvas canvas;
  constexpr int kBottom = kRows - 1;
  constexpr int kRight = kColumns - 1;

  // One pass for the left line of the vertical arms and one for the right. A single arm is drawn
  // in both passes on the same columns, so its final length is the longer of the two results.
  for (bool rightSide : {false, true}) {
    const Arm nearArm = rightSide ? box.right : box.left;
    const Arm farArm = rightSide ? box.left : box.right;
    if (box.up != Arm::None) {
      int end;
      // The order of these tests matters. For 0xCC (double up, down and right) the left line has
      // no neighbour and runs to row 15, while the right line stops at row 5 and resumes at row 9,
      // which opens the junction to the right.
      if (box.up == Arm::Single && box.down != Arm::None)
        end = kBottom;
      else if (nearArm != Arm::None)
        end = HorizontalLine(nearArm, false);
      else if (box.down != Arm::None)
        end = kBottom;
      else
        end = HorizontalLine(farArm, true);
      for (int y = 0; y <= end; ++y) canvas.Fill(y, VerticalLine(box.up, rightSide));
    }
    if (box.down != Arm::None) {
      // Mirror image of the upward arm. For the corner 0xC9 (double down and right) the left line
      // has only the far arm and starts at row 5, the right line meets its neighbour and starts at
      // row 9.
      int start;
      if (box.down == Arm::Single && box.up != Arm::None)
        start = 0;
      else if (nearArm != Arm::None)
        start = HorizontalLine(nearArm, true);
      else if (box.up != Arm::None)
        start = 0;
      else
        start = HorizontalLine(farArm, false);
      for (int y = start; y <= kBottom; ++y) canvas.Fill(y, VerticalLine(box.down, rightSide));
    }
  }
  // The same scheme turned by 90 degrees: the top line takes the upward arm as its neighbour, the
  // bottom line the downward one. In 0xC9 the top line runs along row 5 from column 1 and the
  // bottom line along row 9 from column 5, closing the outer and inner corner.
  for (bool bottomSide : {false, true}) {
    const Arm nearArm = bottomSide ? box.down : box.up;
    const Arm farArm = bottomSide ? box.up : box.down;
    if (box.left != Arm::None) {
      int end;
      if (box.left == Arm::Single && box.right != Arm::None)
        end = kRight;
      else if (nearArm != Arm::None)
        end = VerticalLine(nearArm, false).last;
      else if (box.right != Arm::None)
        end = kRight;
      else
        end = VerticalLine(farArm, true).last;
      canvas.Fill(HorizontalLine(box.left, bottomSide), {0, end});
    }
    if (box.right != Arm::None) {
      int start;
      if (box.right == Arm::Single && box.left != Arm::None)
        start = 0;
      else if (nearArm != Arm::None)
        start = VerticalLine(nearArm, true).first;
      else if (box.left != Arm::None)
        start = 0;
      else
        start = VerticalLine(farArm, false).first;
      canvas.Fill(HorizontalLine(box.right, bottomSide), {start, kRight});
    }
  }
  return canvas.glyph();
}

// Shades as 25 %, 50 % and 75 % dot patterns that tile seamlessly in 8-dot
// cells (rows alternate, so the period of 2 rows divides the 16-row cell).
Glyph BuildShade(std::uint8_t evenRow, std::uint8_t oddRow) {
  // The two row patterns are shifted against each other so the dots are staggered: 0x88 sets
  // columns 0 and 4, 0x22 sets columns 2 and 6.
  Glyph glyph{};
  for (int r = 0; r < kRows; ++r) glyph[r] = (r % 2 == 0) ? evenRow : oddRow;
  return glyph;
}

// Both row bounds are inclusive, and rows outside them stay empty. The lower half 0xDC takes rows
// 8..15 and the upper half 0xDF rows 0..7, so the two meet without a gap or overlap.
Glyph BuildBlock(int firstRow, int lastRow, std::uint8_t bits) {
  Glyph glyph{};
  for (int r = firstRow; r <= lastRow; ++r) glyph[r] = bits;
  return glyph;
}

void AddGeneratedGlyphs(Table& table) {
  table[0xB0] = BuildShade(0x88, 0x22);
  table[0xB1] = BuildShade(0xAA, 0x55);
  table[0xB2] = BuildShade(0x77, 0xDD);
  for (const BoxArms& box : kBoxArms) table[box.code] = BuildBox(box);
  table[0xDB] = BuildBlock(0, 15, 0xFF);
  table[0xDC] = BuildBlock(8, 15, 0xFF);
  table[0xDD] = BuildBlock(0, 15, 0xF0);
  table[0xDE] = BuildBlock(0, 15, 0x0F);
  table[0xDF] = BuildBlock(0, 7, 0xFF);
}

// ---------------------------------------------------------------------------
// Reading the drawing.

class Diagnostics {
 public:
  explicit Diagnostics(std::string path) : path_(std::move(path)) {}

  // Prints at once and only counts, so one run can list many faults. Callers go on after an error
  // and must check ok() before they use the result.
  void Error(int line, const std::string& message) {
    std::cerr << path_ << ':' << line << ": error: " << message << '\n';
    ++count_;
  }
  bool ok() const { return count_ == 0; }

 private:
  std::string path_;
  int count_ = 0;
};

// Rows are kept as text, including any beyond the sixteenth, so that the final check can report
// the true row count at the heading's line.
struct DrawnGlyph {
  int headingLine = 0;
  std::vector<std::string> rows;
};

// Also drops the carriage return that getline leaves on files with CRLF line ends. The result is a
// view into the caller's string and is valid only until that string changes.
std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::optional<int> ParseCode(std::string_view heading) {
  // "== 0xHH rest"
  heading.remove_prefix(2);
  while (!heading.empty() && heading.front() == ' ') heading.remove_prefix(1);
  // Exactly two digits are accepted, followed by the end of the line or a blank, which keeps the
  // code within 0..255 and so a valid index. "== 0x41 A" gives 4 * 16 + 1 = 65, while "== 0x4" and
  // "== 0x411" are refused.
  if (heading.size() < 4 || heading[0] != '0' || (heading[1] != 'x' && heading[1] != 'X')) return std::nullopt;
  if (heading.size() > 4 && heading[4] != ' ' && heading[4] != '\t') return std::nullopt;
  int code = 0;
  for (char c : heading.substr(2, 2)) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    code = code * 16 + digit;
  }
  return code;
}

class FontReader {
  // Differs from -1, which means that no heading has been seen yet. Rows after a rejected heading
  // are skipped silently, whereas rows before the first heading are errors.
  static constexpr int kSkipRows = -2;

 public:
  FontReader(std::istream& in, Diagnostics& diag) : in_(in), diag_(diag) {}

  std::optional<Table> Read() {
    std::array<std::optional<DrawnGlyph>, kGlyphCount> drawn;
    std::string text;
    int lineNumber = 0;
    int current = -1;
    int lastCode = -1;
    while (std::getline(in_, text)) {
      ++lineNumber;
      const std::string_view line = TrimRight(text);
      // Blank lines are skipped wherever they stand, so an empty pixel row has to be written as
      // eight dots.
      if (line.empty() || line.front() == ';') continue;
      if (line.starts_with("==")) {
        // Set before the heading is checked, so each early continue below leaves the rows that
        // follow ignored. Only a heading that passes all the checks replaces it with a real code.
        current = kSkipRows;
        const std::optional<int> code = ParseCode(line);
        if (!code) {
          diag_.Error(lineNumber, "bad heading '" + std::string(line) + "'; expected '== 0xHH' with two hex digits");
          continue;
        }
        // Tested before the order, since a repeated code is never above lastCode and would
        // otherwise get the less helpful order message, or none when it equals lastCode.
        if (drawn[*code]) {
          diag_.Error(lineNumber, "glyph " + Hex(*code) + " is drawn twice (first at line " +
                                      std::to_string(drawn[*code]->headingLine) + ")");
          continue;
        }
        if (IsGenerated(*code)) {
          diag_.Error(lineNumber,
                      "glyph " + Hex(*code) + " is generated by fontc from its structure; remove its drawing");
          continue;
        }
        if (*code < lastCode) {
          diag_.Error(lineNumber, "glyph " + Hex(*code) + " comes after " + Hex(lastCode) +
                                      "; glyphs must be in ascending code order");
          continue;
        }
        // Reports the gap at the heading that jumps over it: 0x44 straight after 0x41 names 0x42
        // and 0x43. It must run before lastCode moves on.
        ReportMissing(drawn, lastCode + 1, *code, lineNumber);
        lastCode = *code;
        current = *code;
        drawn[current] = DrawnGlyph{lineNumber, {}};
        continue;
      }
      if (current == kSkipRows) continue;  // rows of a heading already reported
      if (current < 0) {
        diag_.Error(lineNumber, "pixel row outside a glyph; a glyph starts with '== 0xHH'");
        continue;
      }
      DrawnGlyph& glyph = *drawn[current];
      const int row = static_cast<int>(glyph.rows.size());
      // Copies the text, because the view points into the buffer that the next getline overwrites.
      glyph.rows.emplace_back(line);
      CheckRow(current, row, line, lineNumber);
    }
    ReportMissing(drawn, lastCode + 1, kGlyphCount, lineNumber);

    Table table{};
    for (int code = 0; code < kGlyphCount; ++code) {
      if (!drawn[code]) continue;
      const DrawnGlyph& glyph = *drawn[code];
      if (glyph.rows.size() != kRows) {
        diag_.Error(glyph.headingLine,
                    "glyph " + Hex(code) + " has " + std::to_string(glyph.rows.size()) + " rows, expected 16");
        continue;
      }
      for (int r = 0; r < kRows; ++r) {
        std::uint8_t bits = 0;
        // The size test is needed because a row of the wrong width has been reported but still
        // reaches this loop. A row "..####.." packs to 0x20 | 0x10 | 0x08 | 0x04 = 0x3C.
        for (int x = 0; x < kColumns && x < static_cast<int>(glyph.rows[r].size()); ++x)
          if (glyph.rows[r][x] == '#') bits |= static_cast<std::uint8_t>(0x80 >> x);
        table[code][r] = bits;
      }
    }
    // Comes after the packing and fills codes that have no drawing. CheckRowRule skips those, as
    // it looks only at glyphs that were drawn.
    AddGeneratedGlyphs(table);
    CheckRowRule(table, drawn);
    if (!diag_.ok()) return std::nullopt;
    return table;
  }

 private:
  void ReportMissing(const std::array<std::optional<DrawnGlyph>, kGlyphCount>& drawn, int from, int to,
                     int lineNumber) {
    for (int code = from; code < to; ++code)
      if (!drawn[code] && !IsGenerated(code)) diag_.Error(lineNumber, "glyph " + Hex(code) + " is missing");
  }

  // Reports at most one fault per row: a bad character ends the check, so the width is tested only
  // for rows made of dots and hashes. Trailing blanks are already gone, but a leading space counts
  // as a bad character.
  void CheckRow(int code, int row, std::string_view line, int lineNumber) {
    const std::string where = "glyph " + Hex(code) + " row " + std::to_string(row);
    if (row >= kRows) return;  // reported once as a wrong row count
    for (char c : line) {
      if (c != '.' && c != '#') {
        diag_.Error(lineNumber, where + " contains '" + std::string(1, c) + "'; only '.' and '#' are allowed");
        return;
      }
    }
    if (line.size() != kColumns)
      diag_.Error(lineNumber, where + " has " + std::to_string(line.size()) + " columns, expected 8");
  }

  // The lyric band is blanked down to the last row the ASCII ink may reach,
  // and the empty codes must draw nothing at all.
  void CheckRowRule(const Table& table, const std::array<std::optional<DrawnGlyph>, kGlyphCount>& drawn) {
    for (int code = 0; code < kGlyphCount; ++code) {
      if (!drawn[code] || drawn[code]->rows.size() != kRows) continue;
      const int line = drawn[code]->headingLine;
      const Glyph& glyph = table[code];
      // Must come before the range test, because 0x20 also lies in 0x20..0x7E but may have no ink
      // in any row.
      if (code == 0x00 || code == 0x20 || code == 0xFF) {
        if (std::any_of(glyph.begin(), glyph.end(), [](std::uint8_t b) { return b != 0; }))
          diag_.Error(line, "glyph " + Hex(code) + " must be empty");
      } else if (code >= 0x20 && code <= 0x7E) {
        for (int r : {0, 14, 15})
          if (glyph[r] != 0)
            diag_.Error(line, "glyph " + Hex(code) + " has ink in row " + std::to_string(r) +
                                  "; rows 0, 14 and 15 of 0x20..0x7E must be empty");
      }
    }
  }

  std::istream& in_;
  Diagnostics& diag_;
};

// ---------------------------------------------------------------------------
// Output.

std::string TableSource(const Table& table, const std::string& headerName) {
  std::ostringstream out;
  // The generated source includes its own header for a reason: a const array at namespace scope
  // has internal linkage in C++ unless an extern declaration comes first, and without it other
  // sources could not link to FontTable.
  out << "// Generated by fontc from data/font.txt. Edit the drawing, not this file.\n"
      << "#include \"" << headerName << "\"\n\n"
      << "const unsigned char FontTable[4096] = {\n";
  for (int code = 0; code < kGlyphCount; ++code) {
    out << "    ";
    for (int r = 0; r < kRows; ++r) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X,", table[code][r]);
      out << byte << (r + 1 < kRows ? " " : "");
    }
    out << "  // " << Hex(code) << '\n';
  }
  out << "};\n";
  return out.str();
}

std::string TableHeader() {
  return "// Generated by fontc from data/font.txt. Edit the drawing, not this file.\n"
         "#pragma once\n\n"
         "// 256 glyphs of 16 rows; glyph ch at bytes 16*ch..16*ch+15, byte r is pixel\n"
         "// row r from the top, bit 7 the leftmost pixel.\n"
         "extern const unsigned char FontTable[4096];\n";
}

// A minimal PNG writer: 8-bit palette image, stored (uncompressed) deflate
// blocks. The sheet is only for looking at the font, so size does not matter
// and no library is needed.
class PngWriter {
 public:
  // Pixels are palette indices, one byte each, row by row, and the vector must hold width * height
  // of them. PNG wants a filter byte before each row, so the data to compress is height * (width +
  // 1) bytes.
  static std::string Encode(int width, int height, const std::vector<std::uint8_t>& pixels,
                            const std::vector<std::array<std::uint8_t, 3>>& palette) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    PutU32(ihdr, static_cast<std::uint32_t>(width));
    PutU32(ihdr, static_cast<std::uint32_t>(height));
    // Built from a character list because the zero bytes would end a string literal early.
    ihdr += std::string{'\x08', '\x03', '\x00', '\x00', '\x00'};  // depth 8, palette
    Chunk(png, "IHDR", ihdr);
    std::string plte;
    for (const auto& rgb : palette)
      for (std::uint8_t c : rgb) plte += static_cast<char>(c);
    Chunk(png, "PLTE", plte);

    std::string raw;
    for (int y = 0; y < height; ++y) {
      raw += '\0';  // filter type none
      raw.append(reinterpret_cast<const char*>(&pixels[static_cast<std::size_t>(y) * width]),
                 static_cast<std::size_t>(width));
    }
    Chunk(png, "IDAT", Zlib(raw));
    Chunk(png, "IEND", "");
    return png;
  }

 private:
  // Most significant byte first, as PNG requires for its numbers and zlib for its checksum. The
  // block lengths in Zlib are the exception and go low byte first.
  static void PutU32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  }

  static std::uint32_t Crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : data) {
      // The cast matters where char is signed: a byte such as 0x89 would otherwise be
      // sign-extended and disturb the upper bits of the checksum.
      crc ^= static_cast<std::uint8_t>(c);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  }

  // The length counts the data alone, but the checksum covers the type as well, hence the joined
  // body.
  static void Chunk(std::string& png, std::string_view type, const std::string& data) {
    PutU32(png, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    png += body;
    PutU32(png, Crc32(body));
  }

  static std::string Zlib(const std::string& raw) {
    std::string out = "\x78\x01";
    std::size_t pos = 0;
    // A stored block holds at most 65535 bytes, since its length has 16 bits. It is followed by
    // its complement, and the last block carries the final flag: 100000 bytes become blocks of
    // 65535 and 34465. Running the body first gives even empty input its one final block.
    do {
      const std::size_t len = std::min<std::size_t>(65535, raw.size() - pos);
      const bool last = pos + len == raw.size();
      out += static_cast<char>(last ? 1 : 0);
      out += static_cast<char>(len & 0xFF);
      out += static_cast<char>(len >> 8);
      out += static_cast<char>(~len & 0xFF);
      out += static_cast<char>((~len >> 8) & 0xFF);
      out.append(raw, pos, len);
      pos += len;
    } while (pos < raw.size());
    // Adler-32 of the uncompressed data, which ends a zlib stream; b sums the successive values of
    // a, so the order of the bytes counts too.
    std::uint32_t a = 1, b = 0;
    for (char c : raw) {
      a = (a + static_cast<std::uint8_t>(c)) % 65521;
      b = (b + a) % 65521;
    }
    PutU32(out, (b << 16) | a);
    return out;
  }
};

// The preview sheet: the 16x16 code chart at the intro's 3x height, text-mode
// samples at 1x in 9-dot cells, and lyric-style lines at 3x with the intro's
// 10-pixel advance.
class Sheet {
 public:
  // The values are indices into the palette passed in Png(), so the two lists must keep the same
  // order.
  enum Colour : std::uint8_t { Black, Cell, Ink, Label, Text };

  Sheet(const Table& table, int width, int height)
      : table_(table), width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, Black) {}

  void Rect(int x, int y, int w, int h, Colour colour) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) Put(i, j, colour);
  }

  void Glyph(int code, int x, int y, int yScale, Colour colour) {
    for (int r = 0; r < kRows * yScale; ++r)
      for (int i = 0; i < kColumns; ++i)
        if (table_[code][r / yScale] & (0x80 >> i)) Put(x + i, y + r, colour);
  }

  // Text mode: 9-dot cells; the ninth dot repeats the eighth for the line
  // characters 0xC0..0xDF, as the VGA does.
  void TextLine(std::string_view text, int x, int y, Colour colour) {
    for (std::size_t k = 0; k < text.size(); ++k) {
      const int code = static_cast<std::uint8_t>(text[k]);
      const int cx = x + static_cast<int>(k) * 9;
      Glyph(code, cx, y, 1, colour);
      if (code >= 0xC0 && code <= 0xDF)
        for (int r = 0; r < kRows; ++r)
          if (table_[code][r] & 1) Put(cx + 8, y + r, colour);
    }
  }

  void BigLine(std::string_view text, int x, int y, Colour colour) {
    for (std::size_t k = 0; k < text.size(); ++k)
      Glyph(static_cast<std::uint8_t>(text[k]), x + 10 * static_cast<int>(k) + 2, y, 3, colour);
  }

  std::string Png(int scale) const {
    // Enlarges by repeating pixels: at scale 2, output column 5 takes source column 5 / 2 = 2.
    // Scale must be at least 1.
    std::vector<std::uint8_t> scaled(static_cast<std::size_t>(width_) * scale * height_ * scale);
    for (int y = 0; y < height_ * scale; ++y)
      for (int x = 0; x < width_ * scale; ++x)
        scaled[static_cast<std::size_t>(y) * width_ * scale + x] =
            pixels_[static_cast<std::size_t>(y / scale) * width_ + x / scale];
    return PngWriter::Encode(width_ * scale, height_ * scale, scaled,
                             {{0, 0, 0}, {40, 40, 64}, {255, 255, 255}, {120, 200, 120}, {220, 220, 160}});
  }

 private:
  void Put(int x, int y, Colour colour) {
    // Clips to the sheet, so text longer than a line is cut off at the edge instead of writing
    // into the next row or past the buffer.
    if (x >= 0 && y >= 0 && x < width_ && y < height_) pixels_[static_cast<std::size_t>(y) * width_ + x] = colour;
  }

  const Table& table_;
  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;
};

std::string PreviewPng(const Table& table, int scale) {
  constexpr int kCellW = 12, kCellH = 52, kMargin = 12;
  constexpr int kGridX = kMargin + 12, kGridY = kMargin + 20;
  const std::vector<std::string> textSamples = [] {
    std::vector<std::string> lines;
    for (int start = 0; start < 256; start += 64) {
      std::string line;
      for (int c = start; c < start + 64; ++c) line += static_cast<char>(c == 0 ? ' ' : c);
      lines.push_back(line);
    }
    lines.push_back("");
    lines.push_back("The quick brown fox jumps over the lazy dog. 0123456789 (1997)");
    lines.push_back("THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG! O0o Il1| rn m cl d");
    lines.push_back("C:\\> zub.exe   [Sound Blaster at $220]   ?!,.-'/:;_\"#$%&*+<=>@^`{}~");
    // This line and the next three stack into closed boxes, because text lines are 16 pixels
    // apart, the height of a glyph. The literal is split where a hex digit follows an escape, such
    // as the e after 0xE1 or the 2 after 0x9C, which would otherwise be read as part of the code.
    lines.push_back(
        "\xC9\xCD\xCD\xCB\xCD\xCD\xBB \xDA\xC4\xC4\xC2\xC4\xC4\xBF \xD5\xCD\xD1\xCD\xB8 "
        "\xD6\xC4\xD2\xC4\xB7 \xB0\xB0\xB1\xB1\xB2\xB2\xDB\xDB \xDC\xDC\xDF\xDF\xDD\xDE "
        "Gr\x81\xE1"
        "e, na\x8B"
        "ve caf\x82, se\xA4"
        "or, \x9C"
        "2, \xE0\xE1\xE3\xE4\xE5\xE6");
    lines.push_back(
        "\xBA  \xBA  \xBA \xB3  \xB3  \xB3 \xB3 \xB3 \xB3 \xBA \xBA \xBA "
        "\xB0\xB0\xB1\xB1\xB2\xB2\xDB\xDB \xDC\xDC\xDF\xDF\xDD\xDE");
    lines.push_back(
        "\xCC\xCD\xCD\xCE\xCD\xCD\xB9 \xC3\xC4\xC4\xC5\xC4\xC4\xB4 \xC6\xCD\xD8\xCD\xB5 "
        "\xC7\xC4\xD7\xC4\xB6");
    lines.push_back(
        "\xC8\xCD\xCD\xCA\xCD\xCD\xBC \xC0\xC4\xC4\xC1\xC4\xC4\xD9 \xD4\xCD\xCF\xCD\xBE "
        "\xD3\xC4\xD0\xC4\xBD");
    return lines;
  }();
  const std::vector<std::string> bigSamples = {
      "   Under a neon sky tonight   ", "VaLLoRiaX   ZUB!  (1997)",   "0O Il1| [x] /\\ _ ?: jgpqy,;",
      "the quick brown fox jumps",      "OVER THE LAZY DOG 23456789",
  };

  const int gridH = 16 * kCellH;
  const int textY = kGridY + gridH + 16;
  const int textH = static_cast<int>(textSamples.size()) * 16;
  const int bigY = textY + textH + 16;
  // The wider of the code chart and 64 text cells decides: 24 + 192 = 216 against 12 + 576 = 588,
  // so with the margin the sheet is 600 pixels wide.
  const int width = std::max(kGridX + 16 * kCellW, kMargin + 64 * 9) + kMargin;
  const int height = bigY + static_cast<int>(bigSamples.size()) * 52 + kMargin;

  Sheet sheet(table, width, height);
  const char* digits = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    sheet.Glyph(digits[i], kGridX + i * kCellW + 2, kMargin, 1, Sheet::Label);
    // The offset 18 centres the 16-pixel label in the 52-pixel cell: (52 - 16) / 2.
    sheet.Glyph(digits[i], kMargin, kGridY + i * kCellH + 18, 1, Sheet::Label);
  }
  for (int code = 0; code < kGlyphCount; ++code) {
    const int x = kGridX + (code % 16) * kCellW;
    const int y = kGridY + (code / 16) * kCellH;
    sheet.Rect(x + 1, y + 1, kCellW - 2, kCellH - 2, Sheet::Cell);
    sheet.Glyph(code, x + 2, y + 2, 3, Sheet::Ink);
  }
  for (std::size_t i = 0; i < textSamples.size(); ++i)
    sheet.TextLine(textSamples[i], kMargin, textY + static_cast<int>(i) * 16, Sheet::Text);
  for (std::size_t i = 0; i < bigSamples.size(); ++i)
    sheet.BigLine(bigSamples[i], kMargin, bigY + static_cast<int>(i) * 52, Sheet::Ink);
  return sheet.Png(scale);
}

int Usage() {
  std::cerr << "usage: fontc FONT.txt OUT.cpp OUT.h\n"
               "       fontc FONT.txt --png OUT.png [--scale N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The font path is always the first argument and is read and checked before the rest of the
  // command line is examined. Usage faults exit with 2, faults in the input or output with 1.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3) return Usage();

  std::ifstream in(args[0]);
  if (!in) {
    std::cerr << args[0] << ": error: cannot open\n";
    return 1;
  }
  Diagnostics diag(args[0]);
  const std::optional<Table> table = FontReader(in, diag).Read();
  if (!table) return 1;

  if (args[1] == "--png") {
    int scale = 1;
    if (args.size() == 5 && args[3] == "--scale")
      scale = std::clamp(std::atoi(args[4].c_str()), 1, 8);
    else if (args.size() != 3)
      return Usage();
    return WriteFile(args[2], PreviewPng(*table, scale)) ? 0 : 1;
  }
  if (args.size() != 3) return Usage();
  const std::string headerPath = args[2];
  // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is kept
  // as the name.
  const std::string headerName = headerPath.substr(headerPath.find_last_of('/') + 1);
  // The header is attempted only if the source was written, and either failure makes the exit code
  // 1.
  return WriteFile(args[1], TableSource(*table, headerName)) && WriteFile(args[2], TableHeader()) ? 0 : 1;
}
