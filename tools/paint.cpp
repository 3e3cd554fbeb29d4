// paint: paints the intro's 320x200 picture and writes it as an 8-bit PCX file.
//
//   paint OUT.pcx [--png PREVIEW.png]
//
// The picture is a synthwave evening: a night sky running from navy to a hot
// horizon, a striped sun with thin clouds across it, three ranges of faceted
// mountains, a glossy perspective grid that mirrors the sun, and two palms in
// silhouette. The lyric band (rows 0..81) is blanked to black for most of the
// lyric scene, so everything worth looking at lies below it; above, dark sky
// and dim stars keep the first couplet, drawn over the picture, readable.
//
// The palette serves the whole intro, not just this picture:
//   0        black, the colour the lyric band is blanked to;
//   3..136   a dark-to-bright glow ramp for the decaying trail of the first two
//            scenes (3 is where empty screen settles);
//   140      the lyric text colour;
//   the rest belongs to the picture, which may also use ramp entries.
//
// Determinism: the painting uses doubles, but only + - * / sqrt and floor, which
// IEEE 754 rounds exactly, and the target is built without FMA contraction, so
// every machine paints the same bytes. No libm transcendental function is used.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kPixels = kWidth * kHeight;

// --- Palette layout --------------------------------------------------------

constexpr int kBlackIndex = 0;
constexpr int kRampFirst = 3;
constexpr int kRampLast = 136;
constexpr int kLyricIndex = 140;

// A DAC entry: 6-bit components, 0..63, as the VGA holds them.
struct Dac {
  int r = 0, g = 0, b = 0;
};

// The lyric colour: a warm ivory, bright on black and on the dark sky.
constexpr Dac kLyricColour{63, 61, 44};

// The lyric pages pulse the palette by lowering every 6-bit component by up to
// 7, but leave a component that is not above the amount at full value. A colour
// with a component in 1..7 would therefore brighten relative to its neighbours
// at the dim end of each pulse. The picture only uses colours whose components
// are 0 or at least 8, so the pulse darkens it evenly.
constexpr int kPulseDepth = 7;

constexpr bool PulsesEvenly(const Dac& c) {
  auto ok = [](int v) { return v == 0 || v > kPulseDepth; };
  return ok(c.r) && ok(c.g) && ok(c.b);
}

// --- Colour arithmetic on the 0..63 DAC scale ------------------------------

struct Rgb {
  double r = 0, g = 0, b = 0;
};

constexpr Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
constexpr Rgb operator-(Rgb a, Rgb b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
constexpr Rgb operator*(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }

constexpr double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
constexpr double Clamp01(double v) { return Clamp(v, 0.0, 1.0); }
constexpr Rgb Mix(Rgb a, Rgb b, double t) { return a + (b - a) * t; }
constexpr double Mix(double a, double b, double t) { return a + (b - a) * t; }

constexpr double SmoothStep(double e0, double e1, double v) {
  const double t = Clamp01((v - e0) / (e1 - e0));
  return t * t * (3.0 - 2.0 * t);
}

// Perceived brightness on the same 0..63 scale (Rec. 601 weights).
constexpr double Luma(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

constexpr Rgb ToRgb(Dac c) { return {double(c.r), double(c.g), double(c.b)}; }

// A colour ramp through evenly spread stops, t in 0..1.
template <std::size_t N>
constexpr Rgb Gradient(const std::array<Rgb, N>& stops, double t) {
  const double pos = Clamp01(t) * double(N - 1);
  const auto i = std::min(std::size_t(pos), N - 2);
  return Mix(stops[i], stops[i + 1], pos - double(i));
}

// A colour ramp through stops at given positions, in increasing order.
struct Stop {
  double at;
  Rgb colour;
};

template <std::size_t N>
constexpr Rgb Gradient(const std::array<Stop, N>& stops, double t) {
  std::size_t i = 0;
  while (i + 2 < N && t > stops[i + 1].at) ++i;
  return Mix(stops[i].colour, stops[i + 1].colour, Clamp01((t - stops[i].at) / (stops[i + 1].at - stops[i].at)));
}

// --- Deterministic randomness ----------------------------------------------

// SplitMix64 finaliser: a well-mixed hash of one 64-bit value.
constexpr std::uint64_t Mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() { return Mix64(state_ += 0x9E3779B97F4A7C15ull); }
  // Uniform in [0, 1) with 53 bits.
  double Unit() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  std::uint64_t state_;
};

double LatticeValue(std::int64_t ix, std::int64_t iy, std::uint64_t seed) {
  const std::uint64_t h =
      Mix64(seed ^ Mix64(std::uint64_t(ix) * 0x8CB92BA72F3D8DD7ull ^ std::uint64_t(iy) * 0xD6E8FEB86659FD93ull));
  return double(h >> 11) * (1.0 / 9007199254740992.0);
}

constexpr double Fade(double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

// Value noise in 0..1, smooth between integer lattice points.
double Noise(double x, double y, std::uint64_t seed) {
  const double fx = std::floor(x), fy = std::floor(y);
  const auto ix = std::int64_t(fx), iy = std::int64_t(fy);
  const double tx = Fade(x - fx), ty = Fade(y - fy);
  const double a = LatticeValue(ix, iy, seed), b = LatticeValue(ix + 1, iy, seed);
  const double c = LatticeValue(ix, iy + 1, seed), d = LatticeValue(ix + 1, iy + 1, seed);
  return Mix(Mix(a, b, tx), Mix(c, d, tx), ty);
}

// Fractal sum of noise octaves, normalised to 0..1.
double Fbm(double x, double y, std::uint64_t seed, int octaves) {
  double sum = 0, weight = 0, amplitude = 1;
  for (int o = 0; o < octaves; ++o) {
    sum += Noise(x, y, seed + std::uint64_t(o) * 101) * amplitude;
    weight += amplitude;
    amplitude *= 0.5;
    x = x * 2.0 + 17.3;
    y = y * 2.0 + 5.9;
  }
  return sum / weight;
}

// --- The scene ---------------------------------------------------------------

constexpr double kHorizon = 140.0;
constexpr double kSunX = 160.0;
constexpr double kSunY = 136.0;
constexpr double kSunRadius = 52.0;

// Most of the sky keeps green at 0: a faint green would have to be dithered
// between 0 and 8 (see PulsesEvenly), which shows as a coarse checkerboard.
// Green only joins the hot colours near the horizon, where it is well above 8.
Rgb SkyBase(double y) {
  static constexpr std::array<Stop, 9> stops{{
      {0, {0, 0, 9}},  // near-black navy
      {30, {0, 0, 15}},
      {58, {8, 0, 22}},    // violet creeps in
      {82, {18, 0, 29}},   // indigo, the foot of the lyric band
      {104, {34, 0, 35}},  // purple
      {119, {50, 0, 38}},  // magenta
      {123, {53, 9, 37}},
      {134, {61, 20, 34}},
      {140, {63, 30, 32}},  // coral at the horizon
  }};
  return Gradient(stops, y);
}

double SunDistance(double x, double y) {
  const double dx = x - kSunX, dy = y - kSunY;
  return std::sqrt(dx * dx + dy * dy);
}

// Warm light around the sun, strongest at its rim.
Rgb SunGlow(double x, double y) {
  const double d = SunDistance(x, y);
  const double out = std::max(0.0, d - kSunRadius);
  const double rim = 0.55 / (1.0 + (out / 10.0) * (out / 10.0));
  const double wide = 0.30 / (1.0 + (d / 70.0) * (d / 70.0) * (d / 70.0) * (d / 70.0));
  return Rgb{30, 0, 14} * (rim + wide);
}

// The sun's lower part is cut by horizontal gaps that widen towards the horizon.
bool InSunGap(double y) {
  const double top = kSunY - 0.55 * kSunRadius;
  if (y < top) return false;
  const double period = 6.0;
  const double k = std::floor((y - top) / period);
  const double phase = (y - top) - k * period;
  const double gap = 0.7 + k * 0.55;
  return phase < gap;
}

Rgb SunColour(double y) {
  static constexpr std::array<Rgb, 4> stops{{
      {63, 63, 34},  // top: pale yellow
      {63, 48, 20},  // orange
      {63, 26, 26},  // coral
      {60, 12, 44},  // bottom: hot pink
  }};
  return Gradient(stops, (y - (kSunY - kSunRadius)) / (kHorizon - (kSunY - kSunRadius)));
}

// Faint clouds of stars and gas drifting diagonally across the upper sky.
Rgb Nebula(double x, double y) {
  const double centre = 30.0 + 0.12 * x;
  const double off = (y - centre) / 22.0;
  const double band = 1.0 / (1.0 + off * off * off * off);
  const double n = Fbm(x / 48.0, y / 26.0, 11, 5);
  const double wisps = SmoothStep(0.42, 0.8, n) * band;
  const double tint = Fbm(x / 90.0 + 3.0, y / 60.0, 23, 3);
  return Mix(Rgb{10, 0, 12}, Rgb{0, 0, 18}, tint) * wisps;
}

// A mountain profile by midpoint displacement: straight segments between
// displaced points, which gives the ranges crisp, faceted ridges.
class Profile {
 public:
  static constexpr int kSegments = 64;

  Profile(std::uint64_t seed, double roughness) {
    Random random(seed);
    heights_[0] = random.Unit();
    heights_[kSegments] = random.Unit();
    double amplitude = 1.0;
    for (int step = kSegments; step > 1; step /= 2) {
      for (int i = step / 2; i < kSegments; i += step)
        heights_[i] = (heights_[i - step / 2] + heights_[i + step / 2]) * 0.5 + (random.Unit() - 0.5) * amplitude;
      amplitude *= roughness;
    }
    const auto [lo, hi] = std::minmax_element(heights_.begin(), heights_.end());
    const double low = *lo, span = *hi - *lo;
    for (double& h : heights_) h = (h - low) / span;
  }

  // Height 0..1 at screen column x.
  double At(double x) const {
    const double pos = Clamp(x / kWidth * kSegments, 0.0, kSegments - 1e-9);
    const int i = int(pos);
    return Mix(heights_[i], heights_[i + 1], pos - i);
  }

 private:
  std::array<double, kSegments + 1> heights_{};
};

// Ridge heights above the horizon (in pixels) of the three mountain ranges,
// lowest far away, leaving a valley in the middle for the sun.
double FarRidge(double x) {
  static const Profile profile(31, 0.6);
  const double side = SmoothStep(0.0, 150.0, std::abs(x - kSunX));
  return (0.4 + 0.6 * side) * (4.0 + 18.0 * profile.At(x));
}

double MidRidge(double x) {
  static const Profile profile(43, 0.55);
  const double side = SmoothStep(40.0, 130.0, std::abs(x - kSunX));
  return side * (12.0 + 28.0 * profile.At(x));
}

double NearRidge(double x) {
  static const Profile profile(47, 0.55);
  const double side = SmoothStep(80.0, 160.0, std::abs(x - kSunX));
  return side * (16.0 + 40.0 * profile.At(x));
}

struct Range {
  double (*ridge)(double);
  Rgb body;         // rock in shadow
  Rgb lit;          // rock lit by the sun behind the range
  Rgb haze;         // what the foot of the range fades into
  double hazeRows;  // how far up from the horizon the haze reaches
  std::uint64_t seed;
};

constexpr std::array<Range, 3> kRanges{{
    {NearRidge, {8, 0, 16}, {58, 20, 50}, {20, 0, 28}, 12.0, 71},
    {MidRidge, {18, 0, 30}, {60, 26, 48}, {36, 0, 38}, 16.0, 73},
    {FarRidge, {34, 0, 42}, {63, 36, 46}, {52, 10, 40}, 12.0, 79},
}};

// A range seen against the glow: dark rock, light on the faces that turn to
// the sun, a bright rim along the ridge, and haze towards the horizon. A face
// takes its slope from the ridge above it, followed down a slant, so the light
// falls in facets running from each peak down to the foot.
Rgb Mountain(double x, double y, const Range& range) {
  const double top = kHorizon - range.ridge(x);
  const double below = y - top;
  const double toSun = x < kSunX ? 1.0 : -1.0;
  const double spur = x - below * 0.9 * toSun;
  const double slope = range.ridge(spur + 0.5) - range.ridge(spur - 0.5);
  const double facing = Clamp01(-toSun * slope * 1.2);  // ridge falling towards the sun
  const double sunSide = (x - kSunX) / 120.0;
  const double nearSun = 1.0 / (1.0 + sunSide * sunSide);
  const double detail = Fbm(spur / 3.0, y / 5.0, range.seed, 3);
  const double face = facing * nearSun * (0.55 + 0.45 * detail) / (1.0 + below / 30.0);
  const double rim = (0.4 + 0.6 * nearSun) / (1.0 + below * below * 0.7);
  Rgb c = Mix(range.body, range.lit, Clamp01(face * 0.75 + rim));
  c = c * (0.85 + 0.3 * detail);
  return Mix(c, range.haze, SmoothStep(kHorizon - range.hazeRows, kHorizon, y) * 0.85);
}

// The glossy floor: a perspective grid with the sun reflected in it.
constexpr double kCameraHeight = 44.0;  // depth = kCameraHeight / rows below the horizon
constexpr double kFocal = 20.0;         // world units across = pixels * depth / kFocal

// A glowing line: a hot core about a pixel wide and a soft halo around it.
struct Glow {
  double core = 0, halo = 0;
};

Glow GridLine(double pixelDistance, double visibility) {
  const double core = 1.0 - SmoothStep(0.25, 1.0, pixelDistance);
  const double halo = 0.35 / (1.0 + (pixelDistance / 2.2) * (pixelDistance / 2.2));
  return {core * visibility, halo * visibility};
}

Rgb Floor(double x, double y) {
  const double dy = std::max(y - kHorizon, 1.0 / 64.0);  // samples lie below the horizon
  const double z = kCameraHeight / dy;
  const double near = SmoothStep(0.0, 60.0, dy);  // 0 at the horizon, 1 at the bottom

  Rgb c = Mix(Rgb{18, 0, 24}, Rgb{0, 0, 8}, SmoothStep(0.0, 22.0, dy));

  // The sun mirrored in the glossy floor, squeezed, striped like the sun
  // itself and broken into ripples that shift each row sideways.
  const double mirrored = kHorizon - dy * 1.3;
  const double wobble = (Noise(dy * 0.8, 2.0, 59) - 0.5) * 10.0 * near;
  const double inDisc = SunDistance(x + wobble, mirrored) / kSunRadius;
  if (inDisc < 0.95 && !InSunGap(mirrored)) {
    const double ripple = 0.6 + 0.4 * Noise(x / 6.0, dy * 1.3, 61);
    const double soft = 1.0 - SmoothStep(0.5, 0.95, inDisc);
    c = c + SunColour(mirrored) * (0.8 * ripple * soft * (1.0 - SmoothStep(4.0, 44.0, dy)));
  }

  // Grid lines: horizontal at each depth step, vertical at each unit across.
  const double zLine = z * 2.0;  // lines every half unit of depth
  const double dzPerPixel = 2.0 * kCameraHeight / (dy * dy);
  const double distH = std::abs(zLine - std::floor(zLine + 0.5)) / dzPerPixel;
  // Vertical lines run towards the vanishing point, so measure across them
  // along the gradient, not just along the row.
  const double across = (x - kSunX) * z / kFocal;
  const double acrossPerRow = across / dy;
  const double dxPerPixel = std::sqrt((z / kFocal) * (z / kFocal) + acrossPerRow * acrossPerRow);
  const double distV = std::abs(across - std::floor(across + 0.5)) / dxPerPixel;
  // Where lines crowd together near the horizon they melt into a soft glow.
  const double crowdH = Clamp01((1.0 / dzPerPixel - 2.5) / 6.0);
  const double crowdV = Clamp01((1.0 / dxPerPixel - 2.0) / 5.0);
  const Glow h = GridLine(distH, crowdH), v = GridLine(distV, crowdV);
  // The halo stays free of green, as in the sky; only the core runs white-hot.
  c = c + Rgb{46, 0, 42} * (Clamp01(std::max(h.halo, v.halo)) * SmoothStep(0.0, 30.0, dy));
  c = c + Mix(Rgb{50, 12, 46}, Rgb{63, 30, 58}, near) * Clamp01(std::max(h.core, v.core));
  c = c + Rgb{34, 12, 26} * (1.0 - SmoothStep(0.0, 5.0, dy));  // a glowing seam at the horizon
  return c;
}

// Long thin clouds drifting across the lower sky and the sun. They are dark
// against the glow, with their undersides lit by the sun below them.
double CloudDensity(double x, double y) {
  const double band = SmoothStep(90.0, 98.0, y) * (1.0 - SmoothStep(116.0, 124.0, y));
  return SmoothStep(0.60, 0.63, Fbm(x / 120.0, y / 3.0, 83, 3) * band);
}

Rgb Sky(double x, double y) {
  Rgb c = SkyBase(y) + SunGlow(x, y) + Nebula(x, y);
  if (SunDistance(x, y) < kSunRadius && !InSunGap(y)) c = SunColour(y);
  const double density = CloudDensity(x, y);
  if (density > 0.0) {
    const double underside = Clamp01(density - CloudDensity(x, y + 1.5));
    const double sunSide = (x - kSunX) / 80.0;
    const double light = underside / (1.0 + sunSide * sunSide);
    const Rgb cloud = Mix(Rgb{30, 0, 40}, Rgb{63, 34, 44}, Clamp01(0.1 + light));
    c = Mix(c, cloud, density);
  }
  return c;
}

// Palm trees in silhouette, standing in front of everything else.
struct Point {
  double x = 0, y = 0;
};

constexpr Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
constexpr Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
constexpr Point operator*(Point a, double k) { return {a.x * k, a.y * k}; }
constexpr double Dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }

// How far a point lies from a curve, and where along the curve (0..1).
struct Nearness {
  double distance = 0, along = 0;
};

// A curve as a short polyline.
template <std::size_t N>
struct Polyline {
  std::array<Point, N> points{};

  Nearness Nearest(Point p) const {
    double best = 1e18, along = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) {
      const Point d = points[i + 1] - points[i];
      const double t = Clamp01(Dot(p - points[i], d) / Dot(d, d));
      const Point q = points[i] + d * t - p;
      const double dist2 = Dot(q, q);
      if (dist2 < best) {
        best = dist2;
        along = (double(i) + t) / double(N - 1);
      }
    }
    return {std::sqrt(best), along};
  }
};

constexpr std::size_t kCurvePoints = 17;

class Palm {
 public:
  // The trunk bends from base to crown through `bend`; each frond leaves the
  // crown along a direction (not normalised), droops, and carries leaflets.
  struct Frond {
    Point direction;
    double length, droop;
  };

  Palm(Point base, Point bend, Point crown, double scale, std::span<const Frond> fronds)
      : scale_(scale), crown_(crown) {
    for (std::size_t i = 0; i < kCurvePoints; ++i) {
      const double t = double(i) / double(kCurvePoints - 1);
      trunk_.points[i] = base * ((1 - t) * (1 - t)) + bend * (2 * (1 - t) * t) + crown * (t * t);
    }
    lo_ = hi_ = crown;
    auto grow = [&](Point p) {
      lo_ = {std::min(lo_.x, p.x - 12), std::min(lo_.y, p.y - 12)};
      hi_ = {std::max(hi_.x, p.x + 12), std::max(hi_.y, p.y + 12)};
    };
    for (const Point& p : trunk_.points) grow(p);
    for (const Frond& f : fronds) {
      const double norm = std::sqrt(Dot(f.direction, f.direction));
      Polyline<kCurvePoints> curve;
      for (std::size_t i = 0; i < kCurvePoints; ++i) {
        const double u = double(i) / double(kCurvePoints - 1);
        curve.points[i] = crown + f.direction * (f.length * scale * u / norm) + Point{0, f.droop * scale * u * u};
        grow(curve.points[i]);
      }
      fronds_.push_back(curve);
    }
  }

  bool Covers(Point p) const {
    if (p.x < lo_.x || p.y < lo_.y || p.x > hi_.x || p.y > hi_.y) return false;
    const Nearness trunk = trunk_.Nearest(p);
    if (trunk.distance < TrunkWidth(trunk.along)) return true;
    const Point c = p - crown_;
    if (Dot(c, c) < 9.0 * scale_ * scale_) return true;
    for (const auto& frond : fronds_) {
      const Nearness n = frond.Nearest(p);
      // Leaflets: the blade is widest in its middle and notched along its length.
      const double t = n.along;
      const double notch = std::abs(2.0 * (t * 15.0 - std::floor(t * 15.0)) - 1.0);
      const double width = 11.0 * scale_ * t * (1.0 - t) * (0.35 + 0.65 * notch) + 0.7;
      if (n.distance < width) return true;
    }
    return false;
  }

  // Rings on the trunk, to catch the rim light.
  bool OnTrunkRing(Point p) const {
    const Nearness n = trunk_.Nearest(p);
    return n.distance < TrunkWidth(n.along) && n.along * 16.0 - std::floor(n.along * 16.0) < 0.3;
  }

 private:
  double TrunkWidth(double along) const { return Mix(5.0, 2.2, along) * scale_; }

  double scale_;
  Point crown_;
  Polyline<kCurvePoints> trunk_;
  std::vector<Polyline<kCurvePoints>> fronds_;
  Point lo_, hi_;
};

const std::array<Palm, 2>& Palms() {
  // Fronds rise from the crown, arch over and hang their tips down.
  static constexpr std::array<Palm::Frond, 10> right{{
      {{-1.0, -0.7}, 44, 30},
      {{-1.0, -0.25}, 50, 36},
      {{-1.0, 0.15}, 36, 24},
      {{-0.5, 0.6}, 22, 10},
      {{-0.3, -1.0}, 30, 26},
      {{0.35, -1.0}, 28, 26},
      {{1.0, -0.7}, 42, 30},
      {{1.0, -0.2}, 48, 36},
      {{1.0, 0.2}, 34, 22},
      {{0.2, 1.0}, 14, 4},
  }};
  static constexpr std::array<Palm::Frond, 9> left{{
      {{1.0, -0.7}, 42, 28},
      {{1.0, -0.2}, 48, 34},
      {{0.9, 0.25}, 32, 20},
      {{0.3, -1.0}, 28, 24},
      {{-0.35, -1.0}, 26, 24},
      {{-1.0, -0.6}, 40, 28},
      {{-1.0, -0.15}, 44, 32},
      {{-0.7, 0.4}, 24, 12},
      {{-0.1, 1.0}, 12, 4},
  }};
  static const std::array<Palm, 2> palms{{
      Palm({296, 206}, {300, 150}, {270, 104}, 1.0, right),
      Palm({24, 206}, {18, 168}, {42, 130}, 0.7, left),
  }};
  return palms;
}

Rgb PalmColour(Point p, const Palm& palm) {
  // Lit from the sun's side: where a step towards the sun leaves the shape.
  const Point toSun{kSunX - p.x, kSunY - 10.0 - p.y};
  const Point step = toSun * (1.6 / std::sqrt(Dot(toSun, toSun)));
  const bool rim = !palm.Covers(p + step);
  Rgb c{4, 0, 10};
  if (palm.OnTrunkRing(p)) c = Rgb{10, 0, 18};
  if (rim) c = Rgb{44, 8, 44};
  return c;
}

Rgb Scene(double x, double y) {
  for (const Palm& palm : Palms())
    if (palm.Covers({x, y})) return PalmColour({x, y}, palm);
  if (y >= kHorizon) return Floor(x, y);
  for (const Range& range : kRanges)
    if (y >= kHorizon - range.ridge(x)) return Mountain(x, y, range);
  return Sky(x, y);
}

bool IsOpenSky(double x, double y) {
  for (const Palm& palm : Palms())
    if (palm.Covers({x, y})) return false;
  for (const Range& range : kRanges)
    if (y >= kHorizon - range.ridge(x)) return false;
  return SunDistance(x, y) > kSunRadius + 1.0 && CloudDensity(x, y) == 0.0;
}

// Stars are placed per pixel after the supersampled scene, so they stay crisp.
// In the lyric band they are kept dim enough to never be mistaken for text.
void AddStars(std::vector<Rgb>& image) {
  Random random(0x5EED5);
  for (int i = 0; i < 260; ++i) {
    const int x = int(random.Unit() * kWidth);
    const double u = random.Unit();
    const int y = int(u * u * 128.0);  // thicker near the top, thinning towards the glow
    const double bright = random.Unit();
    const double tint = random.Unit();
    if (!IsOpenSky(x + 0.5, y + 0.5)) continue;
    Rgb& px = image[y * kWidth + x];
    const double cap = y < 84 ? 30.0 : 44.0;
    const double strength = (0.25 + 0.75 * bright * bright) * Clamp01(1.0 - Luma(px) / 34.0);
    const Rgb colour = Mix(Rgb{cap * 0.8, cap * 0.85, cap}, Rgb{cap, cap * 0.85, cap * 0.8}, tint);
    px = Mix(px, colour, strength);
    if (bright > 0.9 && x > 0 && x < kWidth - 1 && y > 0 && y < kHeight - 1) {
      for (int n : {-1, 1, -kWidth, kWidth}) {
        Rgb& arm = image[y * kWidth + x + n];
        arm = Mix(arm, colour, 0.35 * strength);
      }
    }
  }
}

std::vector<Rgb> PaintScene() {
  constexpr int kSub = 4;
  std::vector<Rgb> image(kPixels);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      Rgb sum;
      for (int sy = 0; sy < kSub; ++sy)
        for (int sx = 0; sx < kSub; ++sx) sum = sum + Scene(x + (sx + 0.5) / kSub, y + (sy + 0.5) / kSub);
      image[y * kWidth + x] = sum * (1.0 / (kSub * kSub));
    }
  }
  AddStars(image);
  for (Rgb& c : image) c = {Clamp(c.r, 0, 63), Clamp(c.g, 0, 63), Clamp(c.b, 0, 63)};
  return image;
}

// --- The glow ramp -----------------------------------------------------------

int RoundToInt(double v) { return int(std::floor(v + 0.5)); }

Dac ToDac(Rgb c) {
  auto q = [](double v) { return std::clamp(RoundToInt(v), 0, 63); };
  return {q(c.r), q(c.g), q(c.b)};
}

constexpr int IntLuma(const Dac& c) { return 30 * c.r + 59 * c.g + 11 * c.b; }

// Deep blue through violet and magenta to orange and a warm white, as palette
// entries kRampFirst..kRampLast. The ramp rises fastest at its dark end so that
// a faint trail still shows as a glow.
std::array<Dac, kRampLast - kRampFirst + 1> GlowRamp() {
  static constexpr std::array<Stop, 7> stops{{
      {0.00, {0, 0, 2}},     // 3: almost black, where empty screen settles
      {0.08, {0, 2, 18}},    // deep blue, reached soon: the first chain is drawn in 8
      {0.25, {14, 2, 34}},   // violet
      {0.42, {38, 4, 42}},   // magenta
      {0.60, {56, 16, 30}},  // rose
      {0.78, {63, 38, 14}},  // orange
      {1.00, {63, 62, 46}},  // warm white
  }};
  std::array<Dac, kRampLast - kRampFirst + 1> ramp{};
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    const double s = double(i) / double(ramp.size() - 1);
    ramp[i] = ToDac(Gradient(stops, s * (2.0 - s) * 0.5 + s * 0.5));
    // Blue falls while red and green rise; where rounding lets blue fall a
    // step first, hold it, so the trail never darkens on its way up.
    if (i > 0 && IntLuma(ramp[i]) < IntLuma(ramp[i - 1])) ramp[i].b = ramp[i - 1].b;
  }
  return ramp;
}

// --- Quantisation --------------------------------------------------------------

// Squared colour distance weighted roughly by the eye's sensitivity.
constexpr double Distance(Rgb a, Rgb b) {
  const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return 3.0 * dr * dr + 4.0 * dg * dg + 2.0 * db * db;
}

int Nearest(Rgb c, std::span<const Rgb> colours) {
  int best = 0;
  double bestDistance = Distance(c, colours[0]);
  for (int i = 1; i < int(colours.size()); ++i) {
    const double d = Distance(c, colours[i]);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

// Median cut: splits the colours into `count` boxes along their widest axis and
// returns each box's mean. A deterministic start for the refinement below.
std::vector<Rgb> MedianCut(std::vector<Rgb> colours, int count) {
  struct Box {
    std::size_t begin, end;
    int axis = 0;
    double score = 0;  // weighted extent along the axis times sqrt(population)
  };
  auto channel = [](const Rgb& c, int axis) { return axis == 0 ? c.r : (axis == 1 ? c.g : c.b); };
  auto measure = [&](std::size_t begin, std::size_t end) {
    Box box{begin, end};
    for (int a = 0; a < 3; ++a) {
      double lo = 1e9, hi = -1e9;
      for (std::size_t i = begin; i < end; ++i) {
        lo = std::min(lo, channel(colours[i], a));
        hi = std::max(hi, channel(colours[i], a));
      }
      const double weight = a == 0 ? 3.0 : (a == 1 ? 4.0 : 2.0);
      const double score = (hi - lo) * weight * std::sqrt(double(end - begin));
      if (end - begin >= 2 && score > box.score) {
        box.score = score;
        box.axis = a;
      }
    }
    return box;
  };
  std::vector<Box> boxes{measure(0, colours.size())};
  while (int(boxes.size()) < count) {
    std::size_t pick = 0;
    for (std::size_t b = 1; b < boxes.size(); ++b)
      if (boxes[b].score > boxes[pick].score) pick = b;
    const Box box = boxes[pick];
    if (box.score <= 0) break;
    std::stable_sort(colours.begin() + long(box.begin), colours.begin() + long(box.end),
                     [&](const Rgb& a, const Rgb& b) { return channel(a, box.axis) < channel(b, box.axis); });
    const std::size_t mid = box.begin + (box.end - box.begin) / 2;
    boxes[pick] = measure(box.begin, mid);
    boxes.push_back(measure(mid, box.end));
  }
  std::vector<Rgb> means;
  for (const Box& box : boxes) {
    Rgb sum;
    for (std::size_t i = box.begin; i < box.end; ++i) sum = sum + colours[i];
    means.push_back(sum * (1.0 / double(box.end - box.begin)));
  }
  return means;
}

// Moves a DAC value to the nearest one that pulses evenly (0 or above 7).
int PulseSafe(int v) { return v == 0 || v > kPulseDepth ? v : (v * 2 < kPulseDepth + 1 ? 0 : kPulseDepth + 1); }

struct Quantised {
  std::array<Dac, 256> palette{};
  std::vector<std::uint8_t> pixels;
};

// The palette slots that belong to the picture alone.
std::vector<int> PictureSlots() {
  std::vector<int> slots;
  for (int i = 0; i < 256; ++i)
    if (i != kBlackIndex && (i < kRampFirst || i > kRampLast) && i != kLyricIndex) slots.push_back(i);
  return slots;
}

Quantised Quantise(const std::vector<Rgb>& image) {
  Quantised out;
  out.palette[kBlackIndex] = {0, 0, 0};
  const auto ramp = GlowRamp();
  std::copy(ramp.begin(), ramp.end(), out.palette.begin() + kRampFirst);
  out.palette[kLyricIndex] = kLyricColour;

  // Candidates the picture may use: black, the ramp entries that pulse evenly,
  // then its own colours, found by k-means with the shared ones held fixed.
  std::vector<Rgb> candidates;
  std::vector<int> candidateIndex;  // palette index of each shared candidate
  candidates.push_back(ToRgb(out.palette[kBlackIndex]));
  candidateIndex.push_back(kBlackIndex);
  for (int i = kRampFirst; i <= kRampLast; ++i) {
    if (!PulsesEvenly(out.palette[i])) continue;
    candidates.push_back(ToRgb(out.palette[i]));
    candidateIndex.push_back(i);
  }
  const int fixedCount = int(candidates.size());
  const std::vector<int> slots = PictureSlots();
  const int ownCount = int(slots.size());
  for (const Rgb& c : MedianCut(image, ownCount)) candidates.push_back(c);
  candidates.resize(std::size_t(fixedCount + ownCount), Rgb{});

  std::vector<int> assigned(kPixels);
  for (int round = 0; round < 16; ++round) {
    std::vector<Rgb> sums(candidates.size());
    std::vector<int> counts(candidates.size());
    for (int p = 0; p < kPixels; ++p) {
      assigned[p] = Nearest(image[p], candidates);
      sums[assigned[p]] = sums[assigned[p]] + image[p];
      ++counts[assigned[p]];
    }
    for (int k = fixedCount; k < int(candidates.size()); ++k)
      if (counts[k] > 0) candidates[k] = sums[k] * (1.0 / counts[k]);
  }
  for (int k = fixedCount; k < int(candidates.size()); ++k) {
    const Dac d = ToDac(candidates[k]);
    candidates[k] = ToRgb(Dac{PulseSafe(d.r), PulseSafe(d.g), PulseSafe(d.b)});
  }

  // Floyd-Steinberg error diffusion, serpentine so the error does not drift
  // sideways in the long gradients of sky and floor.
  std::vector<Rgb> work = image;
  std::vector<int> chosen(kPixels);
  for (int y = 0; y < kHeight; ++y) {
    const bool leftToRight = y % 2 == 0;
    const int step = leftToRight ? 1 : -1;
    for (int i = 0; i < kWidth; ++i) {
      const int x = leftToRight ? i : kWidth - 1 - i;
      const int p = y * kWidth + x;
      const Rgb want{Clamp(work[p].r, 0, 63), Clamp(work[p].g, 0, 63), Clamp(work[p].b, 0, 63)};
      const int k = Nearest(want, candidates);
      chosen[p] = k;
      const Rgb error = want - candidates[k];
      auto spread = [&](int dx, int dy, double weight) {
        const int nx = x + dx * step, ny = y + dy;
        if (nx < 0 || nx >= kWidth || ny >= kHeight) return;
        work[ny * kWidth + nx] = work[ny * kWidth + nx] + error * weight;
      };
      spread(1, 0, 7.0 / 16);
      spread(-1, 1, 3.0 / 16);
      spread(0, 1, 5.0 / 16);
      spread(1, 1, 1.0 / 16);
    }
  }

  // Give the picture's own colours their slots. A byte of 0xC0 or more costs
  // two bytes in PCX unless it is part of a run, so the colours that stand
  // alone most often get the low slots.
  std::vector<int> lonely(candidates.size());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int p = y * kWidth + x;
      const bool alone = (x == 0 || chosen[p - 1] != chosen[p]) && (x == kWidth - 1 || chosen[p + 1] != chosen[p]);
      if (alone) ++lonely[chosen[p]];
    }
  }
  std::vector<int> order;
  for (int k = fixedCount; k < int(candidates.size()); ++k) order.push_back(k);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return lonely[a] > lonely[b]; });
  std::vector<int> indexOf(candidates.size());
  for (int k = 0; k < fixedCount; ++k) indexOf[k] = candidateIndex[k];
  for (int n = 0; n < ownCount; ++n) {
    indexOf[order[n]] = slots[n];
    out.palette[slots[n]] = ToDac(candidates[order[n]]);
  }
  out.pixels.resize(kPixels);
  for (int p = 0; p < kPixels; ++p) out.pixels[p] = std::uint8_t(indexOf[chosen[p]]);
  return out;
}

// --- PCX -------------------------------------------------------------------------

// A 6-bit DAC value spread over the 8-bit range, so 63 is stored as 255 and the
// loader's shift by 2 gives back exactly the designed value.
constexpr std::uint8_t Widen(int v) { return std::uint8_t(v * 4 + v / 16); }

void PutWord(std::vector<std::uint8_t>& out, std::size_t at, int value) {
  out[at] = std::uint8_t(value & 0xFF);
  out[at + 1] = std::uint8_t(value >> 8);
}

std::vector<std::uint8_t> EncodePcx(const Quantised& picture) {
  std::vector<std::uint8_t> out(128, 0);
  out[0] = 10;  // ZSoft
  out[1] = 5;   // version 3.0 and later: 256-colour palette at the end
  out[2] = 1;   // run-length encoding
  out[3] = 8;   // bits per pixel per plane
  PutWord(out, 4, 0);
  PutWord(out, 6, 0);
  PutWord(out, 8, kWidth - 1);
  PutWord(out, 10, kHeight - 1);
  PutWord(out, 12, kWidth);   // horizontal resolution
  PutWord(out, 14, kHeight);  // vertical resolution
  out[65] = 1;                // planes
  PutWord(out, 66, kWidth);   // bytes per line
  PutWord(out, 68, 1);        // palette holds colours, not greys
  PutWord(out, 70, kWidth);   // screen size the picture was made for
  PutWord(out, 72, kHeight);

  // Runs stop at each row's end: readers that decode row by row expect it.
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = &picture.pixels[std::size_t(y) * kWidth];
    for (int x = 0; x < kWidth;) {
      const std::uint8_t v = row[x];
      int run = 1;
      while (x + run < kWidth && run < 63 && row[x + run] == v) ++run;
      if (run == 1 && v < 0xC0) {
        out.push_back(v);
      } else {
        out.push_back(std::uint8_t(0xC0 | run));
        out.push_back(v);
      }
      x += run;
    }
  }
  out.push_back(0x0C);
  for (const Dac& c : picture.palette) {
    out.push_back(Widen(c.r));
    out.push_back(Widen(c.g));
    out.push_back(Widen(c.b));
  }
  return out;
}

// --- PNG preview (stored deflate blocks, no library needed) ---------------------

std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

void PutChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
  PutBig32(out, std::uint32_t(data.size()));
  std::vector<std::uint8_t> body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  PutBig32(out, Crc32(body));
}

std::vector<std::uint8_t> EncodePng(const Quantised& picture) {
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < kHeight; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < kWidth; ++x) {
      const Dac& c = picture.palette[picture.pixels[y * kWidth + x]];
      raw.insert(raw.end(), {Widen(c.r), Widen(c.g), Widen(c.b)});
    }
  }
  std::vector<std::uint8_t> z{0x78, 0x01};
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t len = std::min<std::size_t>(65535, raw.size() - at);
    z.push_back(at + len == raw.size() ? 1 : 0);
    z.insert(z.end(), {std::uint8_t(len), std::uint8_t(len >> 8), std::uint8_t(~len), std::uint8_t(~len >> 8)});
    z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + len));
    at += len;
  }
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  PutBig32(z, (b << 16) | a);

  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr;
  PutBig32(ihdr, kWidth);
  PutBig32(ihdr, kHeight);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  PutChunk(png, "IHDR", ihdr);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", {});
  return png;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(file);
}

}  // namespace

int main(int argc, char** argv) {
  std::string pcxPath, pngPath;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--png" && i + 1 < argc) {
      pngPath = argv[++i];
    } else if (!arg.starts_with("-") && pcxPath.empty()) {
      pcxPath = arg;
    } else {
      pcxPath.clear();
      break;
    }
  }
  if (pcxPath.empty()) {
    std::cerr << "usage: paint OUT.pcx [--png PREVIEW.png]\n";
    return 2;
  }
  const Quantised picture = Quantise(PaintScene());
  if (!WriteFile(pcxPath, EncodePcx(picture))) {
    std::cerr << "paint: cannot write " << pcxPath << "\n";
    return 1;
  }
  if (!pngPath.empty() && !WriteFile(pngPath, EncodePng(picture))) {
    std::cerr << "paint: cannot write " << pngPath << "\n";
    return 1;
  }
  return 0;
}
