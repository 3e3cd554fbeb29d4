// Checks the committed picture against what the intro relies on: the loader
// decodes 200 rows of 320 pixels with no header parsing and takes the last 768
// bytes as the palette; the palette's ramp carries the glowing trail of the
// first two scenes; colour 140 carries the lyrics over the picture while the
// palette pulses.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kRampFirst = 3;
constexpr int kRampLast = 136;
constexpr int kLyricIndex = 140;

const std::vector<std::uint8_t>& PictureFile() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream file(ZUB_PICTURE_PCX, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
  }();
  return bytes;
}

int Word(const std::vector<std::uint8_t>& bytes, std::size_t at) { return bytes[at] | bytes[at + 1] << 8; }

// A DAC entry as the VGA gets it: each stored component shifted right by 2.
struct Dac {
  int r, g, b;
};

Dac Entry(int index) {
  const auto& file = PictureFile();
  const std::size_t at = file.size() - 768 + std::size_t(index) * 3;
  return {file[at] >> 2, file[at + 1] >> 2, file[at + 2] >> 2};
}

// What the lyric pages send for one component while pulsing by `amount`.
int Dimmed(int v, int amount) { return v > amount ? v - amount : v; }

// Brightness in hundredths of a DAC step (Rec. 601 weights).
int Luma(const Dac& c) { return 30 * c.r + 59 * c.g + 11 * c.b; }
int Luma(const Dac& c, int amount) { return Luma({Dimmed(c.r, amount), Dimmed(c.g, amount), Dimmed(c.b, amount)}); }

struct Decoded {
  std::vector<std::uint8_t> pixels;
  std::size_t end = 0;           // file offset after the last pixel packet
  std::vector<int> rowsCrossed;  // rows whose last packet spills into the next row
  int emptyRuns = 0;
};

// Decodes exactly as the loader does: from byte 128, a byte of 0xC0 or more is
// a run of (byte & 0x3F) copies of the next byte, anything else one pixel,
// until 64000 pixels are out.
Decoded Decode(const std::vector<std::uint8_t>& file) {
  Decoded d;
  std::size_t at = 128;
  while (d.pixels.size() < std::size_t(kWidth * kHeight) && at < file.size()) {
    const std::size_t row = d.pixels.size() / kWidth;
    std::uint8_t b = file[at++];
    int count = 1;
    if (b >= 0xC0) {
      count = b & 0x3F;
      if (count == 0) ++d.emptyRuns;
      if (at >= file.size()) break;
      b = file[at++];
    }
    d.pixels.insert(d.pixels.end(), std::size_t(count), b);
    if (count > 0 && (d.pixels.size() - 1) / kWidth != row) d.rowsCrossed.push_back(int(row));
  }
  d.end = at;
  return d;
}

TEST(PictureFile, HeaderDescribesOne320By200PlaneOfBytes) {
  const auto& file = PictureFile();
  ASSERT_GT(file.size(), 128u + 769u);
  EXPECT_EQ(file[0], 10);  // ZSoft
  EXPECT_EQ(file[1], 5);
  EXPECT_EQ(file[2], 1);  // run-length
  EXPECT_EQ(file[3], 8);  // bits per pixel
  EXPECT_EQ(Word(file, 4), 0);
  EXPECT_EQ(Word(file, 6), 0);
  EXPECT_EQ(Word(file, 8), kWidth - 1);
  EXPECT_EQ(Word(file, 10), kHeight - 1);
  EXPECT_EQ(file[65], 1);  // planes
  EXPECT_EQ(Word(file, 66), kWidth);
}

TEST(PictureFile, RowsDecodeToExactly320PixelsAndEndAtThePaletteMarker) {
  const auto& file = PictureFile();
  const Decoded d = Decode(file);
  ASSERT_EQ(d.pixels.size(), std::size_t(kWidth * kHeight));
  EXPECT_TRUE(d.rowsCrossed.empty()) << "first row whose run spills over: " << d.rowsCrossed.front();
  EXPECT_EQ(d.emptyRuns, 0);
  EXPECT_EQ(d.end, file.size() - 769) << "pixel data must stop right at the 0x0C byte";
  EXPECT_EQ(file[file.size() - 769], 0x0C);
}

TEST(PictureFile, StaysCompact) {
  // The whole file rides inside the program's own executable.
  EXPECT_LE(PictureFile().size(), 60u * 1024u);
}

TEST(Palette, BlanksToBlackAndSettlesNearBlack) {
  const Dac black = Entry(0);
  EXPECT_EQ(black.r + black.g + black.b, 0);
  const Dac settle = Entry(kRampFirst);
  EXPECT_LE(std::max({settle.r, settle.g, settle.b}), 3) << "empty screen settles at index 3";
}

TEST(Palette, RampRisesSmoothlyFromDarkToBright) {
  for (int i = kRampFirst + 1; i <= kRampLast; ++i) {
    const int step = Luma(Entry(i)) - Luma(Entry(i - 1));
    EXPECT_GE(step, 0) << "ramp gets darker at index " << i;
    EXPECT_LE(step, 150) << "ramp jumps at index " << i;
  }
  EXPECT_GE(Luma(Entry(kRampLast)), 50 * 100);
  // The chain starts in colour 8 and must show on the settled background.
  EXPECT_GE(Luma(Entry(8)) - Luma(Entry(kRampFirst)), 100);
}

TEST(Palette, LyricColourIsBrightAtEveryPulse) {
  for (int amount = 0; amount < 8; ++amount)
    EXPECT_GE(Luma(Entry(kLyricIndex), amount), 48 * 100) << "pulse " << amount;
}

// The first couplet is drawn over the picture itself, in rows 4..81 from
// column 10 to 307, so every pixel there must read clearly darker than the ink.
TEST(Picture, LyricInkStandsOutWhereTheFirstCoupletLands) {
  const Decoded d = Decode(PictureFile());
  ASSERT_EQ(d.pixels.size(), std::size_t(kWidth * kHeight));
  for (int amount = 0; amount < 8; ++amount) {
    const int ink = Luma(Entry(kLyricIndex), amount);
    int brightest = 0;
    for (int y = 4; y <= 81; ++y)
      for (int x = 10; x <= 307; ++x) brightest = std::max(brightest, Luma(Entry(d.pixels[y * kWidth + x]), amount));
    EXPECT_GE(ink - brightest, 20 * 100) << "pulse " << amount;
  }
  EXPECT_EQ(std::count(d.pixels.begin(), d.pixels.end(), std::uint8_t(kLyricIndex)), 0)
      << "the picture must not use the ink colour itself";
}

// The pulse lowers components above the amount but sends smaller ones at full
// value; a picture colour with such a small component would flicker brighter
// than its neighbours. Every pulse must keep the order of each component.
TEST(Picture, PulseKeepsTheOrderOfEveryComponent) {
  const Decoded d = Decode(PictureFile());
  std::set<int> values;
  for (int index : std::set<int>(d.pixels.begin(), d.pixels.end())) {
    const Dac c = Entry(index);
    values.insert({c.r, c.g, c.b});
  }
  for (int amount = 1; amount < 8; ++amount) {
    int previous = -1;
    for (int v : values) {
      EXPECT_GE(Dimmed(v, amount), previous) << "component " << v << " at pulse " << amount;
      previous = Dimmed(v, amount);
    }
  }
}

}  // namespace
