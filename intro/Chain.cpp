// The rotating point chain of scenes 1 and 2: source points rebuilt on beat rows, turned in 16-bit fixed
// point every frame, projected with perspective around a wandering centre and drawn as a polyline into
// workBuffer, where the decay filter smears it.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "graphics/Draw.h"
#include "intro/Intro.h"
#include "intro/Scenes.h"
#include "machine/Services.h"

std::array<TrigEntry, 361> TrigTable;
PointCloudType PointCloud;

namespace {

constexpr double kFixedOne = 16384.0;
constexpr std::int16_t kEyeDistance = 800;
constexpr int kCentreRadius = 50;

std::int16_t Wrap16(int v) { return static_cast<std::int16_t>(v); }

}  // namespace

// pointCount wraps modulo 256 and may exceed the 156 entries of the arrays once scene 2 has counted more
// beat rows than scene 1; every chain operation then works on the 156 points there are.
int ChainLength() { return std::min<int>(IntroState.pointCount, kMaxPoints); }

void BuildTrigTable() {
  for (int i = 0; i <= 360; ++i) {
    const double r = i * std::numbers::pi / 180.0;
    TrigTable[i].sine = static_cast<std::int16_t>(Round(std::sin(r) * kFixedOne));
    TrigTable[i].cosine = static_cast<std::int16_t>(Round(std::cos(r) * kFixedOne));
  }
}

void GeneratePoints() {
  const int n = ChainLength();
  for (int a = 1; a <= n; ++a) {
    Point3D& p = PointCloud.SourcePoints[a];
    p.x = Wrap16(Round(80.0 * std::sin(a / 10.0)) - 50);
    const int r = Random(20);  // drawn after x, before y
    p.y = Wrap16(Round(r + 30.0 * std::cos(a / 3.0)) - 50);
    p.z = Wrap16(4 * (a - 50));
  }
}

void ClearPoints() {
  for (int a = 1; a <= kMaxPoints; ++a) PointCloud.SourcePoints[a] = Point3D{0, 0, 0};
}

std::int16_t FixedMul(std::int16_t u, std::int16_t v) {
  // The shift is arithmetic, so the product floors: m(-286, 1) is -1 while -m(286, 1) is 0.
  return static_cast<std::int16_t>((std::int32_t{u} * std::int32_t{v}) >> 14);
}

Point3D RotatePoint(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::int16_t x, std::int16_t y, std::int16_t z) {
  // Angles are whole degrees 0..359; reducing them keeps any other value inside the table.
  a %= 360;
  b %= 360;
  c %= 360;
  const TrigEntry& tb = TrigTable[b];
  std::int16_t X = Wrap16(FixedMul(tb.cosine, x) + FixedMul(tb.sine, z));
  std::int16_t Y = y;
  std::int16_t Z = Wrap16(FixedMul(Wrap16(-tb.sine), x) + FixedMul(tb.cosine, z));
  if (a != 0) {
    const TrigEntry& ta = TrigTable[a];
    const std::int16_t y1 = Wrap16(FixedMul(ta.cosine, Y) - FixedMul(ta.sine, Z));
    Z = Wrap16(FixedMul(ta.sine, Y) + FixedMul(ta.cosine, Z));
    Y = y1;
  }
  if (c != 0) {
    const TrigEntry& tc = TrigTable[c];
    const std::int16_t x1 = Wrap16(FixedMul(tc.cosine, X) - FixedMul(tc.sine, Y));
    Y = Wrap16(FixedMul(tc.sine, X) + FixedMul(tc.cosine, Y));
    X = x1;
  }
  return {X, Y, Z};
}

void RotatePoints(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
  // The per-point offsets stretch the chain along a diagonal; after ClearPoints they are all there is.
  const int n = ChainLength();
  for (int d = 1; d <= n; ++d) {
    const Point3D& s = PointCloud.SourcePoints[d];
    PointCloud.RotatedPoints[d] = RotatePoint(a, b, c, Wrap16(s.x + d), Wrap16(s.y - d), Wrap16(s.z + d / 2));
  }
}

void ProjectPoints() {
  const int n = ChainLength();
  for (int a = 1; a <= n; ++a) {
    const Point3D& r = PointCloud.RotatedPoints[a];
    // The divisor is a 16-bit integer; only the division itself is real.
    const std::int16_t divisor = Wrap16(-kEyeDistance - r.z);
    const double q = -static_cast<double>(kEyeDistance) / divisor;
    PointCloud.ProjectedPoints[a].x = Wrap16(IntroState.centreX + Round(r.x * q));
    PointCloud.ProjectedPoints[a].y = Wrap16(IntroState.centreY + Round(r.y * q));
  }
}

void DrawChain() {
  // Signed bounds, so nothing is drawn below four points; the chain's first and last points stay unjoined.
  const int last = ChainLength() - 2;
  for (int i = 2; i <= last; ++i) {
    const Point2D& p = PointCloud.ProjectedPoints[i];
    const Point2D& q = PointCloud.ProjectedPoints[i + 1];
    DrawLine(p.x, p.y, q.x, q.y, IntroState.pointCount, IntroState.workBuffer);
  }
}

void MoveCentre() {
  // The angle is whole radians, so the centre jumps about its circle rather than gliding along it.
  IntroState.centreAngle = static_cast<std::uint8_t>(IntroState.centreAngle + 3);
  const double radians = IntroState.centreAngle;
  IntroState.centreX = Wrap16(160 + Round(kCentreRadius * std::sin(radians)));
  IntroState.centreY = Wrap16(100 + Round(kCentreRadius * std::cos(radians)));
}
