// The parts of the live front end that need no window: the ring that carries the machine's audio to the
// sound device's thread, the clock that paces a run without sound, and where the picture goes in a window.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/Machine.h"

namespace zub {

// One producer (the machine's thread) and one consumer (the sound device's callback), no locks: the
// callback must never wait for the machine. Frames are interleaved stereo int16 pairs.
class AudioRing {
 public:
  explicit AudioRing(std::size_t capacityFrames);

  // Copies as many of `frames` frames as fit; returns how many did. The first push starts the stream.
  std::size_t Push(const std::int16_t* samples, std::size_t frames);
  // Fills `frames` frames of `out`; what the ring cannot supply is silence, and counts as an underrun
  // while the stream is running.
  void Pop(std::int16_t* out, std::size_t frames);
  // The producer has nothing more to say: from now on running dry is the end, not an underrun.
  void Finish() { finished_.store(true, std::memory_order_release); }

  std::size_t QueuedFrames() const;
  std::size_t CapacityFrames() const { return capacity_; }
  std::uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }

 private:
  std::size_t capacity_;
  std::vector<std::int16_t> samples_;
  std::atomic<std::uint64_t> written_{0};  // frames ever pushed
  std::atomic<std::uint64_t> read_{0};     // frames ever popped
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::uint64_t> underruns_{0};
};

// Keeps virtual time in step with the host's clock when no sound device does it. A host that falls far
// behind (a suspended process, a window being dragged) picks up from where it is rather than racing to
// catch up.
class ClockPacer {
 public:
  static constexpr Time kMaxLagNs = 250 * kNsPerMs;
  // How long to wait before virtual time `virtualNow` is due, at host time `hostNow` (any epoch).
  Time WaitFor(Time virtualNow, Time hostNow);
  // How far the host is behind virtual time (0 when on time or ahead).
  Time LagAt(Time virtualNow, Time hostNow) const;

 private:
  bool started_ = false;
  Time virtualBase_ = 0;
  Time hostBase_ = 0;
};

struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PixelRect&) const = default;
};

// Where the 4:3 picture goes in an output of the given size: the largest whole multiple of 320 x 240
// that fits, centred, with black around it; an output smaller than 320 x 240 gets the largest 4:3 that
// fits.
PixelRect FitPicture(int outputW, int outputH);

// The whole-number enlargement applied with nearest-neighbour before the final smooth step to `dst`:
// at least as large as the target on each axis (so the smooth step only ever shrinks, by less than two,
// and each source pixel edge blends over at most one output pixel), and 1 on an axis that shrinks.
struct Prescale {
  int x = 1, y = 1;
  bool operator==(const Prescale&) const = default;
};
Prescale PrescaleFor(int srcW, int srcH, int dstW, int dstH);

// How a pixel is laid out in a 32-bit word: where each 8-bit channel starts, and what the unused byte
// holds (opaque alpha, or padding).
struct PixelPacking {
  int redShift = 16, greenShift = 8, blueShift = 0;
  std::uint32_t filler = 0xFF000000;
};

// Resamples an RGB picture to any size by area: each output pixel is the average of the source pixels
// under it. Enlarging, only the output pixels that straddle a source pixel edge are blends (at most one
// per edge), so the picture stays sharp at sizes that are not whole multiples (200 lines onto 240·N);
// whole multiples come out as plain pixel repetition. The taps are kept between calls of the same size.
class SharpScaler {
 public:
  // Writes dstW x dstH pixels to `out`, `pitch` pixels apart from row to row.
  void Scale(const std::uint8_t* rgb, int srcW, int srcH, std::uint32_t* out, int dstW, int dstH, int pitch,
             const PixelPacking& packing);
  // The same from a picture of palette indices and its 256 colours, already packed for the output.
  void ScaleIndexed(const std::uint8_t* indices, const std::uint32_t* palette, int srcW, int srcH, std::uint32_t* out,
                    int dstW, int dstH, int pitch);

 private:
  // Both scalings, with `pack` writing source row y as packed pixels into packed_.
  template <typename PackRow>
  void ScaleRows(PackRow pack, int srcW, int srcH, std::uint32_t* out, int dstW, int dstH, int pitch);
  struct Taps {
    int source = 0, destination = 0;
    std::vector<std::uint32_t> first;   // per output pixel: its first tap in index/weight, and one past the end
    std::vector<std::uint32_t> index;   // source pixel of each tap
    std::vector<std::uint32_t> weight;  // 256ths; the taps of one output pixel sum to 256
    bool single = false;                // one tap for every output pixel: index[] is then per output pixel
    int repeat = 0;                     // a whole multiple: each source pixel repeated this often
  };
  static void MakeTaps(Taps& taps, int source, int destination);

  Taps columns_, rows_;
  std::vector<std::uint32_t> packed_;  // one source row, packed
  std::vector<std::uint32_t> wide_;    // source rows resampled across: two at a time, or every one
};

// The line that tells the user where the virtual cards are: "Sound Blaster at $220, ...".
std::string CardPortsLine(const MachineConfig& config);

}  // namespace zub
