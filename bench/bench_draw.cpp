// Lines and tall text as the intro draws them: short lines between neighbouring projected chain points
// into an off-screen buffer, and a 30-character lyric line onto the display. Reported as operations per
// second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "graphics/BigText.h"
#include "graphics/Draw.h"
#include "machine/Binding.h"
#include "machine/Machine.h"
#include "machine/Services.h"

namespace {

struct Line {
  std::int16_t x1, y1, x2, y2;
};

// Consecutive points of a wandering chain around the centre: steps of up to 24 pixels each way, with the
// occasional point off the screen so that the clipping is part of the mix.
std::vector<Line> ChainLines(int count) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> step(-24, 24);
  std::vector<Line> lines;
  int x = 160, y = 100;
  for (int i = 0; i < count; ++i) {
    const int nx = x + step(rng), ny = y + step(rng);
    lines.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(nx),
                     static_cast<std::int16_t>(ny)});
    x = nx < -10 || nx > 330 ? 160 : nx;
    y = ny < -10 || ny > 210 ? 100 : ny;
  }
  return lines;
}

void BM_DrawLineChain(benchmark::State& state) {
  zub::Machine m;
  BindMachine(&m);
  const Segment work = GetBlock(0x10000);
  const std::vector<Line> lines = ChainLines(1024);
  std::uint8_t colour = 1;
  for (auto _ : state) {
    for (const Line& l : lines) DrawLine(l.x1, l.y1, l.x2, l.y2, colour, work);
    ++colour;
    benchmark::DoNotOptimize(SegmentPtr(work)[100 * 320 + 160]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
  BindMachine(nullptr);
}
BENCHMARK(BM_DrawLineChain);

void BM_DrawBigTextLyricLine(benchmark::State& state) {
  zub::Machine m;
  BindMachine(&m);
  // A font with a plausible amount of ink: every glyph row of the printable range half set.
  std::vector<std::uint8_t> font(4096, 0);
  std::mt19937 rng(2);
  for (int ch = 0x21; ch < 0x7F; ++ch) {
    for (int r = 1; r <= 13; ++r) font[16 * ch + r] = static_cast<std::uint8_t>(rng() & rng());
  }
  const char line[] = "Under the palms the sun goes d";  // 30 characters
  static_assert(sizeof(line) - 1 == 30);
  for (auto _ : state) {
    DrawBigText(line, font.data(), 8, 1, 140, kScreenSegment);
    benchmark::DoNotOptimize(SegmentPtr(kScreenSegment)[20 * 320 + 20]);
  }
  state.SetItemsProcessed(state.iterations());
  BindMachine(nullptr);
}
BENCHMARK(BM_DrawBigTextLyricLine);

}  // namespace

BENCHMARK_MAIN();
