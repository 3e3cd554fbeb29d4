// The rotating point chain: its trig table, fixed-point rotation, projection, drawing and wandering centre.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "intro/Intro.h"
#include "intro/Scenes.h"
#include "tests/TestMachine.h"

namespace {

struct Chain : ::testing::Test {
  TestMachine m;
  void SetUp() override {
    IntroReset();
    BuildTrigTable();
    IntroState.workBuffer = AllocBuffer();
    IntroState.centreX = 160;
    IntroState.centreY = 100;
  }
  // Pixels set anywhere in the 64 KiB block, and how many of them have the given colour.
  int CountSet(std::uint8_t colour) {
    const std::uint8_t* w = SegmentPtr(IntroState.workBuffer);
    int n = 0;
    for (int o = 0; o < 65536; ++o) {
      if (w[o] == 0) continue;
      EXPECT_EQ(w[o], colour) << "offset " << o;
      ++n;
    }
    return n;
  }
  std::uint8_t Pixel(int x, int y) { return SegmentPtr(IntroState.workBuffer)[y * 320 + x]; }
};

TEST_F(Chain, TrigTableHoldsRoundedFixedPointSinesAndCosines) {
  struct Case {
    int degrees;
    std::int16_t sine, cosine;
  };
  for (const Case c :
       {Case{0, 0, 16384}, Case{1, 286, 16382}, Case{30, 8192, 14189}, Case{45, 11585, 11585}, Case{90, 16384, 0},
        Case{180, 0, -16384}, Case{270, -16384, 0}, Case{359, -286, 16382}, Case{360, 0, 16384}}) {
    EXPECT_EQ(TrigTable[c.degrees].sine, c.sine) << c.degrees;
    EXPECT_EQ(TrigTable[c.degrees].cosine, c.cosine) << c.degrees;
  }
}

TEST_F(Chain, FixedProductFloorsAndKeepsBits14To29) {
  struct Case {
    std::int16_t u, v, product;
  };
  for (const Case c : {Case{-286, 1, -1}, Case{286, 1, 0}, Case{16384, 100, 100}, Case{-16384, 100, -100},
                       Case{16383, 1, 0}, Case{-1, 1, -1}, Case{11585, -200, -142},
                       // 32767 * 32767 >> 14 is 65532, whose low 16 bits read as -4.
                       Case{32767, 32767, -4}}) {
    EXPECT_EQ(FixedMul(c.u, c.v), c.product) << c.u << " * " << c.v;
  }
}

TEST_F(Chain, RotatePointTurnsAboutYThenXThenZ) {
  struct Case {
    std::uint16_t a, b, c;
    Point3D in, out;
  };
  const Case cases[] = {
      // Angle 0 changes nothing.
      {0, 0, 0, {0, 0, 0}, {0, 0, 0}},
      {0, 0, 0, {-83, -221, 502}, {-83, -221, 502}},
      {0, 0, 0, {172, -4, -196}, {172, -4, -196}},
      // Quarter turns about each axis.
      {0, 90, 0, {100, 0, 0}, {0, 0, -100}},
      {90, 0, 0, {0, 100, 0}, {0, 0, 100}},
      {0, 0, 90, {100, 0, 0}, {0, 100, 0}},
      // y first, then x: (100, 0, 0) goes to (0, 0, -100), then to (0, 100, 0). The other order would
      // leave (0, 0, -100).
      {90, 90, 0, {100, 0, 0}, {0, 100, 0}},
      // The product floors: -sin(1 degree) * 1 is -1, while sin(359 degrees) negated gives 0.
      {0, 1, 0, {1, 0, 0}, {0, 0, -1}},
      {0, 359, 0, {1, 0, 0}, {0, 0, 0}},
      // Angles are whole degrees; anything from 360 up is taken modulo 360 rather than read past the table.
      {450, 0, 0, {0, 100, 0}, {0, 0, 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RotatePoint(c.a, c.b, c.c, c.in.x, c.in.y, c.in.z), c.out)
        << c.a << "," << c.b << "," << c.c << " of " << c.in.x << "," << c.in.y << "," << c.in.z;
  }
}

TEST_F(Chain, GeneratePointsBuildsOnlyThePointsInUse) {
  IntroState.pointCount = 8;
  PointCloud.SourcePoints[9] = {7, 7, 7};
  GeneratePoints();
  // The first draws of the runtime's generator with n = 20 are 0, 0, 17, 4, 5.
  EXPECT_EQ(PointCloud.SourcePoints[1], (Point3D{-42, -22, -196}));
  EXPECT_EQ(PointCloud.SourcePoints[2], (Point3D{-34, -26, -192}));
  EXPECT_EQ(PointCloud.SourcePoints[3], (Point3D{-26, -17, -188}));
  EXPECT_EQ(PointCloud.SourcePoints[5], (Point3D{-12, -48, -180}));
  EXPECT_EQ(PointCloud.SourcePoints[9], (Point3D{7, 7, 7}));
}

TEST_F(Chain, AfterClearPointsOnlyTheDiagonalOffsetsRemain) {
  IntroState.pointCount = 8;
  GeneratePoints();
  PointCloud.SourcePoints[156] = {5, 5, 5};
  ClearPoints();
  for (int a = 1; a <= kMaxPoints; ++a) EXPECT_EQ(PointCloud.SourcePoints[a], (Point3D{0, 0, 0})) << a;
  RotatePoints(0, 0, 0);
  for (int d = 1; d <= 8; ++d) {
    const Point3D expected{static_cast<std::int16_t>(d), static_cast<std::int16_t>(-d),
                           static_cast<std::int16_t>(d / 2)};
    EXPECT_EQ(PointCloud.RotatedPoints[d], expected) << d;
  }
}

TEST_F(Chain, ProjectionDividesIn16BitsAndRoundsHalvesToEven) {
  struct Case {
    Point3D rotated;
    Point2D projected;
  };
  const Case cases[] = {
      {{100, 50, 0}, {260, 150}},      // q = 1
      {{2, 0, -160}, {162, 100}},      // 2 * 1.25 = 2.5 goes to 2
      {{6, -2, -160}, {168, 98}},      // 7.5 goes to 8; -2.5 goes to -2
      {{3, 5, 800}, {162, 102}},       // q = 0.5: 1.5 goes to 2, 2.5 to 2
      {{1000, 0, 32000}, {136, 100}},  // -800 - 32000 wraps to 32736: q is negative
  };
  IntroState.pointCount = static_cast<std::uint8_t>(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) PointCloud.RotatedPoints[i + 1] = cases[i].rotated;
  ProjectPoints();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(PointCloud.ProjectedPoints[i + 1], cases[i].projected) << i;
}

TEST_F(Chain, DrawChainJoinsPointsTwoToCountMinusOne) {
  // A zigzag, so that every segment has a midpoint of its own: (10,10) (50,10) (90,50) (130,10) (170,50)
  // (210,10). Each drawn segment is 41 pixels long, and neighbours share an end.
  const Point2D zigzag[] = {{10, 10}, {50, 10}, {90, 50}, {130, 10}, {170, 50}, {210, 10}};
  const Point2D midpoints[] = {{30, 10}, {70, 30}, {110, 30}, {150, 30}, {190, 30}};
  struct Case {
    std::uint8_t count;
    int pixels;
    std::vector<int> drawnSegments;  // segment k joins point k and k + 1
  };
  const Case cases[] = {{0, 0, {}}, {2, 0, {}}, {3, 0, {}}, {4, 41, {2}}, {5, 81, {2, 3}}, {6, 121, {2, 3, 4}}};
  for (const Case& c : cases) {
    std::memset(SegmentPtr(IntroState.workBuffer), 0, 65536);
    for (int i = 0; i < 6; ++i) PointCloud.ProjectedPoints[i + 1] = zigzag[i];
    IntroState.pointCount = c.count;
    DrawChain();
    EXPECT_EQ(CountSet(c.count), c.pixels) << int{c.count};
    for (int k = 1; k <= 5; ++k) {
      const bool drawn = std::find(c.drawnSegments.begin(), c.drawnSegments.end(), k) != c.drawnSegments.end();
      EXPECT_EQ(Pixel(midpoints[k - 1].x, midpoints[k - 1].y), drawn ? c.count : 0) << int{c.count} << " segment " << k;
    }
  }
}

TEST_F(Chain, CountsAbove156UseTheFirst156Points) {
  // Points on row 100 two pixels apart: segment i covers x = 2i .. 2i + 2.
  for (int i = 1; i <= kMaxPoints; ++i) PointCloud.ProjectedPoints[i] = {static_cast<std::int16_t>(2 * i), 100};
  for (const int count : {156, 157, 200, 255}) {
    std::memset(SegmentPtr(IntroState.workBuffer), 0, 65536);
    IntroState.pointCount = static_cast<std::uint8_t>(count);
    DrawChain();
    // Segments 2 .. 154: from point 2 (x 4) to point 155 (x 310).
    EXPECT_EQ(CountSet(IntroState.pointCount), 310 - 4 + 1) << count;
    EXPECT_EQ(Pixel(3, 100), 0) << count;
    EXPECT_EQ(Pixel(4, 100), IntroState.pointCount) << count;
    EXPECT_EQ(Pixel(310, 100), IntroState.pointCount) << count;
    EXPECT_EQ(Pixel(311, 100), 0) << count;
  }
}

TEST_F(Chain, AWrappedCountGeneratesRotatesAndProjectsNoMoreThan156Points) {
  // Under the sanitizers any access past entry 156 would stop the test; without them the number of random
  // draws shows how many points were generated.
  IntroState.pointCount = 200;
  GeneratePoints();
  RotatePoints(10, 20, 30);
  ProjectPoints();
  DrawChain();
  const std::uint16_t next = Random(60000);
  EXPECT_EQ(ChainLength(), kMaxPoints);
  TestMachine fresh;
  for (int i = 0; i < kMaxPoints; ++i) (void)Random(20);
  EXPECT_EQ(Random(60000), next);
}

TEST_F(Chain, CentreJumpsAboutItsCircleInWholeRadians) {
  IntroState.centreAngle = 0;
  const Point2D expected[] = {{167, 51}, {146, 148}, {181, 54}, {133, 142}};
  for (const Point2D e : expected) {
    MoveCentre();
    EXPECT_EQ((Point2D{IntroState.centreX, IntroState.centreY}), e) << int{IntroState.centreAngle};
  }
  // 255 + 3 wraps to 2.
  IntroState.centreAngle = 255;
  MoveCentre();
  EXPECT_EQ(IntroState.centreAngle, 2);
  EXPECT_EQ((Point2D{IntroState.centreX, IntroState.centreY}), (Point2D{205, 79}));
}

}  // namespace
