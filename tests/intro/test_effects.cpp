// The decay filter and the palette effects, on a fresh virtual PC: workBuffer in, the screen and the DAC
// out, and the master volume the player reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "graphics/Video.h"
#include "intro/Intro.h"
#include "intro/Scenes.h"
#include "machine/Clones.h"
#include "player/Player.h"
#include "tests/TestMachine.h"

namespace {

struct Effects : ::testing::Test {
  TestMachine m;
  std::uint8_t* w = nullptr;
  std::uint8_t* screen = nullptr;
  void SetUp() override {
    IntroReset();
    IntroState.workBuffer = AllocBuffer();
    w = SegmentPtr(IntroState.workBuffer);
    std::memset(w, 0, 65536);
    screen = SegmentPtr(kScreenSegment);
    std::memset(screen, 0xAA, 64000);
  }
  void Fill(std::uint8_t v) { std::memset(w, v, 64000); }
};

// The filter as first written down, pixel by pixel: offsets wrap at 65536, and every neighbour outside
// the frame reads 0.
std::vector<std::uint8_t> SlowFilter(const std::uint8_t* w) {
  auto at = [w](int o) -> int {
    o &= 0xFFFF;
    return o < 64000 ? w[o] : 0;
  };
  std::vector<std::uint8_t> out(64000);
  for (int o = 0; o < 64000; ++o) {
    const int a = (at(o - 1) + at(o + 1) + at(o - 320) + at(o + 320)) / 4;
    out[o] = static_cast<std::uint8_t>(a >= 5 && a <= 127 ? a - 1 : 3);
  }
  return out;
}

TEST_F(Effects, DecayFilterOnUniformFields) {
  struct Case {
    std::uint8_t fill, inside;
  };
  // Rows 1..198 see the fill on all four sides; the top and bottom rows miss one neighbour.
  for (const Case c : {Case{0, 3}, Case{3, 3}, Case{4, 3}, Case{5, 4}, Case{100, 99}, Case{127, 126}, Case{128, 3},
                       Case{136, 3}, Case{255, 3}}) {
    Fill(c.fill);
    DecayFilter();
    for (int o = 320; o < 63680; ++o) ASSERT_EQ(screen[o], c.inside) << int{c.fill} << " at " << o;
    EXPECT_EQ(std::vector<std::uint8_t>(screen, screen + 64000), SlowFilter(w)) << int{c.fill};
  }
  // Where nothing is drawn the screen settles at 3, and 3s copied back stay 3s everywhere.
  Fill(0);
  DecayFilter();
  for (int pass = 0; pass < 2; ++pass) {
    for (int o = 0; o < 64000; ++o) ASSERT_EQ(screen[o], 3) << "pass " << pass << " at " << o;
    CopyBuffer(kScreenSegment, IntroState.workBuffer);
    DecayFilter();
  }
}

TEST_F(Effects, DecayFilterSpreadsABrightPixelToItsFourNeighbours) {
  const int o = 100 * 320 + 160;
  w[o] = 200;
  DecayFilter();
  for (const int n : {o - 1, o + 1, o - 320, o + 320}) EXPECT_EQ(screen[n], 49) << n;
  EXPECT_EQ(screen[o], 3);
  int others = 0;
  for (int i = 0; i < 64000; ++i) others += screen[i] != 3;
  EXPECT_EQ(others, 4);
}

TEST_F(Effects, DecayFilterTreatsTheFrameAsOneLineWithNothingOutside) {
  // Rows join end to start: the last pixel of row 0 is the left neighbour of the first of row 1.
  w[319] = 200;
  // The corners: pixel 0 has only its right and lower neighbours, pixel 63999 only its left and upper.
  w[1] = 40;
  w[320] = 80;
  w[63998] = 40;
  w[63679] = 80;
  // The block's bytes past the frame never count, whatever they hold.
  w[65535] = w[65216] = w[64000] = 255;
  DecayFilter();
  EXPECT_EQ(screen[320], 200 / 4 - 1);
  EXPECT_EQ(screen[0], (40 + 80) / 4 - 1);
  EXPECT_EQ(screen[63999], (40 + 80) / 4 - 1);
  EXPECT_EQ(std::vector<std::uint8_t>(screen, screen + 64000), SlowFilter(w));
}

TEST_F(Effects, DecayFilterMatchesThePixelByPixelRuleOnAnyFieldInBothCopies) {
  std::uint32_t seed = 7;
  for (int o = 0; o < 64000; ++o) {
    seed = seed * 1103515245u + 12345u;
    w[o] = static_cast<std::uint8_t>(seed >> 16);
  }
  const std::vector<std::uint8_t> expected = SlowFilter(w);
  // The host's copy (AVX2 where it has it), then the one for any host.
  const bool avx2 = UseAvx2();
  for (const bool use : {avx2, false}) {
    std::fill_n(screen, 64000, 0);
    UseAvx2() = use;
    DecayFilter();
    UseAvx2() = avx2;
    EXPECT_EQ(std::vector<std::uint8_t>(screen, screen + 64000), expected) << use;
  }
}

TEST_F(Effects, DimPaletteSendsTheStoredPaletteLessTheAmountWhereItIsAbove) {
  struct Case {
    int entry;
    std::uint8_t stored, amount, sent;
  };
  const Case cases[] = {
      {0, 255, 0, 63}, {1, 3, 0, 0},      {2, 128, 0, 32},
      {3, 32, 7, 1},   {4, 28, 7, 7},     {5, 31, 7, 7},  // 8 goes down to 1, but 7 is not above 7
      {6, 255, 7, 56}, {7, 0, 7, 0},      {8, 4, 1, 1},   // 1 is not above 1
      {9, 36, 1, 8},   {255, 252, 3, 60},
  };
  for (const Case& c : cases) {
    for (int k = 0; k < 768; ++k) Palette[k] = 0;
    for (int k = 0; k < 3; ++k) Palette[3 * c.entry + k] = c.stored;
    // Whatever the DAC held before, every entry is sent.
    for (int i = 0; i < 256; ++i) SetDacEntry(static_cast<std::uint8_t>(i), 50, 50, 50);
    DimPalette(c.amount);
    DimPalette(c.amount);  // a pulse starts from the stored palette every time
    std::uint8_t rgb[3];
    GetDacEntry(static_cast<std::uint8_t>(c.entry), rgb[0], rgb[1], rgb[2]);
    for (const std::uint8_t v : rgb) EXPECT_EQ(v, c.sent) << "entry " << c.entry << " amount " << int{c.amount};
    GetDacEntry(static_cast<std::uint8_t>(c.entry == 100 ? 101 : 100), rgb[0], rgb[1], rgb[2]);
    EXPECT_EQ(rgb[0], 0) << "an entry of 0s was not sent";
  }
}

// Records, at each retrace, the DAC and the master volume the player would see.
struct FrameLog final : zub::HostLink {
  std::vector<std::array<std::uint8_t, 768>> dac;
  std::vector<std::uint16_t> volume;
  void OnFrame(const zub::Frame& f) override {
    std::array<std::uint8_t, 768> d;
    std::memcpy(d.data(), f.dac, 768);
    dac.push_back(d);
    volume.push_back(PlayerState.masterVolume);
  }
};

TEST_F(Effects, FadeOutDarkensTheDacAndSilencesTheMusicOverSixtyFourFrames) {
  SetDacEntry(0, 20, 30, 40);
  SetDacEntry(1, 10, 0, 63);
  SetDacEntry(2, 1, 2, 3);
  SetDacEntry(255, 63, 63, 63);
  PlayerState.masterVolume = 64;
  FrameLog log;
  m->SetHost(&log);
  FadeOut();
  m->SetHost(nullptr);
  // One retrace per step; frame k shows the DAC after k - 1 steps, and the volume set by step k - 1.
  ASSERT_EQ(log.dac.size(), 64u);
  for (std::size_t k = 1; k <= 64; ++k) {
    const auto& d = log.dac[k - 1];
    const int steps = static_cast<int>(k) - 1;
    EXPECT_EQ(d[3], std::max(10 - steps, 0)) << k;  // a component of 10 is 0 after 10 steps and stays
    EXPECT_EQ(d[4], 0) << k;
    EXPECT_EQ(d[5], 63 - steps) << k;
    EXPECT_EQ(d[0], 20) << k;  // entry 0 is left alone
    EXPECT_EQ(log.volume[k - 1], k == 1 ? 64 : 64 - steps) << k;
  }
  EXPECT_EQ(PlayerState.masterVolume, 0);
  for (int j = 1; j < 256; ++j) {
    std::uint8_t r, g, b;
    GetDacEntry(static_cast<std::uint8_t>(j), r, g, b);
    EXPECT_EQ(r + g + b, 0) << j;
  }
  std::uint8_t r, g, b;
  GetDacEntry(0, r, g, b);
  EXPECT_EQ((std::array{r, g, b}), (std::array<std::uint8_t, 3>{20, 30, 40}));
}

}  // namespace
