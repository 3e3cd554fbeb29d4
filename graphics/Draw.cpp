// Spans, filled quads and clipped lines on a screen buffer (Video.h).
//
// Arguments that callers are not meant to pass (spans and quad corners off the screen, quad edges whose
// products leave 16 bits, line differences beyond 16 bits) still never write outside the 64000 bytes:
// spans are clipped to the screen row, the quad walk stores only the 200 rows its table has, and the
// line clipping is done with exact differences so that the free end always lands on the screen.
#include "graphics/Draw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "machine/Services.h"

namespace {

constexpr int kLastX = kScreenWidth - 1;
constexpr int kLastY = kScreenHeight - 1;

// FillQuad's per-row pair of x values, one table per call.
struct EdgeRow {
  std::int16_t up;    // from edges that run upward (start y greater than end y) and from horizontal edges
  std::int16_t down;  // from edges that run downward
};
using EdgeTable = EdgeRow[kScreenHeight];

bool OnScreen(int x, int y) { return x >= 0 && x <= kLastX && y >= 0 && y <= kLastY; }

// One edge of the walk. Its rows take x = xa + ((xb - xa) * (y - ya)) / (yb - ya), each row afresh, in
// the 16-bit arithmetic of the original: beyond the contract the product keeps its low 16 bits, as a
// 16-bit multiply leaves it. Rows outside the screen have no place in the table and are skipped.
void WalkEdge(std::int16_t xa, std::int16_t ya, std::int16_t xb, std::int16_t yb, EdgeTable& table) {
  if (ya == yb) {
    if (ya >= 0 && ya <= kLastY) table[ya].up = xa;
    return;
  }
  const bool downward = ya < yb;
  const int first = std::max<int>(std::min(ya, yb), 0);
  const int last = std::min<int>(std::max(ya, yb), kLastY);
  const std::int16_t width = static_cast<std::int16_t>(xb - xa);
  const std::int16_t height = static_cast<std::int16_t>(yb - ya);  // never 0: distinct 16-bit values
  for (int y = first; y <= last; ++y) {
    const std::int16_t product = static_cast<std::int16_t>(width * static_cast<std::int16_t>(y - ya));
    const std::int16_t x = static_cast<std::int16_t>(xa + product / height);  // '/' truncates toward zero
    if (downward) {
      table[y].down = x;
    } else {
      table[y].up = x;
    }
  }
}

}  // namespace

void FillSpan(std::int16_t xa, std::int16_t xb, std::int16_t y, std::uint8_t colour, Segment target) {
  if (y < 0 || y > kLastY) return;
  const int lo = std::max<int>(std::min(xa, xb), 0);
  const int hi = std::min<int>(std::max(xa, xb), kLastX);
  if (lo > hi) return;
  std::uint8_t* p = SegmentPtr(target) + y * kScreenWidth + lo;
  const int count = hi - lo + 1;
  // One odd byte first, then whole words, the way the run is stored on the 16-bit bus.
  if (count & 1) *p++ = colour;
  const std::uint16_t word = static_cast<std::uint16_t>(colour * 0x0101);
  for (int i = 0; i < count / 2; ++i) std::memcpy(p + 2 * i, &word, 2);
}

void FillQuad(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::int16_t x3, std::int16_t y3,
              std::int16_t x4, std::int16_t y4, std::uint8_t colour, Segment target) {
  const int minY = std::min({y1, y2, y3, y4});
  const int maxY = std::max({y1, y2, y3, y4});
  EdgeTable table = {};
  WalkEdge(x1, y1, x2, y2, table);
  WalkEdge(x2, y2, x3, y3, table);
  WalkEdge(x3, y3, x4, y4, table);
  WalkEdge(x4, y4, x1, y1, table);
  // The quad is filled at the start of a retrace, so on the display it never shows half drawn.
  WaitRetrace();
  if (minY == maxY) {
    // All four corners on one row: the walk leaves that row's down value unset, so the row is filled
    // between the outermost corners instead, as the flat outline it is.
    FillSpan(std::min({x1, x2, x3, x4}), std::max({x1, x2, x3, x4}), static_cast<std::int16_t>(minY), colour, target);
    return;
  }
  for (int y = std::max(minY, 0); y <= std::min(maxY, kLastY); ++y) {
    FillSpan(table[y].up, table[y].down, static_cast<std::int16_t>(y), colour, target);
  }
}

void DrawLine(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour, Segment target) {
  // A is the end on the screen, B the free end.
  int ax = x1, ay = y1, bx = x2, by = y2;
  if (!OnScreen(ax, ay)) {
    if (!OnScreen(bx, by)) return;  // even when the segment between them crosses the screen
    std::swap(ax, bx);
    std::swap(ay, by);
  }

  // Each step moves B along the line towards A, onto one border, truncating toward zero. The differences
  // are taken exactly, which within the 16-bit contract is the same thing, and beyond it keeps every step
  // between A and B so that B ends on the screen.
  if (by < 0) {
    bx = ax + ay * (bx - ax) / (ay - by);
    by = 0;
  }
  if (by > kLastY) {
    bx = ax + (kLastY - ay) * (bx - ax) / (by - ay);
    by = kLastY;
  }
  if (bx < 0) {
    by = ay + ax * (by - ay) / (ax - bx);
    bx = 0;
  }
  if (bx > kLastX) {
    by = ay + (kLastX - ax) * (by - ay) / (bx - ax);
    bx = kLastX;
  }

  std::uint8_t* screen = SegmentPtr(target);
  const int dx = bx - ax;
  const int dy = by - ay;
  if (dx == 0) {
    int offset = std::min(ay, by) * kScreenWidth + ax;
    for (int i = std::abs(dy); i >= 0; --i, offset += kScreenWidth) screen[offset] = colour;
    return;
  }

  // Step along the major axis from the left (x-major) or top (y-major) end, so that both argument orders
  // give the same pixels. The 16-bit fraction starts at one half and carries into the minor axis; a slope
  // of exactly 1 is held as 65535, which still carries at every step.
  const bool xMajor = std::abs(dx) >= std::abs(dy);
  if (xMajor ? dx < 0 : dy < 0) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  const int n = xMajor ? bx - ax : by - ay;
  const int m = xMajor ? std::abs(by - ay) : std::abs(bx - ax);
  const int majorStep = xMajor ? 1 : kScreenWidth;
  const int minorStep = xMajor ? (by >= ay ? kScreenWidth : -kScreenWidth) : (bx >= ax ? 1 : -1);
  const std::uint32_t fraction = std::min<std::uint32_t>(static_cast<std::uint32_t>(m) * 65536u / n, 0xFFFF);
  std::uint32_t accumulator = 0x8000;
  int offset = ay * kScreenWidth + ax;
  for (int i = 0;; ++i) {
    screen[offset] = colour;
    if (i == n) break;
    offset += majorStep;
    accumulator += fraction;
    if (accumulator > 0xFFFF) {
      accumulator -= 0x10000;
      offset += minorStep;
    }
  }
}
