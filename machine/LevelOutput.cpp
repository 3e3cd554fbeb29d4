#include "machine/LevelOutput.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <cstring>

#include "machine/Clones.h"
#include "machine/FilterKit.h"

namespace zub {

using namespace filter;

LevelOutput::LevelOutput(const AnalogLowPass& filter) {
  const std::vector<AnalogLowPass::Mode>& modes = filter.Modes();
  assert(modes.size() <= kMaxModes);
  table_.assign(kTableSize, FloatLanes{});
  FloatLanes* const t = table_.data();
  unsettledFrames_ = kBlock;
  // Lanes past the last mode keep zero coefficients and stay zero.
  for (std::size_t k = 0; k < modes.size(); ++k) {
    const Complex p = PoleOf(modes[k]);
    const Complex gain{modes[k].gain_re, modes[k].gain_im};
    // A factor's real parts twice, then its imaginary parts negated and as they are.
    const auto put = [k](FloatLanes* re, FloatLanes* im, Complex e) {
      re[0][k] = re[1][k] = static_cast<float>(e.real());
      im[0][k] = -static_cast<float>(e.imag());
      im[1][k] = static_cast<float>(e.imag());
    };
    for (std::size_t n = 0; n < kSpan + kBlock; ++n) {
      const Complex power = std::exp(p * (static_cast<double>(n) / kAudioRateHz));
      if (n <= kSpan) put(t + kPowerRe + 2 * n, t + kPowerIm + 2 * n, power);
      t[kGainRe + n][k] = static_cast<float>((gain * power).real());
      t[kGainIm + n][k] = static_cast<float>((gain * power).imag());
    }
    weight_[k] = static_cast<float>(std::abs(gain));
    for (std::size_t i = 0; i < kLowSteps; ++i) {
      const Complex e = std::exp(p * (static_cast<double>(i) * kSecondsPerThirdNs));
      t[kLow + 2 * i][k] = static_cast<float>(e.real());
      t[kLow + 2 * i + 1][k] = static_cast<float>(e.imag());
    }
    for (std::size_t i = 0; i < kHighSteps; ++i) {
      const Complex e = std::exp(p * (static_cast<double>(i * kLowSteps) * kSecondsPerThirdNs)) / p;
      put(t + kHighRe + 2 * i, t + kHighIm + 2 * i, e);
    }
    // A step of one 8-bit level leaves this mode (256 / pole) * e^(pole * t) off its rest, weighted; the
    // state is at rest only once every mode's part is under the tolerance.
    const double fadeSeconds = std::log(weight_[k] * 256.0 / (std::abs(p) * kRestTolerance)) / -p.real();
    const double frames = std::floor(fadeSeconds * kAudioRateHz) - 1;
    unsettledFrames_ = std::max(unsettledFrames_, static_cast<std::size_t>(std::clamp(frames, 0.0, 1e6)));
  }
}

void LevelOutput::Take() { HandOver(changes_, head_, handed_, kRoom); }

namespace {

// Vectors of eight lanes pass between the functions below, which are always inlined: no call of theirs
// has an ABI for the warning to be about.
#pragma GCC diagnostic ignored "-Wpsabi"
using Eight = float __attribute__((vector_size(32)));

[[gnu::always_inline]] inline Eight Load(const FloatLanes* at) {
  Eight v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
// How a vector's lanes move between its halves: by shuffles where the vector unit has eight lanes (the
// AVX2 copy), by whole halves of four lanes where it has four (the portable copy, where the compiler
// would move a shuffle of eight lanes lane by lane, through memory). Both give the same lanes.
struct ByShuffles {
  // The halves swapped: the imaginary parts first.
  [[gnu::always_inline]] static Eight Swapped(const Eight& v) {
    return __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
  }
  // The first half twice, the second half twice.
  [[gnu::always_inline]] static Eight Lows(const Eight& v) {
    return __builtin_shufflevector(v, v, 0, 1, 2, 3, 0, 1, 2, 3);
  }
  [[gnu::always_inline]] static Eight Highs(const Eight& v) {
    return __builtin_shufflevector(v, v, 4, 5, 6, 7, 4, 5, 6, 7);
  }
  // Lanes 0, 1, 4, 5, 2, 3, 6, 7: the middle pairs swapped.
  [[gnu::always_inline]] static Eight MiddlePairsSwapped(const Eight& v) {
    return __builtin_shufflevector(v, v, 0, 1, 4, 5, 2, 3, 6, 7);
  }
};
struct ByHalves {
  [[gnu::always_inline]] static FloatLanes Low(const Eight& v) {
    FloatLanes h;
    std::memcpy(&h, &v, sizeof h);
    return h;
  }
  [[gnu::always_inline]] static FloatLanes High(const Eight& v) {
    FloatLanes h;
    std::memcpy(&h, reinterpret_cast<const char*>(&v) + sizeof h, sizeof h);
    return h;
  }
  [[gnu::always_inline]] static Eight Join(FloatLanes low, FloatLanes high) {
    const struct { FloatLanes low, high; } both{low, high};
    Eight v;
    std::memcpy(&v, &both, sizeof v);
    return v;
  }
  [[gnu::always_inline]] static Eight Swapped(const Eight& v) { return Join(High(v), Low(v)); }
  [[gnu::always_inline]] static Eight Lows(const Eight& v) { return Join(Low(v), Low(v)); }
  [[gnu::always_inline]] static Eight Highs(const Eight& v) { return Join(High(v), High(v)); }
  [[gnu::always_inline]] static Eight MiddlePairsSwapped(const Eight& v) {
    const FloatLanes low = Low(v), high = High(v);
    return Join(__builtin_shufflevector(low, high, 0, 1, 4, 5), __builtin_shufflevector(low, high, 2, 3, 6, 7));
  }
};

// A complex factor in the form of the tables (the real parts twice, the imaginary parts negated and as
// they are) times a state (the real parts, then the imaginary parts): re * re - im * im, re * im + im * re.
template <class Moves>
[[gnu::always_inline]] inline Eight Times(const FloatLanes* re, const FloatLanes* im, const Eight& v) {
  return Load(re) * v + Load(im) * Moves::Swapped(v);
}

// Frames [first, first + frames) of a held level's output, both channels, from the offset s at an anchor
// m frames before `first` and the gains per frame after it: the level plus the real part of gain * offset,
// summed over the lanes as (t0 + t1) + (t2 + t3). Two frames to a vector of eight lanes; the sums of four
// frames at once, their pairs side by side (the shape of a horizontal add).
template <std::size_t frames, class Moves>
[[gnu::always_inline]] inline void LevelBlock(const FloatLanes* gRe, const FloatLanes* gIm, const Eight& s, float level,
                                              float* out) {
  static_assert(frames % 4 == 0);
  const Eight dRe = Moves::Lows(s), dIm = Moves::Highs(s);
  for (std::size_t f = 0; f < frames; f += 4) {
    // Frames f, f + 1 and f + 2, f + 3: the lanes t0 .. t3 of each.
    const Eight t0 = Load(gRe + f) * dRe - Load(gIm + f) * dIm;
    const Eight t1 = Load(gRe + f + 2) * dRe - Load(gIm + f + 2) * dIm;
    // t0 + t1 and t2 + t3 of frames f, f + 2, f + 1, f + 3 in turn; then the two added, each frame twice
    // (a + b and b + a are the same), and the frames put in order. Each shuffle keeps to the halves of the
    // vector or moves whole pairs of lanes, and needs no table.
    const Eight pairs = __builtin_shufflevector(t0, t1, 0, 2, 8, 10, 4, 6, 12, 14) +
                        __builtin_shufflevector(t0, t1, 1, 3, 9, 11, 5, 7, 13, 15);
    const Eight sums = pairs + __builtin_shufflevector(pairs, pairs, 1, 0, 3, 2, 5, 4, 7, 6);
    const Eight y = Moves::MiddlePairsSwapped(sums) + level;
    std::memcpy(out + 2 * f, &y, sizeof y);
  }
}

}  // namespace

// One Render's work, its state in locals (few enough to stay in registers) and its parts named: the
// offset carried on from the anchor (After), the test for rest (Settled), the frames between changes
// (Fill) and a change's own frame (Step).
template <class Moves>
struct LevelOutput::Run {
  [[gnu::always_inline]] Run(const LevelOutput& o, std::int64_t first, float* frames)
      : out(o),
        table(o.table_.data()),
        firstFrame(first),
        origin(frames - 2 * first),
        s(__builtin_shufflevector(o.re_, o.im_, 0, 1, 2, 3, 4, 5, 6, 7)),
        restFrom(o.restFrom_),
        anchor(o.anchor_),
        level(o.level_),
        atRest(o.atRest_),
        written(first) {}

  // Frames [at, at + n) from the anchor's state.
  template <std::size_t n>
  [[gnu::always_inline]] void Block(std::int64_t at) const {
    const std::size_t m = static_cast<std::size_t>(at - anchor);
    LevelBlock<n, Moves>(table + kGainRe + m, table + kGainIm + m, s, level, origin + 2 * at);
  }
  // The offset m frames after the anchor, 0 <= m <= kSpan.
  [[gnu::always_inline]] Eight After(std::size_t m) const {
    return Times<Moves>(table + kPowerRe + 2 * m, table + kPowerIm + 2 * m, s);
  }
  // Settled: the offset m frames after the anchor is within a trace of zero.
  [[gnu::always_inline]] bool Settled(std::size_t m) const {
    const Eight d = After(m);
    const FloatLanes dre = __builtin_shufflevector(d, d, 0, 1, 2, 3), dim = __builtin_shufflevector(d, d, 4, 5, 6, 7);
    const FloatLanes weight = out.weight_;
    if (SomeLaneReachesRest(weight, dre, dim)) return false;
    float off = 0;
    for (int k = 0; k < 4; ++k) off += weight[k] * (std::abs(dre[k]) + std::abs(dim[k]));
    return off < kRestTolerance;
  }
  // The frames up to `to` with no change among them, looked at for rest from restFrom on.
  [[gnu::always_inline]] void Fill(std::int64_t to) {
    while (written < to) {
      if (atRest) {
        std::fill(origin + 2 * written, origin + 2 * to, level);
        written = to;
        return;
      }
      while (written - anchor >= static_cast<std::int64_t>(kSpan)) {
        s = After(kSpan);
        anchor += kSpan;
      }
      Block<kBlock>(written);
      const std::int64_t from = written;
      written = std::min(written + static_cast<std::int64_t>(kBlock), anchor + static_cast<std::int64_t>(kSpan));
      const std::int64_t lookTo = std::min(written, to);
      for (std::int64_t t = std::max(from, restFrom); t < lookTo; ++t) {
        if (Settled(static_cast<std::size_t>(t - anchor))) {
          s = Eight{};
          atRest = true;
          written = t + 1;
          break;
        }
      }
      restFrom = std::max(restFrom, lookTo);
    }
  }
  // The change's frame, the new anchor: the offset carried to it (none at rest, and within a frame the
  // anchor is the frame itself), then the change adds its step, held for the time from the change to this
  // frame: e^(pole * tau) / pole of it. Its block: n frames. A change before the frame (`late`: in the
  // frame before the first one rendered) is held from the frame, for one frame at most.
  template <std::size_t n, bool late = false>
  [[gnu::always_inline]] void Step(const Change& c, std::int64_t frame) {
    const Eight carried = After(static_cast<std::size_t>(std::min(frame - anchor, static_cast<std::int64_t>(kSpan))));
    const std::int64_t held = frame * kThirdNsPerFrame - c.at * 3;
    const auto tau = static_cast<std::uint64_t>(late ? std::min(held, kThirdNsPerFrame) : held);
    const std::size_t high = 2 * (tau / kLowSteps);
    const FloatLanes* l = table + kLow + 2 * (tau % kLowSteps);
    const float delta = c.level - level;
    s = carried + delta * Times<Moves>(table + kHighRe + high, table + kHighIm + high, Load(l));
    level = c.level;
    anchor = frame;
    atRest = false;
    restFrom = frame + 1 + static_cast<std::int64_t>(out.unsettledFrames_);
    Block<n>(frame);
    written = frame + static_cast<std::int64_t>(n);
  }
  // The state back into the output, for the next Render.
  [[gnu::always_inline]] void Keep(LevelOutput& o) const {
    o.re_ = __builtin_shufflevector(s, s, 0, 1, 2, 3);
    o.im_ = __builtin_shufflevector(s, s, 4, 5, 6, 7);
    o.level_ = level;
    o.atRest_ = atRest;
    o.restFrom_ = restFrom;
    o.anchor_ = anchor;
  }

  const LevelOutput& out;
  // The tables, in a local: the stores into the frames could overwrite them for all the compiler knows.
  const FloatLanes* const table;
  const std::int64_t firstFrame;
  float* const origin;  // where frame 0 would be: frame f is at origin + 2 * f
  Eight s;              // the state: the real parts, then the imaginary parts
  std::int64_t restFrom, anchor;
  float level;
  bool atRest;
  std::int64_t written;  // the frames before it are in place
};

// (Times are never negative: worked out unsigned, the divisions are multiplications and shifts alone.)
[[gnu::always_inline]] inline std::int64_t LevelOutput::FrameOf(Time at) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(at) * 3 + kThirdNsPerFrame - 1) /
                                   static_cast<std::uint64_t>(kThirdNsPerFrame));
}

template <class Moves>
[[gnu::always_inline]] inline void LevelOutput::RenderIn(std::int64_t firstFrame, std::size_t count, float* mix,
                                                         bool over) {
  const Change* next = changes_.data() + head_;
  const Change* const last = changes_.data() + changes_.size();
  const std::int64_t end = firstFrame + static_cast<std::int64_t>(count);
  if (atRest_ && (next == last || FrameOf(next->at) >= end)) {
    // At rest the output is the level itself.
    if (over) {
      std::fill(mix, mix + 2 * count, level_);
    } else if (level_ != 0) {
      for (std::size_t k = 0; k < 2 * count; ++k) mix[k] += level_;
    }
    return;
  }
  frames_.resize(2 * (count + kBlock));
  Run<Moves> run(*this, firstFrame, frames_.data());
  // A change whose frame is rendered already (at the very time of a frame asked for before) comes in at
  // the first frame.
  for (; next != last && FrameOf(next->at) < firstFrame; ++next) run.template Step<kBlock, true>(*next, firstFrame);
  // The rest, each with the frame of the one after it (changes come in time order: it is not before this
  // one's), which sizes its block.
  std::int64_t frame = next != last ? FrameOf(next->at) : end;
  if (frame < end) {
    if (frame > run.written) run.Fill(frame);
    for (;;) {
      const Change* const after = next + 1;
      if (after == last) {
        run.template Step<kBlock>(*next, frame);
        next = after;
        break;
      }
      const std::int64_t following = FrameOf(after->at);
      if (following - frame <= static_cast<std::int64_t>(kStepBlock)) {
        run.template Step<kStepBlock>(*next, frame);
      } else {
        run.template Step<kBlock>(*next, frame);
        if (following - frame > static_cast<std::int64_t>(kBlock)) [[unlikely]]
          run.Fill(std::min(following, end));
      }
      next = after;
      if (following >= end) break;
      frame = following;
    }
  }
  run.Fill(end);
  if (over) {
    std::memcpy(mix, frames_.data(), 2 * count * sizeof(float));
  } else {
    for (std::size_t k = 0; k < 2 * count; ++k) mix[k] += frames_[k];
  }
  run.Keep(*this);
  head_ = static_cast<std::size_t>(next - changes_.data());
}

void LevelOutput::Render(std::int64_t firstFrame, std::size_t count, float* mix, bool over) {
  if (UseAvx2()) {
    RenderAvx2(firstFrame, count, mix, over);
  } else {
    RenderPortable(firstFrame, count, mix, over);
  }
}

void LevelOutput::RenderPortable(std::int64_t firstFrame, std::size_t count, float* mix, bool over) {
  RenderIn<ByHalves>(firstFrame, count, mix, over);
}

ZUB_AVX2 void LevelOutput::RenderAvx2(std::int64_t firstFrame, std::size_t count, float* mix, bool over) {
  RenderIn<ByShuffles>(firstFrame, count, mix, over);
}
}  // namespace zub
