// A mono level held between changes (a DAC written through a port), through a filter, sampled at the
// output frames: the Sound Blaster's and the port DAC's output.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/AnalogLowPass.h"
#include "machine/Time.h"

namespace zub {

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
    // Two bytes a round: the second compared with the first as it stands, not as it was carried over.
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
      const int first = bytes[i], second = bytes[i + 1];
      made->at = at[i];
      made->level = kByteLevels[first];
      made += first != held;
      made->at = at[i + 1];
      made->level = kByteLevels[second];
      made += second != first;
      held = second;
    }
    if (i < count) {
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
  // Renders from the changes handed over, adding to `mix`, or with `over` writing it.
  void Render(std::int64_t firstFrame, std::size_t count, float* mix, bool over = false);

 private:
  // One lane per mode, up to four modes (an eighth-order filter).
  static constexpr std::size_t kMaxModes = 4;
  template <class Moves>
  struct Run;
  template <class Moves>
  void RenderIn(std::int64_t firstFrame, std::size_t count, float* mix, bool over);
  // Render for the host's vector unit: the same code compiled twice.
  void RenderPortable(std::int64_t firstFrame, std::size_t count, float* mix, bool over);
  void RenderAvx2(std::int64_t firstFrame, std::size_t count, float* mix, bool over);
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
  // The first frame at or after `at`.
  static std::int64_t FrameOf(Time at);
  // The tables, one after another in table_ (in units of four lanes, one per mode), so that a render
  // reaches all of them from one pointer. A pair of units side by side is one vector of eight lanes, the
  // real parts of the four modes, then the imaginary parts (the form the state is kept in).
  //
  // Each frame is worked out from the state at an anchor frame, a change's own or every kSpan frames
  // after it, rather than from the frame before: so the frames do not wait for each other. A change is
  // followed by a block of frames worked out at once, kStepBlock of them where the next change comes
  // that soon and kBlock otherwise; the frames between changes further apart follow by blocks of kBlock.
  static constexpr std::size_t kSpan = 64, kBlock = 8, kStepBlock = 4;
  // e^(pole * tau) / pole for tau in thirds of a nanosecond, from two tables: tau = high * 256 + low, the
  // high table carrying the 1 / pole.
  static constexpr int kLowSteps = 256;
  static constexpr int kHighSteps = 245;  // covers one frame, 62 500 thirds of a nanosecond
  // Per frame m = 0 .. kSpan + kBlock - 1 after the anchor: the output per unit of the anchor's state,
  // gain * e^(pole * m frames): kGainRe + m the real parts, kGainIm + m the imaginary parts.
  static constexpr std::size_t kGainRe = 0, kGainIm = kGainRe + kSpan + kBlock;
  // Per m = 0 .. kSpan, a pair each: e^(pole * m frames), the state m frames after the anchor per unit of
  // its own, as the real parts twice (kPowerRe) and the imaginary parts negated, then as they are
  // (kPowerIm): the state times the one plus the state with its halves swapped times the other.
  static constexpr std::size_t kPowerRe = kGainIm + kSpan + kBlock, kPowerIm = kPowerRe + 2 * (kSpan + 1);
  // Per high step, a pair each, in the same form (kHighRe, kHighIm); per low step the pair as it is.
  static constexpr std::size_t kHighRe = kPowerIm + 2 * (kSpan + 1), kHighIm = kHighRe + 2 * kHighSteps;
  static constexpr std::size_t kLow = kHighIm + 2 * kHighSteps, kTableSize = kLow + 2 * kLowSteps;
  std::vector<FloatLanes> table_;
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

}  // namespace zub
