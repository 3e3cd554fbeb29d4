#include "machine/StreamOutput.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <cstring>
#include <numeric>

#include "machine/Clones.h"
#include "machine/FilterKit.h"

namespace zub {

using namespace filter;

StreamOutput::StreamOutput(const AnalogLowPass& filter, std::int64_t period_ticks)
    : modes_(filter.Modes()), vectors_((modes_.size() + 1) / 2), stride_(2 * vectors_ + 1) {
  assert(vectors_ <= kMaxVectors);
  // Lanes past the last mode keep zero coefficients and stay zero.
  for (std::size_t k = 0; k < 2 * modes_.size(); ++k)
    weight_[k / 4][k % 4] = static_cast<float>(std::abs(modes_[k / 2].gain_re) + std::abs(modes_[k / 2].gain_im));
  period_ = period_ticks;
  AddSegment(segments_, MakeSegment(0, 0, period_ticks));
}

StreamOutput::Segment StreamOutput::MakeSegment(std::int64_t firstSample, std::int64_t start,
                                                std::int64_t period) const {
  Segment s;
  s.firstSample = firstSample;
  s.start = start;
  s.period = period;
  s.phaseStep = std::gcd(period, kStreamTicksPerFrame);
  // Frames lie on multiples of the frame length, hence of phaseStep: their offset from this segment's
  // samples is always congruent to -start.
  s.phaseBase = ((-start) % s.phaseStep + s.phaseStep) % s.phaseStep;
  for (std::size_t k = 0; k < 2 * modes_.size(); ++k) {
    const Complex p = PoleOf(modes_[k / 2]);
    const Complex a = std::exp(p * (static_cast<double>(period) * kSecondsPerStreamTick));
    const Complex b = (a - 1.0) / p;
    s.advanceRe[k / 4][k % 4] = static_cast<float>(a.real());
    s.advanceIm[k / 4][k % 4] = static_cast<float>(a.imag());
    s.driveRe[k / 4][k % 4] = static_cast<float>(b.real());
    s.driveIm[k / 4][k % 4] = static_cast<float>(b.imag());
    s.advance2Re[k / 4][k % 4] = static_cast<float>((a * a).real());
    s.advance2Im[k / 4][k % 4] = static_cast<float>((a * a).imag());
    s.drive2Re[k / 4][k % 4] = static_cast<float>((a * b).real());
    s.drive2Im[k / 4][k % 4] = static_cast<float>((a * b).imag());
  }
  const std::int64_t phases = period / s.phaseStep;
  s.phases.assign(static_cast<std::size_t>(phases) * stride_, Vec{});
  for (std::int64_t n = 0; n < phases; ++n) {
    const double tau = static_cast<double>(s.phaseBase + n * s.phaseStep) * kSecondsPerStreamTick;
    Vec* entry = &s.phases[static_cast<std::size_t>(n) * stride_];
    double level = 0;
    // Both channels' lanes of a mode (2m and 2m + 1) take the same term.
    for (std::size_t m = 0; m < modes_.size(); ++m) {
      const AnalogLowPass::Mode& mode = modes_[m];
      const Complex p = PoleOf(mode);
      const Complex g{mode.gain_re, mode.gain_im};
      const Complex e = g * std::exp(p * tau);
      for (std::size_t k = 2 * m; k < 2 * m + 2; ++k) {
        entry[k / 4][k % 4] = static_cast<float>(e.real());
        entry[vectors_ + k / 4][k % 4] = static_cast<float>(e.imag());
      }
      level += ((e - g) / p).real();
    }
    const float l = static_cast<float>(level);
    entry[2 * vectors_] = Vec{l, l, l, l};
  }
  return s;
}

void StreamOutput::AddSegment(std::deque<Segment>& to, Segment s) {
  if (!to.empty() && to.back().firstSample == s.firstSample) to.pop_back();
  to.push_back(std::move(s));
}

void StreamOutput::SetPeriod(std::int64_t period_ticks) {
  if (period_ == period_ticks) return;
  period_ = period_ticks;
  AddSegment(newSegments_, MakeSegment(produced_, nextPushTick_, period_ticks));
}

void StreamOutput::Push(const float* samples, std::size_t count) {
  std::copy_n(samples, 2 * count, MixSpace(count));
  PushMixed(count);
}

float* StreamOutput::MixSpace(std::size_t count) {
  incoming_.resize(incoming_.size() + 2 * count, 0.0f);
  return incoming_.data() + incoming_.size() - 2 * count;
}

void StreamOutput::PushMixed(std::size_t count) {
  const float* samples = incoming_.data() + incoming_.size() - 2 * count;
  for (std::size_t i = 2 * count; i > 0; --i) {
    if (samples[i - 1] != 0) {
      producedSound_ = produced_ + static_cast<std::int64_t>((i - 1) / 2);
      break;
    }
  }
  produced_ += static_cast<std::int64_t>(count);
  nextPushTick_ += static_cast<std::int64_t>(count) * period_;
}

void StreamOutput::PushSilence(std::size_t count) {
  incoming_.resize(incoming_.size() + 2 * count, 0.0f);
  produced_ += static_cast<std::int64_t>(count);
  nextPushTick_ += static_cast<std::int64_t>(count) * period_;
}

void StreamOutput::Handover() {
  incoming_.swap(handed_.samples);
  handed_.segments.swap(newSegments_);
  handed_.pushed = produced_;
  handed_.lastSound = producedSound_;
}

void StreamOutput::Take() {
  HandOver(samples_, head_, handed_.samples, kRoom);
  for (Segment& s : handed_.segments) AddSegment(segments_, std::move(s));
  handed_.segments.clear();
  pushed_ = handed_.pushed;
  lastSound_ = handed_.lastSound;
}

// Finds the offset and phase of `frame` from the held sample (after a gap in the frames asked for).
void StreamOutput::Locate(std::int64_t frame) {
  const Segment& s = segments_.front();
  offset_ = frame * kStreamTicksPerFrame - heldTick_;
  phase_ = (offset_ - s.phaseBase) / s.phaseStep;
}

void StreamOutput::SkipSilence(std::size_t count) {
  // Frame by frame the held sample moves on while the offset reaches a period and a later sample is
  // there, then the offset grows by a frame: before the last frame's growth it has grown count - 1 times.
  const Segment& s = segments_.front();
  const std::int64_t grown = offset_ + static_cast<std::int64_t>(count - 1) * kStreamTicksPerFrame;
  const std::int64_t reached = grown >= s.period ? grown / s.period : 0;
  const std::int64_t moved = std::min(reached, pushed_ - 1 - held_);
  if (moved > 0) {
    heldTick_ += moved * s.period;
    offset_ -= moved * s.period;
    phase_ -= moved * (s.period / s.phaseStep);
    held_ += moved;
    head_ += static_cast<std::size_t>(2 * moved);
  }
  offset_ += static_cast<std::int64_t>(count) * kStreamTicksPerFrame;
  phase_ += static_cast<std::int64_t>(count) * (kStreamTicksPerFrame / s.phaseStep);
}

namespace {

// A stereo sample as one 64-bit word: it is silence when both halves are 0 or -0 (the bits of all but the
// signs are 0, as a comparison of each with 0 finds), and it goes into every pair of lanes at once.
[[gnu::always_inline]] inline std::uint64_t PairAt(const float* at) {
  std::uint64_t bits;
  std::memcpy(&bits, at, sizeof bits);
  return bits;
}
constexpr std::uint64_t kNoSigns = 0x7FFFFFFF7FFFFFFF;

// The pair at `at` in every two lanes of x.
template <typename V>
[[gnu::always_inline]] inline void PairLanes(const float* at, V& x) {
  const std::uint64_t bits = PairAt(at);
  if constexpr (sizeof(V) == 16) {
    using Pairs = std::uint64_t __attribute__((vector_size(16)));
    const Pairs p = {bits, bits};
    std::memcpy(&x, &p, sizeof x);
  } else {
    using Pairs = std::uint64_t __attribute__((vector_size(32)));
    const Pairs p = {bits, bits, bits, bits};
    std::memcpy(&x, &p, sizeof x);
  }
}

}  // namespace

// One Render's work in n vectors of V, each one or two of the four-lane vectors side by side; every
// operation is lane by lane, and the terms of the output are summed in the order of the four-lane
// vectors. Its state is in locals, few enough to stay in registers, and its parts are named: a sample
// taken into the filter's state (Take), the state let go to zero in a silence (Rest), the next segment
// (NextSegment) and a frame's output (AddFrame).
template <typename V, std::size_t n>
struct StreamOutput::Run {
  static constexpr std::size_t kPer = sizeof(V) / sizeof(Vec), vectors = n * kPer;
  static constexpr std::size_t stride = 2 * vectors + 1;
  using Array = std::array<V, n>;

  [[gnu::always_inline]] explicit Run(StreamOutput& o)
      : out(o),
        ahead(o.ahead_),
        anchorAt(reinterpret_cast<const float*>(&o.anchorPair_)),
        s(&o.segments_.front()),
        phase(o.phase_),
        first(o.samples_.data() + o.head_),
        at(first),
        last(first + 2 * (o.pushed_ - 1 - o.held_)),
        segmentAt(o.segments_.size() > 1 ? first + 2 * (o.segments_[1].firstSample - o.held_) : nullptr),
        segmentFrom(first),
        quiet(o.quiet_) {
    assert(stride == o.stride_);
    for (std::size_t v = 0; v < n; ++v) {
      std::memcpy(&re[v], &o.re_[v * kPer], sizeof(V));
      std::memcpy(&im[v], &o.im_[v * kPer], sizeof(V));
      std::memcpy(&hre[v], &o.heldRe_[v * kPer], sizeof(V));
      std::memcpy(&him[v], &o.heldIm_[v * kPer], sizeof(V));
    }
    Segment();
  }

  // The segment's coefficients in locals, for the stores into the mix could overwrite them for all the
  // compiler knows.
  [[gnu::always_inline]] void Segment() {
    framePhases = kStreamTicksPerFrame / s->phaseStep;
    periodPhases = s->period / s->phaseStep;
    phases = s->phases.data();
    for (std::size_t v = 0; v < n; ++v) {
      std::memcpy(&advanceRe[v], &s->advanceRe[v * kPer], sizeof(V));
      std::memcpy(&advanceIm[v], &s->advanceIm[v * kPer], sizeof(V));
      std::memcpy(&driveRe[v], &s->driveRe[v * kPer], sizeof(V));
      std::memcpy(&driveIm[v], &s->driveIm[v * kPer], sizeof(V));
      std::memcpy(&advance2Re[v], &s->advance2Re[v * kPer], sizeof(V));
      std::memcpy(&advance2Im[v], &s->advance2Im[v * kPer], sizeof(V));
      std::memcpy(&drive2Re[v], &s->drive2Re[v * kPer], sizeof(V));
      std::memcpy(&drive2Im[v], &s->drive2Im[v * kPer], sizeof(V));
    }
  }

  // The sample after the held one, the pair at `pair`, into the state.
  [[gnu::always_inline]] void Take(const float* pair) {
    if (ahead) {
      TakeSecond(pair);
    } else {
      TakeFirst(pair);
      if (at + 2 == segmentAt) [[unlikely]] {
        // Where the sample after it begins a segment it becomes the anchor itself.
        re = hre;
        im = him;
        ahead = false;
      }
    }
    quiet = false;
  }

  // The sample after the anchor, from the anchor: the held sample's state, the anchor kept.
  [[gnu::always_inline]] void TakeFirst(const float* pair) {
    V x;
    PairLanes(pair, x);
    for (std::size_t v = 0; v < n; ++v) {
      const V r = re[v], j = im[v];
      hre[v] = advanceRe[v] * r - advanceIm[v] * j + driveRe[v] * x;
      him[v] = advanceRe[v] * j + advanceIm[v] * r + driveIm[v] * x;
    }
    ahead = true;
    anchorAt = pair;
  }

  // The next anchor, two samples on from the last: the state there does not wait for the one between.
  [[gnu::always_inline]] void TakeSecond(const float* pair) {
    V x, a;
    PairLanes(pair, x);
    PairLanes(anchorAt, a);
    for (std::size_t v = 0; v < n; ++v) {
      const V r = re[v], j = im[v];
      re[v] = advance2Re[v] * r - advance2Im[v] * j + (drive2Re[v] * a + driveRe[v] * x);
      im[v] = advance2Re[v] * j + advance2Im[v] * r + (drive2Im[v] * a + driveIm[v] * x);
    }
    hre = re;
    him = im;
    ahead = false;
  }

  // Silence from here on: once the state has faded below any trace, it is exactly zero.
  [[gnu::always_inline]] void Rest() {
    float largest = 0;
    for (std::size_t v = 0; v < n; ++v)
      for (std::size_t k = 0; k < 4 * kPer; ++k)
        largest = std::max(largest, out.weight_[v * kPer + k / 4][k % 4] * (std::abs(hre[v][k]) + std::abs(him[v][k])));
    if (largest < kRestTolerance) {
      re.fill(V{});
      im.fill(V{});
      hre.fill(V{});
      him.fill(V{});
      ahead = false;
      quiet = true;
    }
  }

  // The held sample begins the next segment: the held tick brought up to date, the phase carried over.
  [[gnu::always_inline]] void NextSegment() {
    out.heldTick_ += (at - segmentFrom) / 2 * s->period;
    segmentFrom = at;
    const std::int64_t offset = s->phaseBase + phase * s->phaseStep;
    out.segments_.pop_front();
    s = &out.segments_.front();
    segmentAt = out.segments_.size() > 1 ? at + 2 * (out.segments_[1].firstSample - s->firstSample) : nullptr;
    phase = (offset - s->phaseBase) / s->phaseStep;
    Segment();
  }

  // Moves the held sample on to the frame's: samples up to it are there (the source renders them
  // first); the last one stays held.
  [[gnu::always_inline]] void ReachFrame() {
    while (phase >= periodPhases && at != last) {
      if (!quiet || (PairAt(at) & kNoSigns) != 0) [[likely]]
        Take(at);
      phase -= periodPhases;
      at += 2;
      if (!quiet && (PairAt(at) & kNoSigns) == 0) [[unlikely]]
        Rest();
      if (at == segmentAt) [[unlikely]]
        NextSegment();
    }
  }

  // The frame's output from the held sample's state, added to the frame's two samples at `to`.
  [[gnu::always_inline]] void AddFrame(float* to) const {
    const std::uint64_t pair = PairAt(at);
    if (quiet && (pair & kNoSigns) == 0) [[unlikely]]
      return;
    AddFrame(to, at, phases + static_cast<std::size_t>(std::min(phase, periodPhases - 1)) * stride);
  }

  // The same from the held sample's pair at `pair` and the phase entry of the frame's offset.
  [[gnu::always_inline]] void AddFrame(float* to, const float* pair, const Vec* entry) const {
    AddFrame(to, HeldLanes(pair), entry);
  }

  // The pair at `pair` in lanes 0 and 1, then 0, 0.
  [[gnu::always_inline]] static Vec HeldLanes(const float* pair) {
    using Pairs = std::uint64_t __attribute__((vector_size(16)));
    const Pairs heldPair = {PairAt(pair), 0};
    Vec x;
    std::memcpy(&x, &heldPair, sizeof x);
    return x;
  }

  // The same from the held sample in lanes `x` (HeldLanes).
  [[gnu::always_inline]] void AddFrame(float* to, const Vec x, const Vec* entry) const {
    using Pairs = std::uint64_t __attribute__((vector_size(16)));
    Vec t = entry[2 * vectors] * x;
    for (std::size_t v = 0; v < n; ++v) {
      V eRe, eIm;
      std::memcpy(&eRe, entry + v * kPer, sizeof(V));
      std::memcpy(&eIm, entry + vectors + v * kPer, sizeof(V));
      const V u = eRe * hre[v] - eIm * him[v];
      if constexpr (kPer == 1) {
        t += u;
      } else {
        t += __builtin_shufflevector(u, u, 0, 1, 2, 3);
        t += __builtin_shufflevector(u, u, 4, 5, 6, 7);
      }
    }
    // Left t[0] + t[2], right t[1] + t[3], added to the frame's two samples (in the first two lanes).
    const Vec sum = t + __builtin_shufflevector(t, t, 2, 3, 2, 3);
    std::uint64_t bits;
    std::memcpy(&bits, to, sizeof bits);
    const Pairs frame = {bits, 0};
    Vec o;
    std::memcpy(&o, &frame, sizeof o);
    o += sum;
    std::memcpy(to, &o, sizeof bits);
  }

  // Where the state is not at rest and the samples are as long as a frame or longer, each frame takes at
  // most the one sample after the held one. Frames go on here, from `to` on, while each sample taken
  // leaves a later one held that is there, is not silence and begins no segment, and while the frames up
  // to the next sample due are all asked for: what ReachFrame and AddFrame would do, with none of their
  // tests. Returns where it stopped: at `end`, or at a frame the one-by-one path must take.
  [[gnu::always_inline]] float* Stretch(float* to, float* const end) {
    if (quiet || periodPhases < framePhases || phase >= periodPhases + framePhases) return to;
    // Samples from the held one's next up to `limit` are there, are not silence and are in its segment.
    const float* limit = last + 2;
    if (segmentAt && segmentAt < limit) limit = segmentAt;
    if (clearUntil <= at) clearUntil = at + 2;
    clearUntil = NextSilence(clearUntil, limit);
    limit = clearUntil;
    // The frame's offset as the byte offset of its phase entry, and where a sample is due.
    constexpr std::int64_t kEntry = static_cast<std::int64_t>(stride * sizeof(Vec));
    std::int64_t e = phase * kEntry;
    const std::int64_t step = framePhases * kEntry, due = periodPhases * kEntry;
    const char* const table = reinterpret_cast<const char*>(phases);
    Vec x = HeldLanes(at);  // the held sample, kept in lanes from one sample taken to the next
    for (; to != end; to += 2) {
      if (e >= due) {
        if (at + 2 >= limit) break;
        if (ahead) {
          TakeSecond(at);
        } else {
          TakeFirst(at);
        }
        e -= due;
        at += 2;
        x = HeldLanes(at);
      }
      AddFrame(to, x, reinterpret_cast<const Vec*>(table + e));
      e += step;
    }
    phase = e / kEntry;
    return to;
  }

  // Where the first sample from `from` on that is silence lies; `limit` if none lies before it.
  [[gnu::always_inline]] static const float* NextSilence(const float* from, const float* limit) {
    // Four samples at a time while none of them is silence.
    using Quad = std::uint64_t __attribute__((vector_size(32)));
    constexpr Quad kQuadNoSigns = {kNoSigns, kNoSigns, kNoSigns, kNoSigns};
    for (; limit - from >= 8; from += 8) {
      Quad q;
      std::memcpy(&q, from, sizeof q);
      const Quad silent = (q & kQuadNoSigns) == Quad{};
      const Quad any = silent | __builtin_shufflevector(silent, silent, 2, 3, 0, 1);
      if ((any[0] | any[1]) != 0) break;
    }
    while (from < limit && (PairAt(from) & kNoSigns) != 0) from += 2;
    return from;
  }

  // The state back into the output, for the next Render.
  [[gnu::always_inline]] void Keep() {
    out.heldTick_ += (at - segmentFrom) / 2 * s->period;
    out.offset_ = s->phaseBase + phase * s->phaseStep;
    out.phase_ = phase;
    out.held_ += (at - first) / 2;
    out.head_ += static_cast<std::size_t>(at - first);
    out.quiet_ = quiet;
    out.ahead_ = ahead;
    const std::uint64_t anchor = PairAt(anchorAt);  // which may be the one kept there
    out.anchorPair_ = anchor;
    for (std::size_t v = 0; v < n; ++v) {
      std::memcpy(&out.re_[v * kPer], &re[v], sizeof(V));
      std::memcpy(&out.im_[v * kPer], &im[v], sizeof(V));
      std::memcpy(&out.heldRe_[v * kPer], &hre[v], sizeof(V));
      std::memcpy(&out.heldIm_[v * kPer], &him[v], sizeof(V));
    }
  }

  StreamOutput& out;
  // The state at the anchor (re, im) and at the held sample (hre, him).
  Array re, im, hre, him;
  bool ahead;
  const float* anchorAt;  // the anchor sample's pair, when ahead (in the samples, or kept)
  const StreamOutput::Segment* s;
  std::int64_t framePhases = 0, periodPhases = 0;
  const Vec* phases = nullptr;
  Array advanceRe, advanceIm, driveRe, driveIm, advance2Re, advance2Im, drive2Re, drive2Im;
  // Within a segment the offset from the held sample is phaseBase + phase * phaseStep, so it reaches the
  // period exactly when the phase reaches the period's phases; the held sample's tick moves on by the
  // period for each sample left behind. The held sample is `at`, the last one handed over `last` (it
  // stays held), the first of the next segment `segmentAt` (none: null).
  std::int64_t phase;
  const float* const first;
  const float* at;
  const float* const last;
  const float* segmentAt;
  const float* segmentFrom;  // where the held sample's tick was last brought up to date
  bool quiet;
  const float* clearUntil = nullptr;  // the samples from the held one's next up to here are not silence
};

template <typename V, std::size_t n>
[[gnu::always_inline]] inline void StreamOutput::RenderLanes(std::size_t count, float* mix) {
  Run<V, n> run(*this);
  for (float *to = mix, *const end = mix + 2 * count; to != end;) {
    run.ReachFrame();
    run.AddFrame(to);
    run.phase += run.framePhases;
    to = run.Stretch(to + 2, end);
  }
  run.Keep();
}

void StreamOutput::Render(std::int64_t firstFrame, std::size_t count, float* mix) {
  if (pushed_ == 0) return;
  if (firstFrame != nextFrame_) Locate(firstFrame);
  if (quiet_ && held_ > lastSound_ && segments_.size() == 1 && count > 0) {
    SkipSilence(count);
    nextFrame_ = firstFrame + static_cast<std::int64_t>(count);
    return;
  }
  if (UseAvx2()) {
    RenderAvx2(firstFrame, count, mix);
  } else {
    RenderPortable(firstFrame, count, mix);
  }
  nextFrame_ = firstFrame + static_cast<std::int64_t>(count);
}

// With the number of vectors fixed the loops unroll and the state stays in registers.
void StreamOutput::RenderPortable(std::int64_t, std::size_t count, float* mix) {
  switch (vectors_) {
    case 1: RenderLanes<Vec, 1>(count, mix); break;
    case 2: RenderLanes<Vec, 2>(count, mix); break;
    case 3: RenderLanes<Vec, 3>(count, mix); break;
    default: RenderLanes<Vec, kMaxVectors>(count, mix); break;
  }
}

// Eight lanes to a vector where the host has them.
ZUB_AVX2 void StreamOutput::RenderAvx2(std::int64_t, std::size_t count, float* mix) {
  switch (vectors_) {
    case 1: RenderLanes<Vec, 1>(count, mix); break;
    case 2: RenderLanes<Wide, 1>(count, mix); break;
    case 3: RenderLanes<Vec, 3>(count, mix); break;
    default: RenderLanes<Wide, kMaxVectors / 2>(count, mix); break;
  }
}
}  // namespace zub
