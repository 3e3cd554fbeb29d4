// Spans, filled quads and clipped lines, checked pixel by pixel on a 64 KiB block of the virtual PC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "graphics/Draw.h"
#include "graphics/Video.h"
#include "machine/Services.h"
#include "tests/TestMachine.h"

namespace {

using Pixel = std::pair<int, int>;  // (x, y)
using Pixels = std::vector<Pixel>;

constexpr std::uint8_t kSentinel = 0xA5;

// A cleared screen buffer in a block of its own, with a sentinel in the 1536 bytes behind the 64000.
struct Canvas {
  TestMachine m;
  Segment buffer = GetBlock(0x10000);
  Canvas() { Clear(); }
  std::uint8_t* Bytes() { return SegmentPtr(buffer); }
  void Clear(std::uint8_t colour = 0) {
    std::memset(Bytes(), colour, kScreenBytes);
    std::memset(Bytes() + kScreenBytes, kSentinel, 0x10000 - kScreenBytes);
  }
  std::uint8_t At(int x, int y) { return Bytes()[y * kScreenWidth + x]; }
  // The non-zero pixels, sorted by (x, y).
  Pixels Painted() {
    Pixels out;
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        if (At(x, y) != 0) out.emplace_back(x, y);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  bool SentinelIntact() {
    return std::all_of(Bytes() + kScreenBytes, Bytes() + 0x10000, [](std::uint8_t b) { return b == kSentinel; });
  }
};

Pixels Sorted(Pixels p) {
  std::sort(p.begin(), p.end());
  return p;
}

Pixels Row(int y, int x0, int x1) {
  Pixels p;
  for (int x = x0; x <= x1; ++x) p.emplace_back(x, y);
  return p;
}

Pixels Column(int x, int y0, int y1) {
  Pixels p;
  for (int y = y0; y <= y1; ++y) p.emplace_back(x, y);
  return p;
}

// --- FillSpan ---

TEST(FillSpan, FillsBetweenTheEndsInEitherOrder) {
  struct Case {
    int xa, xb, y;
    Pixels expected;
  };
  const Case cases[] = {
      {5, 2, 10, Row(10, 2, 5)},        // even count, ends swapped
      {2, 5, 10, Row(10, 2, 5)},        // even count
      {2, 6, 10, Row(10, 2, 6)},        // odd count: one byte, then words
      {7, 7, 0, Row(0, 7, 7)},          // a single pixel
      {319, 0, 199, Row(199, 0, 319)},  // the last row, the whole width
      {318, 319, 199, Row(199, 318, 319)},
  };
  for (const Case& c : cases) {
    Canvas canvas;
    FillSpan(c.xa, c.xb, c.y, 9, canvas.buffer);
    EXPECT_EQ(canvas.Painted(), Sorted(c.expected)) << c.xa << ".." << c.xb << " row " << c.y;
    EXPECT_EQ(canvas.At(c.expected.front().first, c.y), 9);
    EXPECT_TRUE(canvas.SentinelIntact());
  }
}

TEST(FillSpan, SpansOffTheScreenAreClippedToTheirRow) {
  struct Case {
    int xa, xb, y;
    Pixels expected;
  };
  const Case cases[] = {
      {-5, 3, 10, Row(10, 0, 3)},
      {315, 400, 199, Row(199, 315, 319)},
      {-32768, 32767, 50, Row(50, 0, 319)},
      {-100, -1, 5, {}},
      {320, 330, 5, {}},
      {0, 319, 200, {}},
      {0, 319, -1, {}},
      {0, 319, -32768, {}},
  };
  for (const Case& c : cases) {
    Canvas canvas;
    FillSpan(c.xa, c.xb, c.y, 9, canvas.buffer);
    EXPECT_EQ(canvas.Painted(), Sorted(c.expected)) << c.xa << ".." << c.xb << " row " << c.y;
    EXPECT_TRUE(canvas.SentinelIntact());
  }
}

// --- FillQuad ---

TEST(FillQuad, FillsEveryRowBetweenItsEdges) {
  struct Case {
    const char* name;
    int corners[8];
    Pixels expected;
  };
  Pixels band;  // the lyric band: the last edge replaces what the horizontal edges left on rows 0 and 81
  for (int y = 0; y <= 81; ++y) {
    const Pixels r = Row(y, 0, 319);
    band.insert(band.end(), r.begin(), r.end());
  }
  Pixels diamond;
  for (int y = 0; y <= 8; ++y) {
    const int half = 4 - std::abs(y - 4);
    const Pixels r = Row(y, 10 - half, 10 + half);
    diamond.insert(diamond.end(), r.begin(), r.end());
  }
  // Inexact slopes: x is truncated toward the edge's start corner (9 - 5/3 gives 8, not 7).
  Pixels trapezoid = Row(0, 2, 9);
  for (const Pixel& p : Row(1, 1, 8)) trapezoid.push_back(p);
  for (const Pixel& p : Row(2, 0, 6)) trapezoid.push_back(p);
  for (const Pixel& p : Row(3, 0, 4)) trapezoid.push_back(p);
  const Case cases[] = {
      {"band", {0, 0, 319, 0, 319, 81, 0, 81}, band},
      {"diamond", {10, 0, 14, 4, 10, 8, 6, 4}, diamond},
      {"trapezoid", {2, 0, 9, 0, 4, 3, 0, 3}, trapezoid},
  };
  for (const Case& c : cases) {
    Canvas canvas;
    const int* k = c.corners;
    FillQuad(k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], 4, canvas.buffer);
    EXPECT_EQ(canvas.Painted(), Sorted(c.expected)) << c.name;
    EXPECT_TRUE(canvas.SentinelIntact());
  }
  Canvas canvas;
  FillQuad(0, 0, 319, 0, 319, 81, 0, 81, 4, canvas.buffer);
  EXPECT_EQ(canvas.Painted().size(), 26240u);
}

TEST(FillQuad, OnTheDisplayWaitsForTheRetraceBeforeTheFirstSpan) {
  struct FrameGrab : zub::HostLink {
    std::vector<zub::Time> times;
    std::vector<std::vector<std::uint8_t>> pictures;
    void OnFrame(const zub::Frame& f) override {
      if (f.mode != 0x13) return;
      times.push_back(f.time);
      pictures.emplace_back(f.pixels, f.pixels + kScreenBytes);
    }
  } grab;
  TestMachine m;
  SetGraphicsMode();
  ClearBuffer(7, kScreenSegment);
  m->SetHost(&grab);
  const zub::Time retrace = m->VgaChip().NextRetraceStart(m->Now());

  FillQuad(0, 0, 319, 0, 319, 81, 0, 81, 0, kScreenSegment);

  // The frame handed over at the retrace start still shows the display as it was before the call.
  ASSERT_FALSE(grab.times.empty());
  EXPECT_EQ(grab.times.front(), retrace);
  const std::vector<std::uint8_t>& before = grab.pictures.front();
  EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](std::uint8_t b) { return b == 7; }));
  EXPECT_GE(m->Now(), retrace);
  EXPECT_LT(m->Now(), retrace + 100'000);
  const std::uint8_t* display = SegmentPtr(kScreenSegment);
  EXPECT_TRUE(std::all_of(display, display + 82 * 320, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(display + 82 * 320, display + kScreenBytes, [](std::uint8_t b) { return b == 7; }));
  m->SetHost(nullptr);
}

TEST(FillQuad, CornersOffTheScreenAreClippedAndAFlatQuadFillsBetweenItsCorners) {
  Canvas canvas;
  FillQuad(-10, -10, 400, -10, 400, 250, -10, 250, 6, canvas.buffer);
  EXPECT_EQ(canvas.Painted().size(), kScreenBytes);
  EXPECT_TRUE(canvas.SentinelIntact());

  canvas.Clear();
  FillQuad(5, 50, 20, 50, 30, 50, 10, 50, 6, canvas.buffer);
  EXPECT_EQ(canvas.Painted(), Row(50, 5, 30));

  canvas.Clear();
  FillQuad(5, 250, 20, 250, 30, 250, 10, 250, 6, canvas.buffer);
  EXPECT_TRUE(canvas.Painted().empty());
  EXPECT_TRUE(canvas.SentinelIntact());
}

TEST(FillQuad, WildCornersNeverWriteOutsideTheBuffer) {
  Canvas canvas;
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::uniform_int_distribution<int> near(-400, 700);
  for (int i = 0; i < 300; ++i) {
    int k[8];
    for (int& v : k) v = (i % 2) ? any(rng) : near(rng);
    FillQuad(k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], static_cast<std::uint8_t>(1 + i % 255), canvas.buffer);
    ASSERT_TRUE(canvas.SentinelIntact()) << "quad " << i;
  }
}

// --- DrawLine ---

struct LineCase {
  const char* name;
  int x1, y1, x2, y2;
  Pixels expected;
};

Pixels TwoPerRow() {
  Pixels p;
  for (int k = 0; k < 10; ++k) {
    p.emplace_back(300 + 2 * k, 10 + k);
    p.emplace_back(301 + 2 * k, 10 + k);
  }
  return p;
}

TEST(DrawLine, PaintsTheGivenPixelsFromEitherEnd) {
  const LineCase cases[] = {
      {"x-major", 0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
      {"y-major leftward", 2, 0, 0, 5, {{2, 0}, {2, 1}, {1, 2}, {1, 3}, {0, 4}, {0, 5}}},
      {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"single pixel", 17, 33, 17, 33, {{17, 33}}},
      {"column clipped below", 160, 100, 160, 500, Column(160, 100, 199)},
      {"row clipped left", -20, 100, 20, 100, Row(100, 0, 20)},
      {"clipped left, truncated toward zero",
       10,
       10,
       -30,
       0,
       {{0, 8}, {1, 8}, {2, 8}, {3, 9}, {4, 9}, {5, 9}, {6, 9}, {7, 9}, {8, 10}, {9, 10}, {10, 10}}},
      {"clipped right", 300, 10, 340, 30, TwoPerRow()},
      // Clipped at the top to (15, 0), then stepped down and left from there.
      {"clipped above",
       10,
       10,
       20,
       -10,
       {{15, 0}, {14, 1}, {14, 2}, {13, 3}, {13, 4}, {12, 5}, {12, 6}, {11, 7}, {11, 8}, {10, 9}, {10, 10}}},
      {"both ends off, crossing", -100, 100, 500, 100, {}},
      {"both ends off, diagonal", -10, -10, 400, 300, {}},
  };
  for (const LineCase& c : cases) {
    for (int reversed = 0; reversed < 2; ++reversed) {
      Canvas canvas;
      if (reversed) {
        DrawLine(c.x2, c.y2, c.x1, c.y1, 3, canvas.buffer);
      } else {
        DrawLine(c.x1, c.y1, c.x2, c.y2, 3, canvas.buffer);
      }
      EXPECT_EQ(canvas.Painted(), Sorted(c.expected)) << c.name << (reversed ? " (reversed)" : "");
      EXPECT_TRUE(canvas.SentinelIntact()) << c.name;
    }
  }
}

TEST(DrawLine, ClipsRowsBeforeColumns) {
  // From (317, 197) the free end (322, 203) goes to row 199 first, at x 317 + 10/6 = 318, and is then on
  // the screen; clipping the column first would have ended the line at (319, 199) instead.
  Canvas canvas;
  DrawLine(317, 197, 322, 203, 3, canvas.buffer);
  EXPECT_EQ(canvas.Painted(), Sorted({{317, 197}, {318, 198}, {318, 199}}));

  // From (300, 100) the free end (400, 300) goes to row 199 at x 300 + 9900/200 = 349, which is still
  // right of the screen, and then to column 319 at y 100 + (19 * 99) / 49 = 138.
  canvas.Clear();
  DrawLine(300, 100, 400, 300, 3, canvas.buffer);
  Pixels expected;
  for (int i = 0; i <= 38; ++i) expected.emplace_back(300 + (i + 1) / 2, 100 + i);
  EXPECT_EQ(canvas.Painted(), Sorted(expected));
}

// The closed form of the stepping: pixel i of the major axis sits at ys + s * floor((32768 + i * f) / 65536)
// on the minor one, with the exact fraction f = floor(m * 65536 / n).
Pixels ClosedForm(int x1, int y1, int x2, int y2) {
  const int dx = x2 - x1, dy = y2 - y1;
  Pixels p;
  if (dx == 0) return Column(x1, std::min(y1, y2), std::max(y1, y2));
  const bool xMajor = std::abs(dx) >= std::abs(dy);
  if (xMajor ? x2 < x1 : y2 < y1) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const long n = xMajor ? x2 - x1 : y2 - y1;
  const long m = xMajor ? std::abs(y2 - y1) : std::abs(x2 - x1);
  const int s = xMajor ? (y2 >= y1 ? 1 : -1) : (x2 >= x1 ? 1 : -1);
  const long f = m * 65536 / n;
  for (long i = 0; i <= n; ++i) {
    const int minor = static_cast<int>((32768 + i * f) / 65536);
    if (xMajor) {
      p.emplace_back(x1 + static_cast<int>(i), y1 + s * minor);
    } else {
      p.emplace_back(x1 + s * minor, y1 + static_cast<int>(i));
    }
  }
  return p;
}

TEST(DrawLine, OnScreenLinesFollowTheClosedFormAndDoNotDependOnTheOrder) {
  Canvas canvas;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> xs(0, 319), ys(0, 199), shortStep(-12, 12);
  for (int i = 0; i < 400; ++i) {
    const int x1 = xs(rng), y1 = ys(rng);
    int x2 = xs(rng), y2 = ys(rng);
    if (i % 2) {  // as many short chain-like lines as long ones
      x2 = std::clamp(x1 + shortStep(rng), 0, 319);
      y2 = std::clamp(y1 + shortStep(rng), 0, 199);
    }
    const Pixels expected = Sorted(ClosedForm(x1, y1, x2, y2));
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(std::max(std::abs(x2 - x1), std::abs(y2 - y1)) + 1));
    for (int reversed = 0; reversed < 2; ++reversed) {
      canvas.Clear();
      if (reversed) {
        DrawLine(x2, y2, x1, y1, 1, canvas.buffer);
      } else {
        DrawLine(x1, y1, x2, y2, 1, canvas.buffer);
      }
      ASSERT_EQ(canvas.Painted(), expected) << "(" << x1 << "," << y1 << ")-(" << x2 << "," << y2 << ")";
    }
  }
}

TEST(DrawLine, WildEndpointsNeverWriteOutsideTheBufferAndKeepTheAnchor) {
  Canvas canvas;
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> any(-32768, 32767), x(0, 319), y(0, 199);
  for (int i = 0; i < 3000; ++i) {
    // One end on the screen, the other anywhere, including differences beyond 16 bits.
    const int ax = x(rng), ay = y(rng);
    const int bx = (i % 3 == 0) ? (i % 2 ? -32768 : 32767) : any(rng);
    const int by = (i % 5 == 0) ? (i % 2 ? 32767 : -32768) : any(rng);
    const std::uint8_t colour = static_cast<std::uint8_t>(1 + i % 255);
    if (i % 2) {
      DrawLine(ax, ay, bx, by, colour, canvas.buffer);
    } else {
      DrawLine(bx, by, ax, ay, colour, canvas.buffer);
    }
    ASSERT_EQ(canvas.At(ax, ay), colour) << "(" << ax << "," << ay << ")-(" << bx << "," << by << ")";
    ASSERT_TRUE(canvas.SentinelIntact()) << "(" << ax << "," << ay << ")-(" << bx << "," << by << ")";
  }
}

TEST(DrawLine, DifferencesBeyondSixteenBitsAreClippedExactly) {
  // x difference -33087: the free end comes to (0, 199 + (319 * -199) / 33087) = (0, 198); wrapped to 16
  // bits the divisor would turn negative and put it on row 200.
  Pixels expected = Row(198, 0, 159);
  for (const Pixel& p : Row(199, 160, 319)) expected.push_back(p);
  for (int reversed = 0; reversed < 2; ++reversed) {
    Canvas canvas;
    if (reversed) {
      DrawLine(-32768, 0, 319, 199, 3, canvas.buffer);
    } else {
      DrawLine(319, 199, -32768, 0, 3, canvas.buffer);
    }
    EXPECT_EQ(canvas.Painted(), Sorted(expected));
    EXPECT_TRUE(canvas.SentinelIntact());
  }
}

}  // namespace
