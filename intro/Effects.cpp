// Colour-index and palette effects: the decay filter that turns the chain and the names into a fading
// trail, the palette pulse of scene 3 and the closing fade of picture and music together.
#include "graphics/Video.h"
#include "intro/Intro.h"
#include "intro/Scenes.h"
#include "machine/Clones.h"
#include "machine/Services.h"
#include "player/Player.h"

namespace {

constexpr int kWidth = 320;
constexpr int kPixels = 64000;

// Rows above the top and below the bottom of the frame read as 0.
const std::uint8_t kZeroRow[kWidth] = {};

// One stretch of the filter: out[i] from the four neighbour streams. Averages of 5..127 lose one step;
// anything else (the empty field, but also averages of 128 and more) settles at 3. Written as plain
// arithmetic on bytes rather than a table, so the compiler turns the loop into vector code: the sum's
// quarter is the sum of the quarters plus the quarter of the sum of the remainders, none above 255.
[[gnu::always_inline]] inline void FilterRun(const std::uint8_t* __restrict left, const std::uint8_t* __restrict right,
                                             const std::uint8_t* __restrict up, const std::uint8_t* __restrict down,
                                             std::uint8_t* __restrict out, int count) {
  using Byte = std::uint8_t;
  for (int i = 0; i < count; ++i) {
    const Byte quarters = static_cast<Byte>((left[i] >> 2) + (right[i] >> 2) + (up[i] >> 2) + (down[i] >> 2));
    const Byte rest = static_cast<Byte>((left[i] & 3) + (right[i] & 3) + (up[i] & 3) + (down[i] & 3));
    const Byte a = static_cast<Byte>(quarters + (rest >> 2));
    out[i] = static_cast<Byte>(a - 5) < 123 ? static_cast<Byte>(a - 1) : Byte{3};
  }
}

// The frame is one line of 64000 pixels: a row's first pixel takes the last of the row above as its left
// neighbour, and its last pixel the first of the row below as its right one. Every read comes from
// workBuffer and every write goes to the screen, so the pass never sees its own results.
[[gnu::always_inline]] inline void DecayPass() {
  const std::uint8_t* w = SegmentPtr(IntroState.workBuffer);
  std::uint8_t* s = SegmentPtr(kScreenSegment);
  const std::uint8_t zero = 0;
  constexpr int kLastRow = kPixels - kWidth;
  // Pixel 0: no left and no upper neighbour.
  FilterRun(&zero, w + 1, &zero, w + kWidth, s, 1);
  // The rest of the top row: no upper neighbour.
  FilterRun(w, w + 2, kZeroRow, w + 1 + kWidth, s + 1, kWidth - 1);
  // Rows 1 to 198: every neighbour inside the frame.
  FilterRun(w + kWidth - 1, w + kWidth + 1, w, w + 2 * kWidth, s + kWidth, kLastRow - kWidth);
  // The bottom row but its last pixel: no lower neighbour.
  FilterRun(w + kLastRow - 1, w + kLastRow + 1, w + kLastRow - kWidth, kZeroRow, s + kLastRow, kWidth - 1);
  // Pixel 63999: no right and no lower neighbour.
  FilterRun(w + kPixels - 2, &zero, w + kPixels - 1 - kWidth, &zero, s + kPixels - 1, 1);
}

void DecayFilterPortable() { DecayPass(); }
// 32 bytes at a time.
ZUB_AVX2 void DecayFilterAvx2() { DecayPass(); }

}  // namespace

void DecayFilter() {
  if (UseAvx2()) {
    DecayFilterAvx2();
  } else {
    DecayFilterPortable();
  }
}

void DimPalette(std::uint8_t amount) {
  // Always from the stored palette, so one pulse never builds on the last. A component not above the
  // amount goes out at full value, not as 0.
  const auto dimmed = [amount](std::uint8_t stored) {
    const std::uint8_t v = static_cast<std::uint8_t>(stored >> 2);
    return v > amount ? static_cast<std::uint8_t>(v - amount) : v;
  };
  std::uint8_t entries[3 * 256];
  for (int i = 0; i < 3 * 256; ++i) entries[i] = dimmed(Palette[i]);
  SetDacEntries(0, entries, 256);
}

void FadeOut() {
  // Works on what the DAC holds now (the last dimmed palette), one step per frame. No component is above
  // 63, so after 64 steps entries 1..255 are black and the music is silent; entry 0 is left alone.
  for (int i = 1; i <= 64; ++i) {
    WaitRetrace();
    PlayerState.masterVolume = static_cast<std::uint16_t>(64 - i);
    for (int j = 1; j <= 255; ++j) {
      std::uint8_t r, g, b;
      GetDacEntry(static_cast<std::uint8_t>(j), r, g, b);
      if (r > 0) --r;
      if (g > 0) --g;
      if (b > 0) --b;
      SetDacEntry(static_cast<std::uint8_t>(j), r, g, b);
    }
  }
}
