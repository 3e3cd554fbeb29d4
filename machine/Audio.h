// The machine's audio output: what the sound devices play, mixed into one 48 kHz 16-bit stereo stream on
// the virtual timeline. Output frame n stands for virtual time n / 48000 s.
//
// A card's output is an analog voltage: a level held by its DAC (changed by a port write, or at every
// sample of a synthesiser), smoothed by the card's output filter. The output stage (LevelOutput, StreamOutput) computes
// that voltage exactly at each output frame, from the continuous-time filter's response to the held level, so a level
// change lands at its own nanosecond rather than on the nearest frame, and what the held steps carry above the output
// band is removed before it is sampled (no aliasing, no zipper noise).
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "machine/AnalogLowPass.h"
#include "machine/LevelOutput.h"
#include "machine/StreamOutput.h"
#include "machine/Time.h"

namespace zub {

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
  // Render into frames that hold nothing yet: the frames written in place of added (the mix's first
  // source). A source that cannot do better renders onto zeros.
  virtual void RenderOver(std::int64_t firstFrame, std::size_t count, float* mix) {
    std::fill(mix, mix + 2 * count, 0.0f);
    Render(firstFrame, count, mix);
  }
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
  // Whether a worker makes the sound sooner: where a core is idle for it now. The environment's
  // ZUB_AUDIO_WORKER=1 or 0 decides instead (to measure both), as WorkerForced says.
  static bool WorkerPays();
  // ZUB_AUDIO_WORKER's answer where it is set: a worker always, or never.
  static std::optional<bool> WorkerForced();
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
  // Raises one of the counts to `to` and wakes the other side where it waits.
  static void Raise(std::atomic<std::uint32_t>& count, std::uint32_t to);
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

}  // namespace zub
