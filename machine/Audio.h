// The machine's audio output: what the sound devices play, mixed into one 48 kHz 16-bit stereo stream on
// the virtual timeline. Output frame n stands for virtual time n / 48000 s.
//
// A card's output is an analog voltage: a level held by its DAC (changed by a port write, or at every
// sample of a synthesiser), smoothed by the card's output filter. The output stage below computes that
// voltage exactly at each output frame, from the continuous-time filter's response to the held level, so a
// level change lands at its own nanosecond rather than on the nearest frame, and what the held steps carry
// above the output band is removed before it is sampled (no aliasing, no zipper noise).
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "machine/Time.h"

namespace zub {

constexpr std::int64_t kAudioRateHz = 48'000;

// A device that makes sound. It renders its own output for output frames [first, first + count) of the
// 48 kHz timeline, adding into `mix` (interleaved left/right, in 16-bit units). The mixer asks for
// consecutive ranges, each ending at or before the current virtual time, in three steps: Prepare, on the
// machine's thread, brings what those frames depend on up to date and hands it over; Take, on the
// rendering side, takes what was handed over; Render then works on the rendering side alone. So the
// rendering may run on another thread while the machine goes on, and the machine may hand over the next
// range while the one before is rendered: one range waits to be taken at most (the mixer sees to it).
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  virtual void Prepare(std::int64_t /*firstFrame*/, std::size_t /*count*/) {}
  virtual void Take() {}
  virtual void Render(std::int64_t firstFrame, std::size_t count, float* mix) = 0;
};

class AudioMixer {
 public:
  AudioMixer() = default;
  ~AudioMixer() { StopWorker(); }
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;
  void AddSource(SoundSource* source) { sources_.push_back(source); }
  // Mixes everything up to virtual time `now` onto the output. The result does not depend on how the
  // time is cut into calls, nor on whether a worker renders it.
  void RenderUntil(Time now);
  // From now on the frames are rendered on a thread of their own, in batches, while the machine runs on:
  // the same bits, later. For runs that are not paced by a listener (a capture, a file). Only where the
  // worker pays (WorkerPays), or `always`; otherwise the frames go on being rendered on the machine's
  // thread.
  void StartWorker(bool always = false);
  // Whether a worker makes the sound sooner than it costs: where a core is idle for it now. The
  // environment's ZUB_AUDIO_WORKER=1 or 0 decides instead (to measure both).
  static bool WorkerPays();
  bool HasWorker() const { return worker_ != nullptr; }
  // Waits for the worker's batches and ends it; the frames asked for so far are rendered.
  void StopWorker();
  // Waits until every frame asked for is rendered.
  void Finish();
  // Hands over the frames rendered so far (interleaved stereo) and forgets them. With a worker these can
  // lag the frames asked for by a batch or two, until Finish.
  void Drain(std::vector<std::int16_t>& out);
  // The frames asked for so far.
  std::int64_t FramesRendered() const { return asked_; }

 private:
  // A worker's batch: at least this many frames (0.5 s) unless a Finish asks for fewer. Each batch costs a
  // wake of the worker and of the machine's thread waiting for it.
  static constexpr std::int64_t kBatchFrames = kAudioRateHz / 2;
  // The frames mixed at once.
  static constexpr std::size_t kMixFrames = 2048;
  // Prepares the frames asked for but not yet rendered and renders them, on the worker if there is one.
  void Dispatch();
  // Renders [first, first + count) of every source into `out` (on whichever thread runs it).
  void Mix(std::int64_t first, std::size_t count, std::vector<float>& mix, std::vector<std::int16_t>& out);
  // Waits until `count` (one of the worker's counts) reaches `until`, or the worker is told to end.
  static void WaitUntil(const std::atomic<std::uint32_t>& count, std::uint32_t until);
  // Takes what the worker rendered of the batches it has finished, in order; with `all`, once it has
  // finished every one.
  void Collect(bool all);
  void Work();

  std::vector<SoundSource*> sources_;
  std::int64_t asked_ = 0;       // frames asked for by RenderUntil
  std::int64_t dispatched_ = 0;  // frames prepared and given to the rendering
  std::vector<float> mix_;
  std::vector<std::int16_t> pending_;
  // The worker renders the batches in turn, [first, first + count) each into its own `out`. The machine
  // hands a batch over while the worker still renders the one before, once the worker has taken that one
  // from the sources: so neither waits for the other while the two keep pace on the whole.
  struct Batch {
    std::int64_t first = 0;
    std::size_t count = 0;
    std::vector<std::int16_t> out;
  };
  // The handover: the two threads share the three counts and the batches. The machine's thread writes
  // a batch's first and count and then raises `handed`; the worker, once it sees `handed` raised, takes
  // from the sources, raises `taken`, renders into the batch's `out` and raises `rendered`; the machine's
  // thread reads that `out` only once it sees `rendered` raised past it. Each side sleeps on the other's
  // count (a futex): waiting costs nothing, and a notify with nobody waiting costs no system call.
  static constexpr std::uint32_t kQuit = ~std::uint32_t{0};  // `handed`: the worker is to end
  struct Worker {
    std::thread thread;
    // Batches handed over, taken from the sources, rendered; batch k is batches[k % 2].
    std::atomic<std::uint32_t> handed = 0, taken = 0, rendered = 0;
    std::uint32_t collected = 0;  // the machine's: batches whose samples it has
    std::array<Batch, 2> batches;
    std::vector<float> mix;  // the worker's
  };
  std::unique_ptr<Worker> worker_;
};

// A continuous-time low-pass filter made of first- and second-order sections with unity gain at DC, kept
// in modal form: y = sum of Re(gain * z) over the modes, where each mode's state obeys z' = pole * z + u.
// A conjugate pair of poles is one mode with its gain doubled. The poles must be distinct.
class AnalogLowPass {
 public:
  struct Section {
    double cutoffHz = 0;
    double q = 0;  // 0: a first-order section; otherwise above 0.5 (complex poles)
  };
  struct Mode {
    double pole_re = 0, pole_im = 0;  // rad/s
    double gain_re = 0, gain_im = 0;  // 1/s
  };
  explicit AnalogLowPass(std::vector<Section> sections);
  const std::vector<Mode>& Modes() const { return modes_; }

 private:
  std::vector<Mode> modes_;
};

// What every 48 kHz capture of these cards goes through before it is sampled: a sixth-order Butterworth
// anti-alias filter above the audible band (18 kHz).
std::vector<AnalogLowPass::Section> AntiAliasSections();

// Four lanes of single-precision arithmetic side by side (the compiler maps it onto the host's vector
// unit, or onto plain scalar code where there is none).
using FloatLanes = float __attribute__((vector_size(16)));

// A mono level held between changes at arbitrary virtual times (a DAC written through a port), through a
// filter, sampled at the output frames and added to both channels.
class LevelOutput {
 public:
  explicit LevelOutput(const AnalogLowPass& filter);
  // The level from virtual time `at` on. Changes come in time order, after the frames already rendered.
  void Set(Time at, float level) { incoming_.push_back({at, level}); }
  // The levels of an 8-bit unsigned DAC, (byte - 128) * 256, taken at the times given, in order: a
  // change wherever one differs from the level before it, `level` (the level held when this returns).
  void SetBytes(const std::uint8_t* bytes, const Time* at, std::size_t count, int& level) {
    const std::size_t base = incoming_.size();
    incoming_.resize(base + count);
    Change* const out = incoming_.data() + base;
    Change* made = out;
    // A level held that no byte gives is a change from every byte.
    int held = level % 256 == 0 && level >= -32768 && level <= 32512 ? level / 256 + 128 : -1;
    for (std::size_t i = 0; i < count; ++i) {
      const int next = bytes[i];
      made->at = at[i];
      made->level = kByteLevels[next];
      made += next != held;
      held = next;
    }
    incoming_.resize(base + static_cast<std::size_t>(made - out));
    if (count > 0) level = (held - 128) * 256;
  }
  // Hands the changes set so far over (SoundSource::Prepare), and takes them on the rendering side (Take).
  void Handover() { incoming_.swap(handed_); }
  void Take();
  // Renders from the changes handed over.
  void Render(std::int64_t firstFrame, std::size_t count, float* mix);

 private:
  // One lane per mode, up to four modes (an eighth-order filter).
  static constexpr std::size_t kMaxModes = 4;
  void RenderIn(std::int64_t firstFrame, std::size_t count, float* mix);
  // Render for the host's vector unit: the same code compiled twice.
  void RenderPortable(std::int64_t firstFrame, std::size_t count, float* mix);
  void RenderAvx2(std::int64_t firstFrame, std::size_t count, float* mix);
  // (byte - 128) * 256 for every byte.
  static constexpr std::array<float, 256> kByteLevels = [] {
    std::array<float, 256> levels{};
    for (int b = 0; b < 256; ++b) levels[static_cast<std::size_t>(b)] = static_cast<float>((b - 128) * 256);
    return levels;
  }();
  struct Change {
    // Left as it is by a list that grows: SetBytes fills what it makes room for.
    Change() {}  // NOLINT
    Change(Time t, float l) : at(t), level(l) {}
    Time at;
    float level;
  };
  // e^(pole * tau) / pole for tau in thirds of a nanosecond, from two tables: tau = high * 256 + low, the
  // high table carrying the 1 / pole. Entry i: the real parts, then the imaginary parts.
  static constexpr int kLowSteps = 256;
  static constexpr int kHighSteps = 245;  // covers one frame, 62 500 thirds of a nanosecond
  std::vector<FloatLanes> low_, high_;
  // Each frame is worked out from the state at an anchor frame, a change's own or every kSpan frames
  // after it, rather than from the frame before: so the frames do not wait for each other, and a change
  // is followed by a block of kBlock frames worked out at once, whether or not the next change comes
  // sooner (its own block then takes their place).
  static constexpr std::size_t kSpan = 64, kBlock = 8;
  // Per frame m = 0 .. kSpan + kBlock - 1 after the anchor: the output per unit of the anchor's state,
  // gain * e^(pole * m frames).
  std::vector<FloatLanes> gainRe_, gainIm_;
  // Per m = 0 .. kSpan: e^(pole * m frames), the state m frames after the anchor per unit of its own.
  std::vector<FloatLanes> powerRe_, powerIm_;
  FloatLanes weight_{};  // |gain|
  // The state at the anchor, as its offset from the rest state of the level held (-level / pole): the
  // output is the level plus the real part of gain * offset summed over the modes.
  FloatLanes re_{}, im_{};
  std::int64_t anchor_ = 0;
  float level_ = 0;     // held since the last change rendered
  bool atRest_ = true;  // the offset is exactly zero
  // The frames after a change's own in which no step can have faded yet (at least a block); the state
  // is looked at for rest from restFrom_ on. Where changes overlap one may cancel another's trace
  // sooner, and the rest is then found later, never at a state that is not one.
  std::size_t unsettledFrames_ = 0;
  std::int64_t restFrom_ = 0;
  std::vector<float> frames_;  // the frames of a Render, both channels, before they go into the mix
  // Room in front of the changes set, for those of the last handover not rendered yet.
  static constexpr std::size_t kRoom = 8;
  std::vector<Change> changes_;  // from changes_[head_] on, not rendered yet
  std::size_t head_ = 0;
  std::vector<Change> incoming_ = std::vector<Change>(kRoom);  // set from incoming_[kRoom] on, not handed over yet
  std::vector<Change> handed_ = std::vector<Change>(kRoom);    // the same, handed over and not taken yet
};

// Stereo samples held one sample period each, at a rate that may change between samples (a synthesiser's
// DAC), through a filter, sampled at the output frames. Times are in stream ticks, a unit in which the
// nanosecond timeline, the output frames and every GF1 rate are whole numbers.
constexpr std::int64_t kStreamTicksPerSecond = 3'087'000'000'000;
constexpr std::int64_t kStreamTicksPerNs = kStreamTicksPerSecond / kNsPerSecond;
constexpr std::int64_t kStreamTicksPerFrame = kStreamTicksPerSecond / kAudioRateHz;

class StreamOutput {
 public:
  // The first sample is at tick 0, with period `period_ticks`.
  StreamOutput(const AnalogLowPass& filter, std::int64_t period_ticks);
  // From the next sample pushed on, samples follow each other at `period_ticks`. The next sample keeps the
  // time the old period gave it.
  void SetPeriod(std::int64_t period_ticks);
  // Appends samples (interleaved left/right, 16-bit units).
  void Push(const float* samples, std::size_t count);
  // Appends `count` samples of silence.
  void PushSilence(std::size_t count);
  // Time of the next sample to be pushed.
  std::int64_t NextSampleTick() const { return nextPushTick_; }
  // Hands the samples and rate changes pushed so far over (SoundSource::Prepare), and takes them on the
  // rendering side (Take).
  void Handover();
  void Take();
  // Needs every sample up to the time of the last frame handed over already.
  void Render(std::int64_t firstFrame, std::size_t count, float* mix);

 private:
  // The filter runs in lanes: lane 2m is mode m of the left channel, lane 2m + 1 of the right, four lanes
  // to a vector, so that both channels and two modes go through the same arithmetic side by side.
  using Vec = FloatLanes;
  static constexpr std::size_t kMaxVectors = 4;
  using Lanes = std::array<Vec, kMaxVectors>;
  struct Segment {
    std::int64_t firstSample = 0;  // index of its first sample
    std::int64_t start = 0;        // tick of its first sample
    std::int64_t period = 0;
    std::int64_t phaseStep = 0;  // gcd(period, frame): a frame's offset from a sample is phaseBase + k * this
    std::int64_t phaseBase = 0;
    Lanes advanceRe{}, advanceIm{};  // e^(pole * period)
    Lanes driveRe{}, driveIm{};      // (e^(pole * period) - 1) / pole
    // Two samples at once: e^(pole * 2 period), and what the first of the two adds, advance * drive.
    Lanes advance2Re{}, advance2Im{};
    Lanes drive2Re{}, drive2Im{};
    // Per phase k, at offset tau: the gain times e^(pole * tau) per lane (real parts, then imaginary
    // parts), then the summed term of the held level in every lane of one more vector.
    std::vector<Vec> phases;
  };
  Segment MakeSegment(std::int64_t firstSample, std::int64_t start, std::int64_t period) const;
  // A segment that starts where the last one does replaces it: that one never held a sample.
  static void AddSegment(std::deque<Segment>& to, Segment s);
  void Locate(std::int64_t frame);
  // Moves over `count` frames of silence at rest, with nothing to add: the held samples counted, not
  // filtered.
  void SkipSilence(std::size_t count);
  using Wide = float __attribute__((vector_size(32)));
  template <typename V, std::size_t n>
  void RenderLanes(std::size_t count, float* mix);
  // Render for the host's vector unit: the same code compiled twice.
  void RenderPortable(std::int64_t firstFrame, std::size_t count, float* mix);
  void RenderAvx2(std::int64_t firstFrame, std::size_t count, float* mix);

  std::vector<AnalogLowPass::Mode> modes_;
  std::size_t vectors_ = 0;
  std::size_t stride_ = 0;  // vectors per phase entry
  Lanes weight_{};          // how much of a lane's state can reach the output
  // The pushing side: what is not handed over yet.
  // Room in front of the samples pushed, for the held sample and those after it at the next handover.
  static constexpr std::size_t kRoom = 16;
  std::vector<float> incoming_ = std::vector<float>(kRoom);  // pushed from incoming_[kRoom] on
  std::deque<Segment> newSegments_;
  std::int64_t period_ = 0;  // of the samples pushed next
  std::int64_t produced_ = 0;
  std::int64_t producedSound_ = -1;
  std::int64_t nextPushTick_ = 0;
  // Handed over, not taken yet.
  struct Handed {
    std::vector<float> samples = std::vector<float>(kRoom);
    std::deque<Segment> segments;
    std::int64_t pushed = 0, lastSound = -1;
  };
  Handed handed_;
  // The rendering side.
  std::deque<Segment> segments_;
  std::vector<float> samples_;  // interleaved, sample `held_` at `head_`
  std::size_t head_ = 0;
  std::int64_t pushed_ = 0;      // samples handed over
  std::int64_t lastSound_ = -1;  // index of the last sample handed over that is not silence
  // The sample held now, and the filter state at its time. The state moves on two samples at a time
  // where it can (both in one segment), from an anchor: the state at the anchor sample (re_, im_) and at
  // the one after it (the current state, when ahead_) are each worked out from the anchor before, so that
  // the anchors follow each other two samples to a step.
  std::int64_t held_ = 0;
  std::int64_t heldTick_ = 0;
  Lanes re_{}, im_{};             // at the anchor
  Lanes heldRe_{}, heldIm_{};     // at the held sample: the anchor's, or the one after
  bool ahead_ = false;            // the held sample is the one after the anchor
  std::uint64_t anchorPair_ = 0;  // the anchor sample's two halves, when ahead_
  bool quiet_ = true;             // state exactly zero
  // The next frame, its offset from the held sample and the phase entry of that offset.
  std::int64_t nextFrame_ = 0;
  std::int64_t offset_ = 0;
  std::int64_t phase_ = 0;
};

}  // namespace zub
