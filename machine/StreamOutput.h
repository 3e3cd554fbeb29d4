// Stereo samples held one sample period each, through a filter, sampled at the output frames: the GF1's
// DAC.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "machine/AnalogLowPass.h"
#include "machine/Time.h"

namespace zub {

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
  // Room for `count` samples after those pushed, zeroed, to be mixed into and then pushed with
  // PushMixed(count): as Push of the same samples, without copying them.
  float* MixSpace(std::size_t count);
  void PushMixed(std::size_t count);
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
  struct Run;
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
