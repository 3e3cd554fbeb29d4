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
  low_.assign(2 * kLowSteps, FloatLanes{});
  high_.assign(2 * kHighSteps, FloatLanes{});
  gainRe_.assign(kSpan + kBlock, FloatLanes{});
  gainIm_.assign(kSpan + kBlock, FloatLanes{});
  powerRe_.assign(kSpan + 1, FloatLanes{});
  powerIm_.assign(kSpan + 1, FloatLanes{});
  unsettledFrames_ = kBlock;
  // Lanes past the last mode keep zero coefficients and stay zero.
  for (std::size_t k = 0; k < modes.size(); ++k) {
    const Complex p = PoleOf(modes[k]);
    const Complex gain{modes[k].gain_re, modes[k].gain_im};
    for (std::size_t n = 0; n < kSpan + kBlock; ++n) {
      const Complex power = std::exp(p * (static_cast<double>(n) / kAudioRateHz));
      if (n <= kSpan) {
        powerRe_[n][k] = static_cast<float>(power.real());
        powerIm_[n][k] = static_cast<float>(power.imag());
      }
      gainRe_[n][k] = static_cast<float>((gain * power).real());
      gainIm_[n][k] = static_cast<float>((gain * power).imag());
    }
    weight_[k] = static_cast<float>(std::abs(gain));
    for (std::size_t i = 0; i < kLowSteps; ++i) {
      const Complex e = std::exp(p * (static_cast<double>(i) * kSecondsPerThirdNs));
      low_[2 * i][k] = static_cast<float>(e.real());
      low_[2 * i + 1][k] = static_cast<float>(e.imag());
    }
    for (std::size_t i = 0; i < kHighSteps; ++i) {
      const Complex e = std::exp(p * (static_cast<double>(i * kLowSteps) * kSecondsPerThirdNs)) / p;
      high_[2 * i][k] = static_cast<float>(e.real());
      high_[2 * i + 1][k] = static_cast<float>(e.imag());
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

// Frames [first, first + 8) of a held level's output, both channels, from the offset (re, im) at an anchor
// m frames before `first` and the gains per frame after it: the level plus the real part of gain * offset,
// summed over the lanes as (t0 + t1) + (t2 + t3). Two frames to a vector of eight lanes.
[[gnu::always_inline]] inline void LevelBlock(const FloatLanes* gRe, const FloatLanes* gIm, FloatLanes re,
                                              FloatLanes im, float level, float* out) {
  using Eight = float __attribute__((vector_size(32)));
  const Eight dRe = __builtin_shufflevector(re, re, 0, 1, 2, 3, 0, 1, 2, 3);
  const Eight dIm = __builtin_shufflevector(im, im, 0, 1, 2, 3, 0, 1, 2, 3);
  Eight y0, y1, y2, y3;
  Eight* const y[4] = {&y0, &y1, &y2, &y3};
  for (std::size_t k = 0; k < 4; ++k) {
    Eight r, i;
    std::memcpy(&r, gRe + 2 * k, sizeof r);
    std::memcpy(&i, gIm + 2 * k, sizeof i);
    const Eight t = r * dRe - i * dIm;
    const Eight pairs = t + __builtin_shufflevector(t, t, 1, 0, 3, 2, 5, 4, 7, 6);
    *y[k] = pairs + __builtin_shufflevector(pairs, pairs, 2, 3, 0, 1, 6, 7, 4, 5);
  }
  const Eight a = __builtin_shufflevector(y0, y1, 0, 1, 4, 5, 8, 9, 12, 13) + level;
  const Eight b = __builtin_shufflevector(y2, y3, 0, 1, 4, 5, 8, 9, 12, 13) + level;
  std::memcpy(out, &a, sizeof a);
  std::memcpy(out + 8, &b, sizeof b);
}

}  // namespace

// One Render's work, its state in locals (few enough to stay in registers) and its parts named: the
// offset carried on from the anchor (After), the test for rest (Settled), the frames between changes
// (Fill) and a change's own frame (Step).
struct LevelOutput::Run {
  [[gnu::always_inline]] Run(const LevelOutput& o, std::int64_t first)
      : out(o),
        gainRe(o.gainRe_.data()),
        gainIm(o.gainIm_.data()),
        powerRe(o.powerRe_.data()),
        powerIm(o.powerIm_.data()),
        high(o.high_.data()),
        low(o.low_.data()),
        weight(o.weight_),
        firstFrame(first),
        re(o.re_),
        im(o.im_),
        restFrom(o.restFrom_),
        anchor(o.anchor_),
        level(o.level_),
        atRest(o.atRest_),
        written(first) {}

  // Frames [at, at + kBlock) from the anchor's state.
  [[gnu::always_inline]] void Block(std::int64_t at) {
    const std::size_t m = static_cast<std::size_t>(at - anchor);
    LevelBlock(gainRe + m, gainIm + m, re, im, level, frames + 2 * (at - firstFrame));
  }
  // The offset m frames after the anchor, 0 <= m <= kSpan.
  [[gnu::always_inline]] void After(std::size_t m, FloatLanes& toRe, FloatLanes& toIm) const {
    const FloatLanes pRe = powerRe[m], pIm = powerIm[m], r = re, j = im;
    toRe = pRe * r - pIm * j;
    toIm = pRe * j + pIm * r;
  }
  // Settled: the offset m frames after the anchor is within a trace of zero.
  [[gnu::always_inline]] bool Settled(std::size_t m) const {
    FloatLanes dre, dim;
    After(m, dre, dim);
    if (SomeLaneReachesRest(weight, dre, dim)) return false;
    float off = 0;
    for (int k = 0; k < 4; ++k) off += weight[k] * (std::abs(dre[k]) + std::abs(dim[k]));
    return off < kRestTolerance;
  }
  // The frames up to `to` with no change among them, looked at for rest from restFrom on.
  [[gnu::always_inline]] void Fill(std::int64_t to) {
    while (written < to) {
      if (atRest) {
        std::fill(frames + 2 * (written - firstFrame), frames + 2 * (to - firstFrame), level);
        written = to;
        return;
      }
      while (written - anchor >= static_cast<std::int64_t>(kSpan)) {
        After(kSpan, re, im);
        anchor += kSpan;
      }
      Block(written);
      const std::int64_t from = written;
      written = std::min(written + static_cast<std::int64_t>(kBlock), anchor + static_cast<std::int64_t>(kSpan));
      const std::int64_t lookTo = std::min(written, to);
      for (std::int64_t t = std::max(from, restFrom); t < lookTo; ++t) {
        if (Settled(static_cast<std::size_t>(t - anchor))) {
          re = FloatLanes{};
          im = FloatLanes{};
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
  // frame: e^(pole * tau) / pole of it.
  [[gnu::always_inline]] void Step(const Change& c, std::int64_t frame) {
    After(static_cast<std::size_t>(std::min(frame - anchor, static_cast<std::int64_t>(kSpan))), re, im);
    const auto tau = static_cast<std::uint64_t>(std::min(frame * kThirdNsPerFrame - c.at * 3, kThirdNsPerFrame));
    const FloatLanes* h = high + 2 * (tau / kLowSteps);
    const FloatLanes* l = low + 2 * (tau % kLowSteps);
    const float delta = c.level - level;
    re += delta * (h[0] * l[0] - h[1] * l[1]);
    im += delta * (h[0] * l[1] + h[1] * l[0]);
    level = c.level;
    anchor = frame;
    atRest = false;
    restFrom = frame + 1 + static_cast<std::int64_t>(out.unsettledFrames_);
    Block(frame);
    written = frame + static_cast<std::int64_t>(kBlock);
  }
  // The state back into the output, for the next Render.
  [[gnu::always_inline]] void Keep(LevelOutput& o) const {
    o.re_ = re;
    o.im_ = im;
    o.level_ = level;
    o.atRest_ = atRest;
    o.restFrom_ = restFrom;
    o.anchor_ = anchor;
  }

  const LevelOutput& out;
  // The tables, in locals: the stores into the frames could overwrite them for all the compiler knows.
  const FloatLanes *const gainRe, *const gainIm, *const powerRe, *const powerIm, *const high, *const low;
  const FloatLanes weight;
  const std::int64_t firstFrame;
  float* frames = nullptr;
  FloatLanes re, im;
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

[[gnu::always_inline]] inline void LevelOutput::RenderIn(std::int64_t firstFrame, std::size_t count, float* mix) {
  const Change* next = changes_.data() + head_;
  const Change* const last = changes_.data() + changes_.size();
  const std::int64_t end = firstFrame + static_cast<std::int64_t>(count);
  if (atRest_ && (next == last || FrameOf(next->at) >= end)) {
    // At rest the output is the level itself.
    if (level_ != 0) {
      for (std::size_t k = 0; k < 2 * count; ++k) mix[k] += level_;
    }
    return;
  }
  Run run(*this, firstFrame);
  frames_.resize(2 * (count + kBlock));
  run.frames = frames_.data();
  for (; next != last; ++next) {
    const std::int64_t frame = std::max(FrameOf(next->at), firstFrame);
    if (frame >= end) break;
    if (frame > run.written) [[unlikely]]
      run.Fill(frame);
    run.Step(*next, frame);
  }
  run.Fill(end);
  for (std::size_t k = 0; k < 2 * count; ++k) mix[k] += run.frames[k];
  run.Keep(*this);
  head_ = static_cast<std::size_t>(next - changes_.data());
}

void LevelOutput::Render(std::int64_t firstFrame, std::size_t count, float* mix) {
  if (UseAvx2()) {
    RenderAvx2(firstFrame, count, mix);
  } else {
    RenderPortable(firstFrame, count, mix);
  }
}

void LevelOutput::RenderPortable(std::int64_t firstFrame, std::size_t count, float* mix) {
  RenderIn(firstFrame, count, mix);
}

ZUB_AVX2 void LevelOutput::RenderAvx2(std::int64_t firstFrame, std::size_t count, float* mix) {
  RenderIn(firstFrame, count, mix);
}
}  // namespace zub
