// The mixer and its worker thread: the sources' output summed, clamped and rounded to 16-bit samples.
#include "machine/Audio.h"

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sched.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "machine/Clones.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zub {

namespace {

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

#if defined(__x86_64__)
// The same arithmetic sixteen samples at a time: max(lo, v) and min(hi, v) are v < lo ? lo : v and
// hi < v ? hi : v (a NaN passes, as above), and the low halves of the whole numbers are packed two
// vectors at once (masked to 16 bits first, so that the pack's saturation never acts: a truncation).
ZUB_AVX2 void ToSamplesAvx2(const float* in, std::size_t n, std::int16_t* out) {
  const __m256 lo = _mm256_set1_ps(-32768.0f), hi = _mm256_set1_ps(32767.0f), round = _mm256_set1_ps(12582912.0f);
  const __m256i low16 = _mm256_set1_epi32(0xffff);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 a = _mm256_min_ps(hi, _mm256_max_ps(lo, _mm256_loadu_ps(in + i)));
    const __m256 b = _mm256_min_ps(hi, _mm256_max_ps(lo, _mm256_loadu_ps(in + i + 8)));
    const __m256i wa = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_sub_ps(_mm256_add_ps(a, round), round)), low16);
    const __m256i wb = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_sub_ps(_mm256_add_ps(b, round), round)), low16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute4x64_epi64(_mm256_packus_epi32(wa, wb), 0xd8));
  }
  ToSamplesIn<8>(in + i, n - i, out + i);
}
#else
void ToSamplesAvx2(const float* in, std::size_t n, std::int16_t* out) { ToSamplesIn<8>(in, n, out); }
#endif

void ToSamples(const float* in, std::size_t n, std::int16_t* out) {
  if (UseAvx2()) {
    ToSamplesAvx2(in, n, out);
  } else {
    ToSamplesPortable(in, n, out);
  }
}

}  // namespace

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
  Raise(w.handed, k + 1);
}

void AudioMixer::Mix(std::int64_t first, std::size_t count, std::vector<float>& mix, std::vector<std::int16_t>& out) {
  const std::size_t base = out.size();
  out.resize(base + count * 2);
  // A piece at a time, so that the mix stays in the nearest cache between the sources and the conversion.
  for (std::size_t done = 0; done < count; done += kMixFrames) {
    const std::size_t n = std::min(kMixFrames, count - done);
    const std::int64_t at = first + static_cast<std::int64_t>(done);
    // The first source writes the frames (what it would add to zeros: only a zero's sign may differ,
    // which no sum after it and no conversion tells apart), the others add to them.
    mix.resize(n * 2);
    if (sources_.empty())
      std::fill(mix.begin(), mix.end(), 0.0f);
    else
      sources_.front()->RenderOver(at, n, mix.data());
    for (std::size_t k = 1; k < sources_.size(); ++k) sources_[k]->Render(at, n, mix.data());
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

std::optional<bool> AudioMixer::WorkerForced() {
  if (const char* force = std::getenv("ZUB_AUDIO_WORKER")) return force[0] == '1';
  return std::nullopt;
}

bool AudioMixer::WorkerPays() { return WorkerForced().value_or(IdleCore()); }

void AudioMixer::StartWorker(bool always) {
  if (worker_ || !(always || WorkerPays())) return;
  Dispatch();  // what was asked before is rendered here, in order
  worker_ = std::make_unique<Worker>();
  worker_->thread = std::thread([this] { Work(); });
}

void AudioMixer::Raise(std::atomic<std::uint32_t>& count, std::uint32_t to) {
  // The store is sequentially consistent, not merely a release: the notify looks whether anybody waits
  // (the library's count of waiters, raised by a waiter before it looks at the value) and makes no
  // system call where nobody does. After a release store that look may be made before the store is
  // seen (x86 lets a load pass an earlier store): the waiter then finds the old value and sleeps, the
  // notify finds nobody waiting, and both sides sleep for good.
  count.store(to, std::memory_order_seq_cst);
  count.notify_one();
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
    Raise(w.taken, k + 1);
    Batch& b = w.batches[k % 2];
    Mix(b.first, b.count, w.mix, b.out);
    Raise(w.rendered, k + 1);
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
  Raise(worker_->handed, kQuit);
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
}  // namespace zub
