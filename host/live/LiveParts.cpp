/*
 * Carries sound from the machine to the device, paces the machine by the clock, and enlarges its
 * picture. Sound goes through a ring with one pushing and one popping side: each advances only its
 * own counter, which is what lets them work without a lock. A picture is scaled in two passes,
 * each source row across and then the widened rows down, both driven by tables of source pixels
 * and weights. Those tables and the row buffers stay in the scaler between calls, so one scaler
 * must not serve two calls at once.
 */
#include "host/live/LiveParts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace zub {

AudioRing::AudioRing(std::size_t capacityFrames) : capacity_(capacityFrames), samples_(capacityFrames * 2) {}

// The counters count frames since the start and do not wrap at the capacity, so a difference of 0
// means empty and one equal to the capacity means full.
std::size_t AudioRing::QueuedFrames() const {
  return static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
}

// Takes only as many frames as there is room for and returns that number; queued sound is not
// overwritten, and the caller must offer the rest again.
std::size_t AudioRing::Push(const std::int16_t* samples, std::size_t frames) {
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  const std::size_t queued = static_cast<std::size_t>(written - read_.load(std::memory_order_acquire));
  const std::size_t count = std::min(frames, capacity_ - queued);
  const std::size_t at = static_cast<std::size_t>(written % capacity_);
  // The copy splits where the buffer ends: with a capacity of 1000, 2900 frames written and 300 to
  // add, 100 go in at 900 and 200 at the start.
  const std::size_t first = std::min(count, capacity_ - at);
  std::memcpy(&samples_[at * 2], samples, first * 2 * sizeof(std::int16_t));
  std::memcpy(samples_.data(), samples + first * 2, (count - first) * 2 * sizeof(std::int16_t));
  // Published only after the samples are in place; Pop's acquire load of this counter then sees
  // them whole.
  written_.store(written + count, std::memory_order_release);
  if (count > 0) started_.store(true, std::memory_order_release);
  return count;
}

// Fills all of `out` in any case: what the ring cannot supply becomes silence.
void AudioRing::Pop(std::int16_t* out, std::size_t frames) {
  const std::uint64_t read = read_.load(std::memory_order_relaxed);
  const std::size_t queued = static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read);
  const std::size_t count = std::min(frames, queued);
  const std::size_t at = static_cast<std::size_t>(read % capacity_);
  const std::size_t first = std::min(count, capacity_ - at);
  std::memcpy(out, &samples_[at * 2], first * 2 * sizeof(std::int16_t));
  std::memcpy(out + first * 2, samples_.data(), (count - first) * 2 * sizeof(std::int16_t));
  std::memset(out + count * 2, 0, (frames - count) * 2 * sizeof(std::int16_t));
  // Hands the slots back only once they are copied out, or Push could write over frames still
  // being read.
  read_.store(read + count, std::memory_order_release);
  // A short read counts once, however many frames it lacks. Silence before the first push or after
  // the finish is expected and does not count.
  if (count < frames && started_.load(std::memory_order_acquire) && !finished_.load(std::memory_order_acquire))
    underruns_.fetch_add(1, std::memory_order_relaxed);
}

// Ties virtual time to host time at a base and returns how long the host is still early. With the
// base at virtual 0 and host 1000 ms, virtual 50 ms is due at 1050, so at host 1030 the wait is 20
// ms. A lag above the limit sets a new base, so a long stall is forgiven rather than made up at
// full speed.
Time ClockPacer::WaitFor(Time virtualNow, Time hostNow) {
  if (!started_ || LagAt(virtualNow, hostNow) > kMaxLagNs) {
    started_ = true;
    virtualBase_ = virtualNow;
    hostBase_ = hostNow;
    return 0;
  }
  const Time due = hostBase_ + (virtualNow - virtualBase_);
  return std::max<Time>(0, due - hostNow);
}

Time ClockPacer::LagAt(Time virtualNow, Time hostNow) const {
  if (!started_) return 0;
  return std::max<Time>(0, hostNow - (hostBase_ + (virtualNow - virtualBase_)));
}

// Whole multiples of 320x240 come first: 1920x1080 allows 6 across and 4 down, so the picture is
// 1280x960 at 320, 60. An output too small for even one gets the largest 4:3 rectangle that fits,
// so 300x300 gives 300x225.
PixelRect FitPicture(int outputW, int outputH) {
  PixelRect r;
  const int n = std::min(outputW / 320, outputH / 240);
  if (n >= 1) {
    r.w = 320 * n;
    r.h = 240 * n;
  } else if (outputW * 3 <= outputH * 4) {
    r.w = outputW;
    r.h = outputW * 3 / 4;
  } else {
    r.w = outputH * 4 / 3;
    r.h = outputH;
  }
  r.x = (outputW - r.w) / 2;
  r.y = (outputH - r.h) / 2;
  return r;
}

// The ratio rounded up, and at least 1: 640 to 1000 gives 2, 640 to 300 gives 1.
Prescale PrescaleFor(int srcW, int srcH, int dstW, int dstH) {
  auto axis = [](int src, int dst) { return std::max(1, (dst + src - 1) / src); };
  return {axis(srcW, dstW), axis(srcH, dstH)};
}

// Lists for each output pixel the source pixels it covers and their shares in 256ths. Pixel o's
// taps run from first[o] up to first[o + 1], hence the leading 0. Unchanged sizes keep the tables.
void SharpScaler::MakeTaps(Taps& taps, int source, int destination) {
  if (taps.source == source && taps.destination == destination) return;
  taps.source = source;
  taps.destination = destination;
  taps.first.assign(1, 0);
  taps.index.clear();
  taps.weight.clear();
  // On a common scale where a source pixel is `destination` long and an output pixel `source` long.
  const std::int64_t s = source, d = destination;
  // From 2 pixels to 3, the first output pixel is all source 0, the second takes 128 of each, and
  // the third is all source 1.
  for (std::int64_t o = 0; o < d; ++o) {
    const std::int64_t lo = o * s, hi = (o + 1) * s;
    std::int64_t covered = 0, given = 0;
    for (std::int64_t i = lo / d; i * d < hi; ++i) {
      covered += std::min((i + 1) * d, hi) - std::max(i * d, lo);
      // Weights from the running total, rounded, so that each output pixel's weights sum to exactly 256.
      const std::int64_t upTo = (covered * 256 + s / 2) / s;
      // A share that rounds to nothing gets no tap; its cover stays in the running total and goes
      // to a later tap.
      if (upTo > given) {
        taps.index.push_back(static_cast<std::uint32_t>(i));
        taps.weight.push_back(static_cast<std::uint32_t>(upTo - given));
        given = upTo;
      }
    }
    taps.first.push_back(static_cast<std::uint32_t>(taps.index.size()));
  }
  // Every output pixel has at least one tap, so equal counts mean exactly one each.
  taps.single = taps.index.size() == static_cast<std::size_t>(destination);
  taps.repeat = destination % source == 0 ? destination / source : 0;
}

namespace {

// Weighted sum of packed pixels, two 8-bit lanes at a time; with weights summing to 256 no lane overflows.
inline std::uint32_t Blend(const std::uint32_t* pixels, const std::uint32_t* index, const std::uint32_t* weight,
                           std::uint32_t count, std::size_t stride) {
  std::uint32_t lanes02 = 0, lanes13 = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t p = pixels[index[k] * stride];
    lanes02 += (p & 0x00FF00FFu) * weight[k];
    lanes13 += ((p >> 8) & 0x00FF00FFu) * weight[k];
  }
  // Each sum is 256 times its result, which therefore lies in the lane's high byte. The even bytes
  // must move down; the odd ones, shifted down on the way in, are already in place.
  return ((lanes02 >> 8) & 0x00FF00FFu) | (lanes13 & 0xFF00FF00u);
}

// The common case of two taps, over a whole row, sixteen bytes at a time in 16-bit lanes (GCC and Clang
// vector types, so no instruction set is named). Both weights are below 256, so the sums fit 16 bits.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Words16 = std::uint16_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void BlendRows(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t wa,
                                             std::uint32_t wb, std::uint8_t* out, std::size_t bytes) {
  const auto w0 = static_cast<std::uint16_t>(wa), w1 = static_cast<std::uint16_t>(wb);
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    Bytes16 x, y;
    std::memcpy(&x, a + i, 16);
    std::memcpy(&y, b + i, 16);
    const Words16 sum = __builtin_convertvector(x, Words16) * w0 + __builtin_convertvector(y, Words16) * w1;
    const Bytes16 result = __builtin_convertvector(sum >> 8, Bytes16);
    std::memcpy(out + i, &result, 16);
  }
  // The tail does the same 16-bit arithmetic as the vectors, so a row's last pixels match the
  // rest.
  for (; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(a[i] * w0 + b[i] * w1) >> 8);
}

// Four packed pixels at a time: output vector M of the K that four pixels become takes, in lane J, the
// pixel (4 M + J) / K.
using Pixels4 = std::uint32_t __attribute__((vector_size(16)));

// For K = 3, pixels ABCD become AAAB, BBCC and CDDD; vector M = 1 takes lanes 1, 1, 2, 2.
template <int K, std::size_t M, std::size_t... J>
[[gnu::always_inline]] inline Pixels4 Spread(Pixels4 v, std::index_sequence<J...>) {
  return __builtin_shufflevector(v, v, static_cast<int>((4 * M + J) / K)...);
}

template <int K, std::size_t M>
[[gnu::always_inline]] inline void StoreSpread(Pixels4 v, std::uint32_t* out) {
  const Pixels4 spread = Spread<K, M>(v, std::make_index_sequence<4>());
  std::memcpy(out + 4 * M, &spread, sizeof spread);
}

template <int K, std::size_t... M>
[[gnu::always_inline]] inline void RepeatFour(const std::uint32_t* in, std::uint32_t* out, std::index_sequence<M...>) {
  Pixels4 v;
  std::memcpy(&v, in, sizeof v);
  (StoreSpread<K, M>(v, out), ...);
}

// Each pixel `K` times over: with K known, four pixels become K vector stores.
template <int K>
void Repeat(const std::uint32_t* in, int count, std::uint32_t* out) {
  int x = 0;
  // Only whole groups of four are loaded, so nothing past `count` is read; the loop below takes
  // the remainder.
  for (; x + 4 <= count; x += 4) RepeatFour<K>(in + x, out + x * K, std::make_index_sequence<K>());
  for (; x < count; ++x)
    for (int k = 0; k < K; ++k) out[x * K + k] = in[x];
}

// Turns a factor known only at run time into a compile-time one; factors above 6 take the plain
// loop.
void Repeat(const std::uint32_t* in, int count, int times, std::uint32_t* out) {
  switch (times) {
    case 1: return Repeat<1>(in, count, out);
    case 2: return Repeat<2>(in, count, out);
    case 3: return Repeat<3>(in, count, out);
    case 4: return Repeat<4>(in, count, out);
    case 5: return Repeat<5>(in, count, out);
    case 6: return Repeat<6>(in, count, out);
    default:
      for (int x = 0; x < count; ++x)
        for (int k = 0; k < times; ++k) *out++ = in[x];
  }
}

}  // namespace

void SharpScaler::Scale(const std::uint8_t* rgb, int srcW, int srcH, std::uint32_t* out, int dstW, int dstH, int pitch,
                        const PixelPacking& packing) {
  const bool usual = packing.redShift == 16 && packing.greenShift == 8 && packing.blueShift == 0;
  ScaleRows(
      [&](int y) {
        const std::uint8_t* p = rgb + static_cast<std::size_t>(y) * srcW * 3;
        if (usual) {
          // The window formats met in practice put red above green above blue; constant shifts are cheaper.
          for (int x = 0; x < srcW; ++x, p += 3)
            packed_[x] = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2] | packing.filler;
        } else {
          for (int x = 0; x < srcW; ++x, p += 3)
            packed_[x] = std::uint32_t{p[0]} << packing.redShift | std::uint32_t{p[1]} << packing.greenShift |
                         std::uint32_t{p[2]} << packing.blueShift | packing.filler;
        }
      },
      srcW, srcH, out, dstW, dstH, pitch);
}

// `pack` must fill packed_ with source row y. `pitch` counts pixels, not bytes, as it is added to
// a pixel pointer.
template <typename PackRow>
[[gnu::always_inline]] inline void SharpScaler::ScaleRows(PackRow pack, int srcW, int srcH, std::uint32_t* out,
                                                          int dstW, int dstH, int pitch) {
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
  MakeTaps(columns_, srcW, dstW);
  MakeTaps(rows_, srcH, dstH);
  packed_.resize(static_cast<std::size_t>(srcW));
  // Source row y resampled across, into `row`.
  const auto across = [&](int y, std::uint32_t* row) {
    pack(y);
    // Tested before `single`, which also holds for a whole multiple, because the vector copy is
    // the quicker way.
    if (columns_.repeat > 0) return Repeat(packed_.data(), srcW, columns_.repeat, row);
    if (columns_.single) {
      for (int x = 0; x < dstW; ++x) row[x] = packed_[columns_.index[x]];
      return;
    }
    for (int x = 0; x < dstW; ++x) {
      const std::uint32_t first = columns_.first[x], count = columns_.first[x + 1] - first;
      row[x] = count == 1 ? packed_[columns_.index[first]]
                          : Blend(packed_.data(), &columns_.index[first], &columns_.weight[first], count, 1);
    }
  };
  // Where every output row copies one source row or blends two neighbours (any enlargement), two rows
  // resampled across are enough, taken in order and kept in the cache; otherwise every one is.
  bool twoRows = true;
  for (int y = 0; y < dstH && twoRows; ++y) {
    const std::uint32_t first = rows_.first[y], count = rows_.first[y + 1] - first;
    twoRows = count == 1 || (count == 2 && rows_.index[first + 1] == rows_.index[first] + 1);
  }
  const std::size_t width = static_cast<std::size_t>(dstW);
  int held[2] = {-1, -1};
  // Even and odd source rows have a slot each, so fetching the second of two neighbours cannot
  // overwrite the first. Going from 2 rows to 3, the middle output row uses both, and each is
  // resampled just once.
  const auto wideRow = [&](std::uint32_t y) -> const std::uint32_t* {
    if (!twoRows) return &wide_[y * width];
    std::uint32_t* row = &wide_[(y & 1) * width];
    if (held[y & 1] != static_cast<int>(y)) {
      across(static_cast<int>(y), row);
      held[y & 1] = static_cast<int>(y);
    }
    return row;
  };
  // Sized before any row pointer is taken; a later resize could leave those pointers dangling.
  wide_.resize((twoRows ? 2 : static_cast<std::size_t>(srcH)) * width);
  if (!twoRows)
    for (int y = 0; y < srcH; ++y) across(y, &wide_[static_cast<std::size_t>(y) * width]);
  for (int y = 0; y < dstH; ++y) {
    std::uint32_t* line = out + static_cast<std::size_t>(y) * pitch;
    const std::uint32_t first = rows_.first[y], count = rows_.first[y + 1] - first;
    // A lone tap always weighs 256, so a copy is exact, and BlendRows never meets a weight too
    // large for its lanes.
    if (count == 1) {
      std::memcpy(line, wideRow(rows_.index[first]), sizeof(std::uint32_t) * width);
      continue;
    }
    if (count == 2) {
      const std::uint32_t* a = wideRow(rows_.index[first]);
      const std::uint32_t* b = wideRow(rows_.index[first + 1]);
      BlendRows(reinterpret_cast<const std::uint8_t*>(a), reinterpret_cast<const std::uint8_t*>(b), rows_.weight[first],
                rows_.weight[first + 1], reinterpret_cast<std::uint8_t*>(line), sizeof(std::uint32_t) * width);
      continue;
    }
    // With the row width as stride, the taps walk down column x of the widened rows.
    for (int x = 0; x < dstW; ++x)
      line[x] = Blend(wide_.data() + x, &rows_.index[first], &rows_.weight[first], count, width);
  }
}

// Colours are looked up before scaling, so blending mixes colours and not index numbers. The
// palette must already be in the output's pixel format and cover every index that occurs.
void SharpScaler::ScaleIndexed(const std::uint8_t* indices, const std::uint32_t* palette, int srcW, int srcH,
                               std::uint32_t* out, int dstW, int dstH, int pitch) {
  ScaleRows(
      [&](int y) {
        const std::uint8_t* p = indices + static_cast<std::size_t>(y) * srcW;
        for (int x = 0; x < srcW; ++x) packed_[x] = palette[p[x]];
      },
      srcW, srcH, out, dstW, dstH, pitch);
}

// Port 0x220 prints as "$220"; a card without a port is still named, after "no".
std::string CardPortsLine(const MachineConfig& config) {
  auto card = [](const char* name, const std::optional<std::uint16_t>& port) {
    if (!port) return std::string("no ") + name;
    char text[16];
    std::snprintf(text, sizeof text, "$%03X", static_cast<unsigned>(*port));
    return std::string(name) + " at " + text;
  };
  return card("Sound Blaster", config.sbPort) + ", " + card("Gravis Ultrasound", config.gusPort) + ", " +
         card("port DAC", config.dacPort);
}

}  // namespace zub
