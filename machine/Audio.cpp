#include "machine/Audio.h"

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sched.h>
#endif

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <numeric>
#include <string>

#include "machine/Clones.h"

namespace zub {

namespace {

using Complex = std::complex<double>;

Complex PoleOf(const AnalogLowPass::Mode& m) { return {m.pole_re, m.pole_im}; }

// Thirds of a nanosecond: the finest unit in which both the nanosecond timeline and the output frames
// fall on whole numbers (a frame is 62 500 of them).
constexpr std::int64_t kThirdNsPerFrame = 3 * kNsPerSecond / kAudioRateHz;
constexpr double kSecondsPerThirdNs = 1.0 / (3.0 * static_cast<double>(kNsPerSecond));
constexpr double kSecondsPerStreamTick = 1.0 / static_cast<double>(kStreamTicksPerSecond);
static_assert(kThirdNsPerFrame * kAudioRateHz == 3 * kNsPerSecond);
static_assert(kStreamTicksPerFrame * kAudioRateHz == kStreamTicksPerSecond);

// The mix as 16-bit samples: clamped as std::clamp does, and rounded to the nearest whole number (halves
// to even) by adding and taking away 1.5 * 2^23. `lanes` at a time, with the same arithmetic in every lane.
template <int lanes>
struct SampleLanes;
template <>
struct SampleLanes<4> {
  using Floats = float __attribute__((vector_size(16)));
  using Ints = std::int32_t __attribute__((vector_size(16)));
  using Shorts = std::int16_t __attribute__((vector_size(8)));
};
template <>
struct SampleLanes<8> {
  using Floats = float __attribute__((vector_size(32)));
  using Ints = std::int32_t __attribute__((vector_size(32)));
  using Shorts = std::int16_t __attribute__((vector_size(16)));
};

template <int lanes>
[[gnu::always_inline]] inline void ToSamplesIn(const float* in, std::size_t n, std::int16_t* out) {
  using Floats = typename SampleLanes<lanes>::Floats;
  using Ints = typename SampleLanes<lanes>::Ints;
  using Shorts = typename SampleLanes<lanes>::Shorts;
  constexpr std::size_t kLanes = lanes;
  const Floats lo = Floats{} - 32768.0f, hi = Floats{} + 32767.0f, round = Floats{} + 12582912.0f;
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    Floats v;
    std::memcpy(&v, in + i, sizeof v);
    const Ints below = v < lo, above = hi < v;
    v = reinterpret_cast<Floats>((below & reinterpret_cast<Ints>(lo)) | (~below & reinterpret_cast<Ints>(v)));
    v = reinterpret_cast<Floats>((above & reinterpret_cast<Ints>(hi)) | (~above & reinterpret_cast<Ints>(v)));
    const Shorts whole = __builtin_convertvector(__builtin_convertvector((v + round) - round, Ints), Shorts);
    std::memcpy(out + i, &whole, sizeof whole);
  }
  for (; i < n; ++i) {
    const float v = (std::clamp(in[i], -32768.0f, 32767.0f) + 12582912.0f) - 12582912.0f;
    out[i] = static_cast<std::int16_t>(v);
  }
}

void ToSamplesPortable(const float* in, std::size_t n, std::int16_t* out) { ToSamplesIn<4>(in, n, out); }
ZUB_AVX2 void ToSamplesAvx2(const float* in, std::size_t n, std::int16_t* out) { ToSamplesIn<8>(in, n, out); }

void ToSamples(const float* in, std::size_t n, std::int16_t* out) {
  if (UseAvx2()) {
    ToSamplesAvx2(in, n, out);
  } else {
    ToSamplesPortable(in, n, out);
  }
}

// Below this a filter's output has no audible trace left: far under one 16-bit step.
constexpr double kRestTolerance = 1e-4;

// Whether some lane of a*(|b|+|c|), each lane worked out as a float as the scalar sum of the terms works
// it out, reaches the tolerance: then that sum of non-negative terms does too, and the state is not at
// rest. (Only a state near rest is summed term by term.)
using IntLanes = std::int32_t __attribute__((vector_size(16)));
inline bool SomeLaneReachesRest(FloatLanes a, FloatLanes b, FloatLanes c) {
  const IntLanes noSign = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
  const FloatLanes term = a * (reinterpret_cast<FloatLanes>(reinterpret_cast<IntLanes>(b) & noSign) +
                               reinterpret_cast<FloatLanes>(reinterpret_cast<IntLanes>(c) & noSign));
  // The least float not below the tolerance.
  static const float threshold = [] {
    float f = static_cast<float>(kRestTolerance);
    return static_cast<double>(f) < kRestTolerance ? std::nextafter(f, 1.0f) : f;
  }();
  const IntLanes reached = term >= FloatLanes{threshold, threshold, threshold, threshold};
#if defined(__SSE__)
  return __builtin_ia32_movmskps(reinterpret_cast<FloatLanes>(reached)) != 0;
#else
  return (reached[0] | reached[1] | reached[2] | reached[3]) != 0;
#endif
}

// The rendering side's list, not rendered from `head` on, takes what the pushing side put after the
// `room` places it keeps in front: what is left on the rendering side (a few items after the last frame
// asked for) goes into that room and the two lists change hands, so nothing else is copied. The pushing
// side's list is left as room alone.
template <class T>
void HandOver(std::vector<T>& rendered, std::size_t& head, std::vector<T>& incoming, std::size_t room) {
  const std::size_t left = rendered.size() - head;
  if (left > room) {
    rendered.erase(rendered.begin(), rendered.begin() + static_cast<std::ptrdiff_t>(head));
    rendered.insert(rendered.end(), incoming.begin() + static_cast<std::ptrdiff_t>(room), incoming.end());
    head = 0;
  } else {
    std::copy(rendered.begin() + static_cast<std::ptrdiff_t>(head), rendered.end(),
              incoming.begin() + static_cast<std::ptrdiff_t>(room - left));
    rendered.swap(incoming);
    head = room - left;
  }
  incoming.resize(room);
}

}  // namespace

// --- mixer ---

void AudioMixer::RenderUntil(Time now) {
  const std::int64_t target = TicksAt(now, kAudioRateHz);
  if (target <= asked_) return;
  asked_ = target;
  // A worker takes whole batches: one per retrace would cost more in waking it than it saves.
  if (!worker_ || asked_ - dispatched_ >= kBatchFrames) Dispatch();
}

void AudioMixer::Dispatch() {
  if (asked_ <= dispatched_) return;
  const std::int64_t first = dispatched_;
  const std::size_t count = static_cast<std::size_t>(asked_ - first);
  if (!worker_) {
    for (SoundSource* s : sources_) {
      s->Prepare(first, count);
      s->Take();
    }
    Mix(first, count, mix_, pending_);
    dispatched_ = asked_;
    return;
  }
  Worker& w = *worker_;
  // The sources hold one batch handed over and not taken: the worker must have taken the last one (and so
  // rendered the one before it, whose place the new batch takes).
  const std::uint32_t k = w.handed.load(std::memory_order_relaxed);
  WaitUntil(w.taken, k);
  Collect(false);
  for (SoundSource* s : sources_) s->Prepare(first, count);
  dispatched_ = asked_;
  Batch& b = w.batches[k % 2];
  b.first = first;
  b.count = count;
  w.handed.store(k + 1, std::memory_order_release);
  w.handed.notify_one();
}

void AudioMixer::Mix(std::int64_t first, std::size_t count, std::vector<float>& mix, std::vector<std::int16_t>& out) {
  const std::size_t base = out.size();
  out.resize(base + count * 2);
  // A piece at a time, so that the mix stays in the nearest cache between the sources and the conversion.
  for (std::size_t done = 0; done < count; done += kMixFrames) {
    const std::size_t n = std::min(kMixFrames, count - done);
    mix.assign(n * 2, 0.0f);
    for (SoundSource* s : sources_) s->Render(first + static_cast<std::int64_t>(done), n, mix.data());
    ToSamples(mix.data(), n * 2, out.data() + base + done * 2);
  }
}

namespace {

// Whether a core is idle now for the worker to run on: the cores this process may use (its affinity
// mask: taskset, a container's cpuset) against the threads running on the host this moment, this one
// among them. Where every core is busy (renders side by side, one core) a worker makes no sound sooner
// and costs the handing over of every batch.
bool IdleCore() {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  const int usable = CPU_COUNT(&set);
  std::ifstream stat("/proc/stat");
  for (std::string key; stat >> key;) {
    if (key == "procs_running") {
      int running = 0;
      return stat >> running && running < usable;
    }
    stat.ignore(1 << 20, '\n');
  }
  return usable >= 2;
#else
  return std::thread::hardware_concurrency() >= 2;
#endif
}

}  // namespace

bool AudioMixer::WorkerPays() {
  if (const char* force = std::getenv("ZUB_AUDIO_WORKER")) return force[0] == '1';
  return IdleCore();
}

void AudioMixer::StartWorker(bool always) {
  if (worker_ || !(always || WorkerPays())) return;
  Dispatch();  // what was asked before is rendered here, in order
  worker_ = std::make_unique<Worker>();
  worker_->thread = std::thread([this] { Work(); });
}

void AudioMixer::WaitUntil(const std::atomic<std::uint32_t>& count, std::uint32_t until) {
  // The count only grows: wait while it is short (a futex where the host has one, so the wait costs
  // nothing until the other side's notify).
  for (std::uint32_t seen = count.load(std::memory_order_acquire); seen != until && seen != kQuit;
       seen = count.load(std::memory_order_acquire))
    count.wait(seen, std::memory_order_acquire);
}

void AudioMixer::Work() {
  Worker& w = *worker_;
  for (std::uint32_t k = 0;; ++k) {
    WaitUntil(w.handed, k + 1);
    if (w.handed.load(std::memory_order_acquire) == kQuit) return;
    for (SoundSource* s : sources_) s->Take();
    w.taken.store(k + 1, std::memory_order_release);
    w.taken.notify_one();
    Batch& b = w.batches[k % 2];
    Mix(b.first, b.count, w.mix, b.out);
    w.rendered.store(k + 1, std::memory_order_release);
    w.rendered.notify_one();
  }
}

void AudioMixer::Collect(bool all) {
  Worker& w = *worker_;
  if (all) WaitUntil(w.rendered, w.handed.load(std::memory_order_relaxed));
  for (const std::uint32_t rendered = w.rendered.load(std::memory_order_acquire); w.collected != rendered;
       ++w.collected) {
    std::vector<std::int16_t>& out = w.batches[w.collected % 2].out;
    if (pending_.empty()) {
      pending_.swap(out);
    } else {
      pending_.insert(pending_.end(), out.begin(), out.end());
    }
    out.clear();
  }
}

void AudioMixer::Finish() {
  Dispatch();
  if (worker_) Collect(true);
}

void AudioMixer::StopWorker() {
  if (!worker_) return;
  Finish();
  worker_->handed.store(kQuit, std::memory_order_release);
  worker_->handed.notify_one();
  worker_->thread.join();
  worker_.reset();
}

void AudioMixer::Drain(std::vector<std::int16_t>& out) {
  if (out.empty()) {
    out.swap(pending_);  // the buffers change hands, and both keep their room
  } else {
    out.insert(out.end(), pending_.begin(), pending_.end());
  }
  pending_.clear();
}

// --- filter ---

AnalogLowPass::AnalogLowPass(std::vector<Section> sections) {
  std::vector<Complex> poles;
  for (const Section& s : sections) {
    const double w = 2.0 * std::numbers::pi * s.cutoffHz;
    if (s.q == 0) {
      poles.push_back(-w);
    } else {
      assert(s.q > 0.5);
      const double re = -w / (2.0 * s.q);
      const double im = w * std::sqrt(1.0 - 1.0 / (4.0 * s.q * s.q));
      poles.push_back({re, im});
      poles.push_back({re, -im});
    }
  }
  // H(s) = K / prod(s - p) with K = prod(-p), so H(0) = 1; residue of pole i: K / prod over j != i (p_i - p_j).
  Complex k = 1.0;
  for (Complex p : poles) k *= -p;
  for (std::size_t i = 0; i < poles.size(); ++i) {
    if (poles[i].imag() < 0) continue;  // folded into its conjugate
    Complex r = k;
    for (std::size_t j = 0; j < poles.size(); ++j)
      if (j != i) r /= poles[i] - poles[j];
    if (poles[i].imag() > 0) r *= 2.0;
    modes_.push_back({poles[i].real(), poles[i].imag(), r.real(), poles[i].imag() > 0 ? r.imag() : 0.0});
  }
}

std::vector<AnalogLowPass::Section> AntiAliasSections() {
  // Sixth-order Butterworth: Q = 1 / (2 cos(k pi / 12)) for k = 1, 3, 5.
  constexpr double kCutoffHz = 18'000;
  return {{kCutoffHz, 0.517638090205041}, {kCutoffHz, 0.707106781186548}, {kCutoffHz, 1.931851652578137}};
}

// --- held level ---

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

[[gnu::always_inline]] inline void LevelOutput::RenderIn(std::int64_t firstFrame, std::size_t count, float* mix) {
  const Change* next = changes_.data() + head_;
  const Change* const last = changes_.data() + changes_.size();
  const std::int64_t end = firstFrame + static_cast<std::int64_t>(count);
  // (Times are never negative: worked out unsigned, the divisions are multiplications and shifts alone.)
  auto frameOf = [](const Change* c) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(c->at) * 3 + kThirdNsPerFrame - 1) /
                                     static_cast<std::uint64_t>(kThirdNsPerFrame));
  };
  float level = level_;
  bool atRest = atRest_;
  if (atRest && (next == last || frameOf(next) >= end)) {
    // At rest the output is the level itself.
    if (level != 0) {
      for (std::size_t k = 0; k < 2 * count; ++k) mix[k] += level;
    }
    return;
  }
  FloatLanes re = re_, im = im_;
  std::int64_t restFrom = restFrom_, anchor = anchor_;
  const FloatLanes* const gainRe = gainRe_.data();
  const FloatLanes* const gainIm = gainIm_.data();
  const FloatLanes* const powerRe = powerRe_.data();
  const FloatLanes* const powerIm = powerIm_.data();
  const FloatLanes* const high = high_.data();
  const FloatLanes* const low = low_.data();
  const FloatLanes weight = weight_;
  frames_.resize(2 * (count + kBlock));
  float* const frames = frames_.data();
  // The frames before `written` are in place.
  std::int64_t written = firstFrame;
  auto block = [&](std::int64_t at) {
    const std::size_t m = static_cast<std::size_t>(at - anchor);
    LevelBlock(gainRe + m, gainIm + m, re, im, level, frames + 2 * (at - firstFrame));
  };
  // The offset m frames after the anchor, 0 <= m <= kSpan.
  auto after = [&](std::size_t m, FloatLanes& toRe, FloatLanes& toIm) {
    const FloatLanes pRe = powerRe[m], pIm = powerIm[m], r = re, j = im;
    toRe = pRe * r - pIm * j;
    toIm = pRe * j + pIm * r;
  };
  // Settled: the offset m frames after the anchor is within a trace of zero.
  auto settled = [&](std::size_t m) {
    FloatLanes dre, dim;
    after(m, dre, dim);
    if (SomeLaneReachesRest(weight, dre, dim)) return false;
    float off = 0;
    for (int k = 0; k < 4; ++k) off += weight[k] * (std::abs(dre[k]) + std::abs(dim[k]));
    return off < kRestTolerance;
  };
  // The frames up to `to` with no change among them, looked at for rest from restFrom on.
  auto fill = [&](std::int64_t to) {
    while (written < to) {
      if (atRest) {
        std::fill(frames + 2 * (written - firstFrame), frames + 2 * (to - firstFrame), level);
        written = to;
        return;
      }
      while (written - anchor >= static_cast<std::int64_t>(kSpan)) {
        after(kSpan, re, im);
        anchor += kSpan;
      }
      block(written);
      const std::int64_t from = written;
      written = std::min(written + static_cast<std::int64_t>(kBlock), anchor + static_cast<std::int64_t>(kSpan));
      const std::int64_t lookTo = std::min(written, to);
      for (std::int64_t t = std::max(from, restFrom); t < lookTo; ++t) {
        if (settled(static_cast<std::size_t>(t - anchor))) {
          re = FloatLanes{};
          im = FloatLanes{};
          atRest = true;
          written = t + 1;
          break;
        }
      }
      restFrom = std::max(restFrom, lookTo);
    }
  };
  for (; next != last; ++next) {
    const std::int64_t frame = std::max(frameOf(next), firstFrame);
    if (frame >= end) break;
    if (frame > written) [[unlikely]]
      fill(frame);
    // The change's frame, the new anchor: the offset carried to it (none at rest, and within a frame
    // the anchor is the frame itself), then the change adds its step, held for the time from the change
    // to this frame: e^(pole * tau) / pole of it.
    after(static_cast<std::size_t>(std::min(frame - anchor, static_cast<std::int64_t>(kSpan))), re, im);
    const auto tau = static_cast<std::uint64_t>(std::min(frame * kThirdNsPerFrame - next->at * 3, kThirdNsPerFrame));
    const FloatLanes* h = high + 2 * (tau / kLowSteps);
    const FloatLanes* l = low + 2 * (tau % kLowSteps);
    const float delta = next->level - level;
    re += delta * (h[0] * l[0] - h[1] * l[1]);
    im += delta * (h[0] * l[1] + h[1] * l[0]);
    level = next->level;
    anchor = frame;
    atRest = false;
    restFrom = frame + 1 + static_cast<std::int64_t>(unsettledFrames_);
    block(frame);
    written = frame + static_cast<std::int64_t>(kBlock);
  }
  fill(end);
  for (std::size_t k = 0; k < 2 * count; ++k) mix[k] += frames[k];
  re_ = re;
  im_ = im;
  level_ = level;
  atRest_ = atRest;
  restFrom_ = restFrom;
  anchor_ = anchor;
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

// --- held stream ---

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
    for (std::size_t k = 0; k < 2 * modes_.size(); ++k) {
      const AnalogLowPass::Mode& mode = modes_[k / 2];
      const Complex p = PoleOf(mode);
      const Complex g{mode.gain_re, mode.gain_im};
      const Complex e = g * std::exp(p * tau);
      entry[k / 4][k % 4] = static_cast<float>(e.real());
      entry[vectors_ + k / 4][k % 4] = static_cast<float>(e.imag());
      if (k % 2 == 0) level += ((e - g) / p).real();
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
  incoming_.insert(incoming_.end(), samples, samples + 2 * count);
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

template <typename V, std::size_t n>
[[gnu::always_inline]] inline void StreamOutput::RenderLanes(std::size_t count, float* mix) {
  // The lanes in n vectors of V, each one or two of the four-lane vectors side by side; every operation is
  // lane by lane, and the terms of the output are summed in the order of the four-lane vectors.
  constexpr std::size_t kPer = sizeof(V) / sizeof(Vec), vectors = n * kPer;
  // The state at the anchor (re, im) and at the held sample (hre, him).
  std::array<V, n> re, im, hre, him;
  for (std::size_t v = 0; v < n; ++v) {
    std::memcpy(&re[v], &re_[v * kPer], sizeof(V));
    std::memcpy(&im[v], &im_[v * kPer], sizeof(V));
    std::memcpy(&hre[v], &heldRe_[v * kPer], sizeof(V));
    std::memcpy(&him[v], &heldIm_[v * kPer], sizeof(V));
  }
  bool ahead = ahead_;
  std::uint64_t anchorPair = anchorPair_;
  const Segment* s = &segments_.front();
  std::int64_t framePhases = kStreamTicksPerFrame / s->phaseStep;
  std::int64_t periodPhases = s->period / s->phaseStep;
  // The segment's coefficients in locals, for the stores into the mix could overwrite them for all the
  // compiler knows.
  constexpr std::size_t stride = 2 * vectors + 1;
  assert(stride == stride_);
  const Vec* phases = s->phases.data();
  std::array<V, n> advanceRe, advanceIm, driveRe, driveIm, advance2Re, advance2Im, drive2Re, drive2Im;
  auto coefficients = [&] {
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
  };
  coefficients();
  // A stereo sample as one 64-bit word: it is silence when both halves are 0 or -0 (the bits of all but
  // the signs are 0, as a comparison of each with 0 finds), and it goes into every pair of lanes at once.
  auto pairAt = [](const float* at) {
    std::uint64_t bits;
    std::memcpy(&bits, at, sizeof bits);
    return bits;
  };
  constexpr std::uint64_t kNoSigns = 0x7FFFFFFF7FFFFFFF;
  // The bookkeeping in locals, few enough to stay in registers. Within a segment the offset from the held
  // sample is phaseBase + phase * phaseStep, so it reaches the period exactly when the phase reaches the
  // period's phases; the held sample's tick moves on by the period for each sample left behind. The held
  // sample is `at`, the last one handed over `last` (it stays held), the first of the next segment
  // `segmentAt` (none: null).
  std::int64_t phase = phase_;
  const float* const first = samples_.data() + head_;
  const float* at = first;
  const float* const last = first + 2 * (pushed_ - 1 - held_);
  const float* segmentAt = segments_.size() > 1 ? first + 2 * (segments_[1].firstSample - held_) : nullptr;
  const float* segmentFrom = first;  // where the held sample's tick was last brought up to date
  bool quiet = quiet_;
  float* out = mix;
  float* const end = mix + 2 * count;
  for (; out != end; out += 2) {
    // Samples up to this frame are there (the source renders them first); the last one stays held.
    while (phase >= periodPhases && at != last) {
      const std::uint64_t pair = pairAt(at);
      if (!quiet || (pair & kNoSigns) != 0) [[likely]] {
        auto lanes = [](std::uint64_t bits, V& x) {
          if constexpr (kPer == 1) {
            using Pairs = std::uint64_t __attribute__((vector_size(16)));
            const Pairs p = {bits, bits};
            std::memcpy(&x, &p, sizeof x);
          } else {
            using Pairs = std::uint64_t __attribute__((vector_size(32)));
            const Pairs p = {bits, bits, bits, bits};
            std::memcpy(&x, &p, sizeof x);
          }
        };
        V x;
        lanes(pair, x);
        if (ahead) {
          // The next anchor, two samples on from the last: the state there does not wait for the one
          // between.
          V a;
          lanes(anchorPair, a);
          for (std::size_t v = 0; v < n; ++v) {
            const V r = re[v], j = im[v];
            re[v] = advance2Re[v] * r - advance2Im[v] * j + (drive2Re[v] * a + driveRe[v] * x);
            im[v] = advance2Re[v] * j + advance2Im[v] * r + (drive2Im[v] * a + driveIm[v] * x);
          }
          hre = re;
          him = im;
          ahead = false;
        } else {
          // The sample after the anchor, from the anchor; where it begins a segment it becomes the
          // anchor itself.
          for (std::size_t v = 0; v < n; ++v) {
            const V r = re[v], j = im[v];
            hre[v] = advanceRe[v] * r - advanceIm[v] * j + driveRe[v] * x;
            him[v] = advanceRe[v] * j + advanceIm[v] * r + driveIm[v] * x;
          }
          if (at + 2 == segmentAt) [[unlikely]] {
            re = hre;
            im = him;
          } else {
            ahead = true;
            anchorPair = pair;
          }
        }
        quiet = false;
      }
      phase -= periodPhases;
      at += 2;
      if (!quiet && (pairAt(at) & kNoSigns) == 0) [[unlikely]] {
        // Silence from here on: once the state has faded below any trace, it is exactly zero.
        float largest = 0;
        for (std::size_t v = 0; v < n; ++v)
          for (std::size_t k = 0; k < 4 * kPer; ++k)
            largest = std::max(largest, weight_[v * kPer + k / 4][k % 4] * (std::abs(hre[v][k]) + std::abs(him[v][k])));
        if (largest < kRestTolerance) {
          re.fill(V{});
          im.fill(V{});
          hre.fill(V{});
          him.fill(V{});
          ahead = false;
          quiet = true;
        }
      }
      if (at == segmentAt) [[unlikely]] {
        heldTick_ += (at - segmentFrom) / 2 * s->period;
        segmentFrom = at;
        const std::int64_t offset = s->phaseBase + phase * s->phaseStep;
        segments_.pop_front();
        s = &segments_.front();
        segmentAt = segments_.size() > 1 ? at + 2 * (segments_[1].firstSample - s->firstSample) : nullptr;
        framePhases = kStreamTicksPerFrame / s->phaseStep;
        periodPhases = s->period / s->phaseStep;
        phase = (offset - s->phaseBase) / s->phaseStep;
        phases = s->phases.data();
        coefficients();
      }
    }
    const std::uint64_t pair = pairAt(at);
    if (!quiet || (pair & kNoSigns) != 0) [[likely]] {
      const Vec* entry = phases + static_cast<std::size_t>(std::min(phase, periodPhases - 1)) * stride;
      using Pairs = std::uint64_t __attribute__((vector_size(16)));
      const Pairs heldPair = {pair, 0};  // the sample in lanes 0 and 1, then 0, 0
      Vec x;
      std::memcpy(&x, &heldPair, sizeof x);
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
      std::memcpy(&bits, out, sizeof bits);
      const Pairs frame = {bits, 0};
      Vec o;
      std::memcpy(&o, &frame, sizeof o);
      o += sum;
      std::memcpy(out, &o, sizeof bits);
    }
    phase += framePhases;
  }
  heldTick_ += (at - segmentFrom) / 2 * s->period;
  offset_ = s->phaseBase + phase * s->phaseStep;
  phase_ = phase;
  held_ += (at - first) / 2;
  head_ += static_cast<std::size_t>(at - first);
  quiet_ = quiet;
  ahead_ = ahead;
  anchorPair_ = anchorPair;
  for (std::size_t v = 0; v < n; ++v) {
    std::memcpy(&re_[v * kPer], &re[v], sizeof(V));
    std::memcpy(&im_[v * kPer], &im[v], sizeof(V));
    std::memcpy(&heldRe_[v * kPer], &hre[v], sizeof(V));
    std::memcpy(&heldIm_[v * kPer], &him[v], sizeof(V));
  }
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
