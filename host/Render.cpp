/*
 * Draws an emulated screen as RGB, fits it into an output picture of another size, converts that
 * to video planes, and writes it as PNG; it also spells text screens in UTF-8. The long way goes
 * from RenderFrame through ScaleToFrame to ToYuv420. IndexedToYuv420 is a shortcut from palette
 * indices to the same planes, so both must share PictureRect and the fixed-point colour helpers,
 * and a change to the rounding of one way must be matched in the other. Only scratch buffers and
 * scaling weights outlive a call, kept per thread, so no call depends on an earlier one for its
 * result.
 */
#include "host/Render.h"

#include <algorithm>
#include <cstring>
#include <utility>

#ifndef __EMSCRIPTEN__
#include <png.h>
#endif

#include "machine/Pc.h"

namespace zub {

namespace {

// Code page 437 to Unicode, for 0x00..0x1F and 0x7F..0xFF; 0x20..0x7E are ASCII.
constexpr char16_t kLow[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
                               0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
                               0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
// Indexed by the code less 0x7F, so the 129 entries end at 0xFF: code 0x80 takes entry 1, 0x00C7.
constexpr char16_t kHigh[129] = {
    0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF,
    0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1,
    0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593,
    0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518,
    0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5,
    0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264,
    0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Picks the one, two or three byte form by the size of `c`: 0x00E9 becomes C3 A9, 0x2588 becomes
// E2 96 88. There is no surrogate handling, which holds because neither table contains a
// surrogate.
void AppendUtf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

// Sizes `out` itself, so one Image can be reused from frame to frame and across a change of mode.
// Any mode other than 0x13 is drawn as 80 x 25 text.
void RenderFrame(const Frame& frame, const std::uint8_t* font, Image& out) {
  if (frame.mode == 0x13) {
    out.width = 320;
    out.height = 200;
    out.rgb.resize(320 * 200 * 3);
    // The palette is widened once for its 256 entries rather than for each of the 64000 pixels.
    std::uint8_t lut[256][3];
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) lut[i][c] = DacTo8Bit(frame.dac[i * 3 + c]);
    for (int i = 0; i < 64000; ++i) {
      const std::uint8_t* p = lut[frame.pixels[i]];
      out.rgb[i * 3] = p[0];
      out.rgb[i * 3 + 1] = p[1];
      out.rgb[i * 3 + 2] = p[2];
    }
    return;
  }
  out.width = 720;
  out.height = 400;
  out.rgb.assign(720 * 400 * 3, 0);
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      // A cell is two bytes, the character and then its attribute, in rows of 80 cells.
      const std::uint8_t ch = frame.text[2 * (row * 80 + col)];
      const std::uint8_t attr = frame.text[2 * (row * 80 + col) + 1];
      const std::uint8_t* fg = kTextColours[attr & 15];
      // Bit 7 of the attribute is masked off, so a background is one of the first eight colours:
      // 0x1F gives colour 15 on colour 1.
      const std::uint8_t* bg = kTextColours[(attr >> 4) & 7];
      for (int y = 0; y < 16; ++y) {
        // The font holds 16 bytes a character, one a row. Without a font no dot is set, and each
        // cell shows its background alone.
        const std::uint8_t bits = font ? font[ch * 16 + y] : 0;
        for (int x = 0; x < 9; ++x) {
          bool on;
          if (x < 8) {
            // The highest bit is the leftmost dot.
            on = bits & (0x80 >> x);
          } else {
            // The ninth column repeats the eighth for the line-drawing codes, so their lines join.
            on = ch >= 0xC0 && ch <= 0xDF && (bits & 1);
          }
          const std::uint8_t* c = on ? fg : bg;
          std::uint8_t* p = &out.rgb[((row * 16 + y) * 720 + col * 9 + x) * 3];
          p[0] = DacTo8Bit(c[0]);
          p[1] = DacTo8Bit(c[1]);
          p[2] = DacTo8Bit(c[2]);
        }
      }
    }
  }
}

// Compares width * 3 with height * 4 to see which side limits the picture. 1920 x 1080 is too
// wide, so the picture is 1440 x 1080 at x = 240; 1280 x 1024 is too tall, so it is 1280 x 960 at
// y = 32. Only the derived side is rounded down to even, the other is taken as given, so the
// caller has to pass even sizes to get even sides.
Rect PictureRect(int width, int height) {
  Rect r;
  if (static_cast<std::int64_t>(width) * 3 > static_cast<std::int64_t>(height) * 4) {
    r.height = height;
    r.width = height * 4 / 3 / 2 * 2;
  } else {
    r.width = width;
    r.height = width * 3 / 4 / 2 * 2;
  }
  // Dividing by 4 and doubling keeps the offset even, which the half-size chroma planes need. The
  // far bar may then be two pixels wider: 854 x 480 leaves 106 on the left and 108 on the right.
  r.x = (width - r.width) / 4 * 2;
  r.y = (height - r.height) / 4 * 2;
  return r;
}

namespace {

// One axis of an area scaling from `from` to `to` pixels: output pixel i covers [i * from, (i + 1) * from)
// in units of 1/to of a source pixel, and takes each source pixel it overlaps with the length of the
// overlap, in fixed point with kOne for the whole (the largest tap takes the rounding, so that a flat
// colour stays exact and a pixel covered by one source pixel is a copy of it).
constexpr int kShift = 14, kOne = 1 << kShift;
// The taps of all output pixels lie end to end in `weights`; pixel i owns `count[i]` of them from
// `offset[i]` on, for neighbouring source pixels starting at `first[i]`.
struct Taps {
  std::vector<int> first, count, offset;  // per output pixel: first source pixel, tap count, offset into weights
  std::vector<int> weights;
};

// For 3 pixels into 2, output pixel 0 covers [0, 3) in halves of a source pixel: it overlaps
// source pixel 0 by 2 and source pixel 1 by 1, which gives the weights 10923 and 5461.
Taps AreaTaps(int from, int to) {
  Taps t;
  for (int i = 0; i < to; ++i) {
    const std::int64_t lo = static_cast<std::int64_t>(i) * from, hi = lo + from;
    const int j0 = static_cast<int>(lo / to);
    t.first.push_back(j0);
    t.offset.push_back(static_cast<int>(t.weights.size()));
    int n = 0, sum = 0, largest = 0, largestWeight = -1;
    for (int j = j0; static_cast<std::int64_t>(j) * to < hi; ++j, ++n) {
      const std::int64_t overlap =
          std::min<std::int64_t>(hi, (j + 1LL) * to) - std::max<std::int64_t>(lo, j * std::int64_t{to});
      const int w = static_cast<int>((overlap * kOne + from / 2) / from);
      // Starting from -1 makes the first tap count as the largest until a strictly larger one
      // comes, so a tie goes to the earlier tap.
      if (w > largestWeight) largest = n, largestWeight = w;
      t.weights.push_back(w);
      sum += w;
    }
    // Rounded weights need not add up to kOne. For 3 pixels into 1 each is 5461, in all 16383, and
    // the missing 1 goes to the first, making 5462.
    t.weights[t.offset.back() + largest] += kOne - sum;
    t.count.push_back(n);
  }
  return t;
}

}  // namespace

// Works in two passes, across and then down, since the area weights of the two axes are
// independent. Enlarging has far fewer source rows than output rows, so going across first does
// the least work.
void ScaleToFrame(const Image& in, int width, int height, Image& out) {
  const Rect r = PictureRect(width, height);
  const std::size_t stride = static_cast<std::size_t>(width) * 3, rowBytes = static_cast<std::size_t>(r.width) * 3;
  out.width = width;
  out.height = height;
  // A resize keeps the old contents of a reused image, so the bars have to be blackened each time;
  // the picture's own area is overwritten in full below.
  out.rgb.resize(stride * height);
  // The bars.
  std::fill_n(out.rgb.begin(), stride * r.y, 0);
  std::fill(out.rgb.begin() + static_cast<std::ptrdiff_t>(stride * (r.y + r.height)), out.rgb.end(), 0);
  for (int y = r.y; y < r.y + r.height; ++y) {
    std::fill_n(&out.rgb[stride * y], static_cast<std::size_t>(r.x) * 3, 0);
    std::fill(&out.rgb[stride * y + (r.x + r.width) * 3], &out.rgb[stride * (y + 1)], 0);
  }
  thread_local std::vector<std::uint8_t> across;
  // The source and target lengths for which `tx` and `ty` were built. The weights are rebuilt only
  // when a length changes, and being per thread they need no lock.
  thread_local std::pair<int, int> axis[2];
  thread_local Taps tx, ty;
  if (axis[0] != std::pair{in.width, r.width}) tx = AreaTaps(in.width, r.width), axis[0] = {in.width, r.width};
  if (axis[1] != std::pair{in.height, r.height}) ty = AreaTaps(in.height, r.height), axis[1] = {in.height, r.height};
  // Each source row scaled across once.
  across.resize(static_cast<std::size_t>(in.height) * rowBytes);
  for (int y = 0; y < in.height; ++y) {
    const std::uint8_t* src = &in.rgb[static_cast<std::size_t>(y) * in.width * 3];
    std::uint8_t* dst = &across[y * rowBytes];
    for (int x = 0; x < r.width; ++x, dst += 3) {
      const std::uint8_t* p = src + tx.first[x] * 3;
      // A single tap has the weight kOne, so copying gives the very bytes the sum would.
      if (tx.count[x] == 1) {
        dst[0] = p[0], dst[1] = p[1], dst[2] = p[2];
        continue;
      }
      const int* w = &tx.weights[tx.offset[x]];
      for (int c = 0; c < 3; ++c) {
        // Starts at one half for rounding to nearest. As the weights add up to kOne, the result
        // cannot pass 255.
        int sum = kOne / 2;
        for (int k = 0; k < tx.count[x]; ++k) sum += w[k] * p[3 * k + c];
        dst[c] = static_cast<std::uint8_t>(sum >> kShift);
      }
    }
  }
  // Then down.
  for (int y = 0; y < r.height; ++y) {
    std::uint8_t* dst = &out.rgb[stride * (r.y + y) + r.x * 3];
    // Rows in `across` follow each other without padding, so tap k lies k * rowBytes further on.
    const std::uint8_t* src = &across[ty.first[y] * rowBytes];
    if (ty.count[y] == 1) {
      std::copy_n(src, rowBytes, dst);
      continue;
    }
    const int* w = &ty.weights[ty.offset[y]];
    for (std::size_t i = 0; i < rowBytes; ++i) {
      int sum = kOne / 2;
      for (int k = 0; k < ty.count[y]; ++k) sum += w[k] * src[k * rowBytes + i];
      dst[i] = static_cast<std::uint8_t>(sum >> kShift);
    }
  }
}

namespace {

// BT.709 in limited range, in 16-bit fixed point.
constexpr int Fixed(double v) {
  // The cast cuts towards zero, so negative values are rounded by their magnitude and then
  // negated.
  return v >= 0 ? static_cast<int>(v * 65536 + 0.5) : -static_cast<int>(-v * 65536 + 0.5);
}
constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1 - kKr - kKb;
constexpr double kLuma = 219.0 / 255, kChroma = 224.0 / 255;
// These come to 11966, 40254 and 4064. With the offset of 16 in Luma, white gives 235 and black
// 16.
constexpr int kYr = Fixed(kLuma * kKr), kYg = Fixed(kLuma * kKg), kYb = Fixed(kLuma * kKb);
constexpr int kUr = Fixed(-kChroma * kKr / (2 * (1 - kKb))), kUg = Fixed(-kChroma * kKg / (2 * (1 - kKb))),
              kUb = Fixed(kChroma / 2);
constexpr int kVr = Fixed(kChroma / 2), kVg = Fixed(-kChroma * kKg / (2 * (1 - kKr))),
              kVb = Fixed(-kChroma * kKb / (2 * (1 - kKr)));
// Must equal what Luma and ChromaOfFour yield for black, or the bars drawn by IndexedToYuv420
// would differ from those that ToYuv420 converts.
constexpr std::uint8_t kBlackY = 16, kBlackC = 128;

std::uint8_t Luma(const std::uint8_t* p) {
  return static_cast<std::uint8_t>((kYr * p[0] + kYg * p[1] + kYb * p[2] + (16 << 16) + (1 << 15)) >> 16);
}
// Cb and Cr are linear in the colour, so four pixels' mean is their parts' sum, scaled once.
int CbPart(const std::uint8_t* p) { return kUr * p[0] + kUg * p[1] + kUb * p[2]; }
int CrPart(const std::uint8_t* p) { return kVr * p[0] + kVg * p[1] + kVb * p[2]; }
// Shifts by 18 bits: 16 for the fixed point and 2 for the mean of four. Four pixels of full blue
// give 240, and a sum of zero gives 128.
std::uint8_t ChromaOfFour(int sum) { return static_cast<std::uint8_t>((sum + (128 << 18) + (1 << 17)) >> 18); }

}  // namespace

// Takes two rows at a time, because one chroma row serves both; an odd height would read past the
// last row.
void ToYuv420(const Image& in, const Yuv420& out) {
  const int w = in.width, h = in.height;
  const std::size_t stride = static_cast<std::size_t>(w) * 3;
  for (int y = 0; y < h; y += 2) {
    const std::uint8_t* s0 = &in.rgb[y * stride];
    const std::uint8_t* s1 = s0 + stride;
    std::uint8_t* y0 = out.plane[0] + y * out.stride[0];
    std::uint8_t* y1 = y0 + out.stride[0];
    std::uint8_t* u = out.plane[1] + y / 2 * out.stride[1];
    std::uint8_t* v = out.plane[2] + y / 2 * out.stride[2];
    // Enlarged pictures repeat rows: a pair equal to the one above gives the same planes.
    if (y >= 2 && std::memcmp(s0, s0 - 2 * stride, 2 * stride) == 0) {
      // Copies only the visible width, since a plane's stride may be larger than that.
      std::memcpy(y0, y0 - 2 * out.stride[0], static_cast<std::size_t>(w));
      std::memcpy(y1, y1 - 2 * out.stride[0], static_cast<std::size_t>(w));
      std::memcpy(u, u - out.stride[1], static_cast<std::size_t>(w / 2));
      std::memcpy(v, v - out.stride[2], static_cast<std::size_t>(w / 2));
      continue;
    }
    for (int x = 0; x < w; ++x) {
      y0[x] = Luma(s0 + 3 * x);
      y1[x] = Luma(s1 + 3 * x);
    }
    for (int x = 0; x < w / 2; ++x) {
      // Six bytes are two pixels, so `p` and `p + 3` are the upper pair of the block and `q` and
      // `q + 3` the lower.
      const std::uint8_t* p = s0 + 6 * x;
      const std::uint8_t* q = s1 + 6 * x;
      u[x] = ChromaOfFour(CbPart(p) + CbPart(p + 3) + CbPart(q) + CbPart(q + 3));
      v[x] = ChromaOfFour(CrPart(p) + CrPart(p + 3) + CrPart(q) + CrPart(q + 3));
    }
  }
}

// The size test comes before any write, so on false the caller can still take the long way with
// the same planes. 1920 x 1200 passes with a 1600 x 1200 picture between bars of 160; 640 x 480
// fails, as 480 is no multiple of 200.
bool IndexedToYuv420(const Frame& frame, int width, int height, const Yuv420& out) {
  const Rect r = PictureRect(width, height);
  if (frame.mode != 0x13 || r.width % 320 != 0 || r.height % 200 != 0) return false;
  const int sx = r.width / 320, sy = r.height / 200;
  // The palette's colours as Y and as parts of Cb and Cr.
  std::uint8_t luma[256];
  // Left unscaled, so that four entries can be added and rounded once, just as ToYuv420 does.
  int cb[256], cr[256];
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t rgb[3] = {DacTo8Bit(frame.dac[3 * i]), DacTo8Bit(frame.dac[3 * i + 1]),
                                 DacTo8Bit(frame.dac[3 * i + 2])};
    luma[i] = Luma(rgb);
    cb[i] = CbPart(rgb);
    cr[i] = CrPart(rgb);
  }
  // Luma: each source row once, then copied to the rows of its block; the bars black.
  for (int y = 0; y < height; ++y) {
    std::uint8_t* d = out.plane[0] + y * out.stride[0];
    if (y < r.y || y >= r.y + r.height) {
      std::memset(d, kBlackY, static_cast<std::size_t>(width));
    } else if ((y - r.y) % sy != 0) {
      // The row above is already complete, bars included, because the first row of each block
      // takes the branch below.
      std::memcpy(d, d - out.stride[0], static_cast<std::size_t>(width));
    } else {
      const std::uint8_t* s = frame.pixels + (y - r.y) / sy * 320;
      std::memset(d, kBlackY, static_cast<std::size_t>(r.x));
      std::uint8_t* p = d + r.x;
      for (int x = 0; x < 320; ++x, p += sx) std::memset(p, luma[s[x]], static_cast<std::size_t>(sx));
      std::memset(p, kBlackY, static_cast<std::size_t>(width - r.x - r.width));
    }
  }
  // Chroma: each two by two pixels' pair of source columns and of source rows (the same one twice where
  // a block's edge does not pass between them). The picture's offsets are even, so no pair straddles a bar.
  thread_local std::vector<int> left, right;
  left.resize(static_cast<std::size_t>(r.width / 2));
  right.resize(left.size());
  // With blocks 5 wide, x = 2 covers output columns 4 and 5 and so mixes source columns 0 and 1,
  // while x = 3 covers 6 and 7, both in column 1.
  for (int x = 0; x < r.width / 2; ++x) left[x] = 2 * x / sx, right[x] = (2 * x + 1) / sx;
  // No source row is -1, so the first picture row is computed and not copied.
  int above0 = -1, above1 = -1;
  for (int y = 0; y < height / 2; ++y) {
    std::uint8_t* u = out.plane[1] + y * out.stride[1];
    std::uint8_t* v = out.plane[2] + y * out.stride[2];
    const int oy = 2 * y - r.y;
    if (oy < 0 || oy >= r.height) {
      std::memset(u, kBlackC, static_cast<std::size_t>(width / 2));
      std::memset(v, kBlackC, static_cast<std::size_t>(width / 2));
      // Forgets the last source row, so that a picture row is never copied from a bar. One of the
      // pair is enough, as both must match.
      above0 = -1;
      continue;
    }
    // With blocks 6 high, the offsets 0, 2 and 4 all fall in source row 0: the first is computed
    // and the next two are copied.
    const int row0 = oy / sy, row1 = (oy + 1) / sy;
    if (row0 == above0 && row1 == above1) {
      std::memcpy(u, u - out.stride[1], static_cast<std::size_t>(width / 2));
      std::memcpy(v, v - out.stride[2], static_cast<std::size_t>(width / 2));
      continue;
    }
    above0 = row0, above1 = row1;
    const std::uint8_t* s0 = frame.pixels + row0 * 320;
    const std::uint8_t* s1 = frame.pixels + row1 * 320;
    const int bar = r.x / 2;
    std::memset(u, kBlackC, static_cast<std::size_t>(bar));
    std::memset(v, kBlackC, static_cast<std::size_t>(bar));
    for (int x = 0; x < r.width / 2; ++x) {
      const int a = s0[left[x]], b = s0[right[x]], c = s1[left[x]], d = s1[right[x]];
      u[bar + x] = ChromaOfFour(cb[a] + cb[b] + cb[c] + cb[d]);
      v[bar + x] = ChromaOfFour(cr[a] + cr[b] + cr[c] + cr[d]);
    }
    // What is left after the left bar and the picture, which may be one chroma sample more than
    // the left bar.
    const std::size_t rest = static_cast<std::size_t>(width / 2 - bar - r.width / 2);
    std::memset(u + bar + r.width / 2, kBlackC, rest);
    std::memset(v + bar + r.width / 2, kBlackC, rest);
  }
  return true;
}

// Control codes come out as their glyphs, so 0x0A gives 0x25D9 and not a line break.
void AppendCp437Utf8(std::string& out, std::uint8_t c) {
  if (c < 0x20) {
    AppendUtf8(out, c == 0 ? u' ' : kLow[c]);
  } else if (c < 0x7F) {
    out.push_back(static_cast<char>(c));
  } else {
    AppendUtf8(out, kHigh[c - 0x7F]);
  }
}

std::string TextScreenUtf8(const std::string& lines) {
  std::string out;
  for (char raw : lines) {
    const auto c = static_cast<std::uint8_t>(raw);
    // Has to be tested before the conversion, which would turn the line break into a glyph.
    if (c == '\n') {
      out.push_back('\n');
    } else {
      AppendCp437Utf8(out, c);
    }
  }
  return out;
}

// True means that the encoder finished, not that the bytes reached the disk; the caller learns
// that on closing the file.
bool WritePng(OutputFile& out, const Image& image) {
#ifdef __EMSCRIPTEN__
  // The web page writes no picture files, and its toolchain has no libpng.
  (void)out;
  (void)image;
  return false;
#else
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A null `info` covers both failures, as it is also null when `png` could not be made.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng reports an error by jumping back here, so this must stand before the calls that write.
  // No object with a destructor may be created between here and the end, since the jump would skip
  // it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // Failed writes are kept by the file and reported when it is closed.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        static_cast<OutputFile*>(png_get_io_ptr(p))->Write(data, size);
      },
      [](png_structp) {});
  // Below zlib's usual level of 6: faster, for a somewhat larger file.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(&image.rgb[static_cast<std::size_t>(y) * image.width * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
#endif
}

}  // namespace zub
