// Plain references for the audio output's fast models: written for clarity, one frame and one sample at a
// time, with no tables shared with the fast code, no vectors, no blocks, no shortcut for silence or rest.
// Each does the same float operations in the same order as the model it checks, so the two must agree
// bit for bit:
//  - HeldLevel: LevelOutput, the held level of the Sound Blaster and the port DAC with its filter;
//  - HeldStream: StreamOutput, the GF1's held samples with its filter;
//  - Gf1Card: the Ultrasound (Gus), its voices rendered one sample at a time at each sample's own tick, in
//    time order with every port access (no deferred rendering, no DRAM shortcut, no sequences).
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>
#include <vector>

#include "machine/Audio.h"
#include "machine/Gus.h"
#include "machine/PortBus.h"

namespace reference {

using Complex = std::complex<double>;
using zub::AnalogLowPass;
using zub::Time;

inline Complex PoleOf(const AnalogLowPass::Mode& m) { return {m.pole_re, m.pole_im}; }
inline Complex GainOf(const AnalogLowPass::Mode& m) { return {m.gain_re, m.gain_im}; }
inline float F(double x) { return static_cast<float>(x); }

constexpr std::int64_t kThirdNsPerFrame = 3 * zub::kNsPerSecond / zub::kAudioRateHz;  // 62 500
constexpr double kSecondsPerThirdNs = 1.0 / (3.0 * static_cast<double>(zub::kNsPerSecond));
constexpr double kSecondsPerStreamTick = 1.0 / static_cast<double>(zub::kStreamTicksPerSecond);
constexpr double kRestTolerance = 1e-4;

// The float mix as 16-bit samples, as the mixer rounds it: clamped, then to the nearest (halves to even).
inline std::int16_t ToSample(float v) {
  return static_cast<std::int16_t>((std::clamp(v, -32768.0f, 32767.0f) + 12582912.0f) - 12582912.0f);
}

// ---------------------------------------------------------------------------------------------------------
// A held level through the filter. Each frame t is the level plus the real part of gain * e^(pole * m)
// * offset summed over the modes, where the offset (from the level's rest state) is kept at an anchor m
// frames back: the frame of the last change, or every 64 frames after it. A change carries the offset to
// its frame and adds its step, held for the time from the change to the frame. Once the offset is within
// a trace of zero (looked at only when the last step has had time to fade) it is zero.
class HeldLevel {
 public:
  static constexpr int kModes = 4;  // lanes of the fast model: the modes, then zeros
  static constexpr int kSpan = 64;  // frames from one anchor to the next
  static constexpr int kBlock = 8;  // frames a change's step is at least given
  static constexpr int kLowSteps = 256;

  explicit HeldLevel(const AnalogLowPass& filter) : modes_(filter.Modes()) { unsettled_ = UnsettledFrames(); }

  void Set(Time at, float level) { changes_.push_back({at, level}); }

  // Frames [first, first + count), which must follow the frames rendered before.
  void Render(std::int64_t first, std::size_t count, float* mix) {
    for (std::size_t i = 0; i < count; ++i) Frame(first + static_cast<std::int64_t>(i), mix + 2 * i);
  }

 private:
  struct Change {
    Time at;
    float level;
  };
  // e^(pole * frames / 48000), as a float pair.
  Complex Power(std::size_t k, std::int64_t frames) const {
    return std::exp(PoleOf(modes_[k]) * (static_cast<double>(frames) / zub::kAudioRateHz));
  }
  static std::int64_t FrameOf(Time at) { return (at * 3 + kThirdNsPerFrame - 1) / kThirdNsPerFrame; }

  // The offset carried m frames on from the anchor, in float as the model carries it.
  void Carry(std::int64_t m, float* re, float* im) const {
    for (std::size_t k = 0; k < modes_.size(); ++k) {
      const Complex p = Power(k, m);
      const float pRe = F(p.real()), pIm = F(p.imag());
      const float r = re_[k], j = im_[k];
      re[k] = pRe * r - pIm * j;
      im[k] = pRe * j + pIm * r;
    }
  }

  void Frame(std::int64_t t, float* out) {
    bool changed = false;
    while (next_ < changes_.size() && FrameOf(changes_[next_].at) <= t) {
      const Change& c = changes_[next_++];
      // The offset carried to this frame, then the step: held for tau (thirds of a nanosecond) it has
      // become (e^(pole * tau) / pole) * delta, tau split as the fast model's two tables split it.
      float re[kModes] = {}, im[kModes] = {};
      Carry(std::min<std::int64_t>(t - anchor_, kSpan), re, im);
      const std::int64_t tau = std::min(t * kThirdNsPerFrame - c.at * 3, kThirdNsPerFrame);
      const float delta = c.level - level_;
      for (std::size_t k = 0; k < modes_.size(); ++k) {
        const Complex p = PoleOf(modes_[k]);
        const Complex h = std::exp(p * (static_cast<double>((tau / kLowSteps) * kLowSteps) * kSecondsPerThirdNs)) / p;
        const Complex l = std::exp(p * (static_cast<double>(tau % kLowSteps) * kSecondsPerThirdNs));
        const float hRe = F(h.real()), hIm = F(h.imag()), lRe = F(l.real()), lIm = F(l.imag());
        re_[k] = re[k] + delta * (hRe * lRe - hIm * lIm);
        im_[k] = im[k] + delta * (hRe * lIm + hIm * lRe);
      }
      level_ = c.level;
      anchor_ = t;
      atRest_ = false;
      restFrom_ = t + 1 + unsettled_;
      changed = true;
    }
    if (!atRest_ && t - anchor_ == kSpan) {
      float re[kModes] = {}, im[kModes] = {};
      Carry(kSpan, re, im);
      std::copy(re, re + kModes, re_);
      std::copy(im, im + kModes, im_);
      anchor_ = t;
    }
    float y = level_;
    if (!atRest_) {
      // Per mode gain * e^(pole * m) times the offset, real part; summed (t0 + t1) + (t2 + t3).
      float terms[kModes] = {};
      for (std::size_t k = 0; k < modes_.size(); ++k) {
        const Complex g = GainOf(modes_[k]) * Power(k, t - anchor_);
        terms[k] = F(g.real()) * re_[k] - F(g.imag()) * im_[k];
      }
      y = ((terms[0] + terms[1]) + (terms[2] + terms[3])) + level_;
    }
    out[0] += y;
    out[1] += y;
    if (!atRest_ && !changed && t >= restFrom_ && Settled(t - anchor_)) {
      std::fill(re_, re_ + kModes, 0.0f);
      std::fill(im_, im_ + kModes, 0.0f);
      atRest_ = true;
    }
  }

  // Whether the offset m frames after the anchor, weighted by |gain| per mode, sums under the tolerance.
  bool Settled(std::int64_t m) const {
    float re[kModes] = {}, im[kModes] = {};
    Carry(m, re, im);
    float off = 0;
    for (std::size_t k = 0; k < kModes; ++k) {
      const float w = k < modes_.size() ? F(std::abs(GainOf(modes_[k]))) : 0.0f;
      off += w * (std::abs(re[k]) + std::abs(im[k]));
    }
    return off < kRestTolerance;
  }

  // The frames after a change in which a step of one 8-bit level cannot have faded under the tolerance.
  std::int64_t UnsettledFrames() const {
    double most = kBlock;
    for (const AnalogLowPass::Mode& mode : modes_) {
      const Complex p = PoleOf(mode);
      const float w = F(std::abs(GainOf(mode)));
      const double fade = std::log(w * 256.0 / (std::abs(p) * kRestTolerance)) / -p.real();
      most = std::max(most, std::clamp(std::floor(fade * zub::kAudioRateHz) - 1, 0.0, 1e6));
    }
    return static_cast<std::int64_t>(most);
  }

  std::vector<AnalogLowPass::Mode> modes_;
  std::int64_t unsettled_ = 0;
  std::vector<Change> changes_;
  std::size_t next_ = 0;
  float re_[kModes] = {}, im_[kModes] = {};
  std::int64_t anchor_ = 0, restFrom_ = 0;
  float level_ = 0;
  bool atRest_ = true;
};

// ---------------------------------------------------------------------------------------------------------
// Stereo samples, each held for its period, through the filter. The filter's state per mode and channel
// ("lane": 2k left, 2k + 1 right) moves from one sample's start to the next: z' = e^(pole * period) z +
// (e^(pole * period) - 1) / pole * x. Two samples of one rate go in one step from the anchor (the state
// at the sample between is worked out beside it), and a rate's first sample is an anchor. A frame is the
// state at the held sample's start carried over the frame's offset from it, plus the held sample's own
// share. Silence after a state faded below any trace leaves the state exactly zero, and adds nothing.
class HeldStream {
 public:
  HeldStream(const AnalogLowPass& filter, std::int64_t period) : modes_(filter.Modes()), period_(period) {
    segments_.push_back({0, 0, period});
    lanes_ = ((2 * modes_.size() + 3) / 4) * 4;
    re_.assign(lanes_, 0.0f);
    im_.assign(lanes_, 0.0f);
    heldRe_ = re_;
    heldIm_ = im_;
  }
  void SetPeriod(std::int64_t period) {
    if (period == period_) return;
    period_ = period;
    const std::int64_t first = static_cast<std::int64_t>(samples_.size() / 2);
    if (segments_.back().firstSample == first) segments_.pop_back();
    segments_.push_back({first, nextTick_, period});
  }
  void Push(const float* samples, std::size_t count) {
    samples_.insert(samples_.end(), samples, samples + 2 * count);
    nextTick_ += static_cast<std::int64_t>(count) * period_;
  }
  void PushSilence(std::size_t count) {
    samples_.resize(samples_.size() + 2 * count, 0.0f);
    nextTick_ += static_cast<std::int64_t>(count) * period_;
  }
  std::int64_t NextSampleTick() const { return nextTick_; }

  void Render(std::int64_t first, std::size_t count, float* mix) {
    for (std::size_t i = 0; i < count; ++i) Frame(first + static_cast<std::int64_t>(i), mix + 2 * i);
  }

 private:
  struct Segment {
    std::int64_t firstSample, start, period;
  };
  std::int64_t Pushed() const { return static_cast<std::int64_t>(samples_.size() / 2); }
  const Segment& SegmentOf(std::int64_t sample) const {
    std::size_t s = 0;
    while (s + 1 < segments_.size() && segments_[s + 1].firstSample <= sample) ++s;
    return segments_[s];
  }
  bool BeginsSegment(std::int64_t sample) const {
    for (const Segment& s : segments_)
      if (s.firstSample == sample && sample > 0) return true;
    return false;
  }
  std::int64_t TickOf(std::int64_t sample) const {
    const Segment& s = SegmentOf(sample);
    return s.start + (sample - s.firstSample) * s.period;
  }
  // Silence: both halves 0 or -0.
  bool Silent(std::int64_t sample) const { return samples_[2 * sample] == 0 && samples_[2 * sample + 1] == 0; }
  // Lane 2k is the left channel, 2k + 1 the right.
  float Lane(std::int64_t sample, std::size_t lane) const { return samples_[2 * sample + lane % 2]; }

  // The held sample h's share goes into the state, which then stands at sample h + 1.
  void Take(std::int64_t h) {
    const Segment& s = SegmentOf(h);
    for (std::size_t lane = 0; lane < lanes_; ++lane) {
      float advRe = 0, advIm = 0, drvRe = 0, drvIm = 0, adv2Re = 0, adv2Im = 0, drv2Re = 0, drv2Im = 0;
      if (lane < 2 * modes_.size()) {
        const Complex p = PoleOf(modes_[lane / 2]);
        const Complex a = std::exp(p * (static_cast<double>(s.period) * kSecondsPerStreamTick));
        const Complex b = (a - 1.0) / p;
        advRe = F(a.real()), advIm = F(a.imag()), drvRe = F(b.real()), drvIm = F(b.imag());
        adv2Re = F((a * a).real()), adv2Im = F((a * a).imag()), drv2Re = F((a * b).real()), drv2Im = F((a * b).imag());
      }
      const float x = Lane(h, lane), r = re_[lane], j = im_[lane];
      if (ahead_) {
        const float xa = Lane(h - 1, lane);
        re_[lane] = adv2Re * r - adv2Im * j + (drv2Re * xa + drvRe * x);
        im_[lane] = adv2Re * j + adv2Im * r + (drv2Im * xa + drvIm * x);
        heldRe_[lane] = re_[lane];
        heldIm_[lane] = im_[lane];
      } else {
        heldRe_[lane] = advRe * r - advIm * j + drvRe * x;
        heldIm_[lane] = advRe * j + advIm * r + drvIm * x;
      }
    }
    if (ahead_) {
      ahead_ = false;
    } else if (BeginsSegment(h + 1)) {
      re_ = heldRe_;
      im_ = heldIm_;
    } else {
      ahead_ = true;
    }
    quiet_ = false;
  }

  void Frame(std::int64_t f, float* out) {
    if (Pushed() == 0) return;
    const std::int64_t tick = f * zub::kStreamTicksPerFrame;
    // The held sample moves on to the frame's; the last one pushed stays held.
    while (held_ + 1 < Pushed() && TickOf(held_ + 1) <= tick) {
      if (!quiet_ || !Silent(held_)) Take(held_);
      ++held_;
      if (!quiet_ && Silent(held_)) {
        float largest = 0;
        for (std::size_t lane = 0; lane < lanes_; ++lane) {
          const float w = lane < 2 * modes_.size()
                              ? F(std::abs(modes_[lane / 2].gain_re) + std::abs(modes_[lane / 2].gain_im))
                              : 0.0f;
          largest = std::max(largest, w * (std::abs(heldRe_[lane]) + std::abs(heldIm_[lane])));
        }
        if (largest < kRestTolerance) {
          std::fill(re_.begin(), re_.end(), 0.0f);
          std::fill(im_.begin(), im_.end(), 0.0f);
          heldRe_ = re_;
          heldIm_ = im_;
          ahead_ = false;
          quiet_ = true;
        }
      }
    }
    if (quiet_ && Silent(held_)) return;
    const Segment& s = SegmentOf(held_);
    const std::int64_t step = std::gcd(s.period, zub::kStreamTicksPerFrame);
    const std::int64_t base = ((-s.start) % step + step) % step;
    std::int64_t offset = tick - TickOf(held_);
    if (offset >= s.period) offset = base + s.period - step;  // the last sample held past its period
    const double tau = static_cast<double>(offset) * kSecondsPerStreamTick;
    // The held sample's own share (left lanes' sum of the modes), then each lane's state carried.
    double share = 0;
    for (const AnalogLowPass::Mode& m : modes_)
      share += ((GainOf(m) * std::exp(PoleOf(m) * tau) - GainOf(m)) / PoleOf(m)).real();
    float t[4] = {F(share) * samples_[2 * held_], F(share) * samples_[2 * held_ + 1], 0.0f, 0.0f};
    for (std::size_t lane = 0; lane < lanes_; ++lane) {
      float eRe = 0, eIm = 0;
      if (lane < 2 * modes_.size()) {
        const Complex e = GainOf(modes_[lane / 2]) * std::exp(PoleOf(modes_[lane / 2]) * tau);
        eRe = F(e.real()), eIm = F(e.imag());
      }
      t[lane % 4] += eRe * heldRe_[lane] - eIm * heldIm_[lane];
    }
    out[0] += t[0] + t[2];
    out[1] += t[1] + t[3];
  }

  std::vector<AnalogLowPass::Mode> modes_;
  std::int64_t period_;
  std::size_t lanes_ = 0;
  std::vector<Segment> segments_;
  std::int64_t nextTick_ = 0;
  std::vector<float> samples_;
  std::int64_t held_ = 0;
  std::vector<float> re_, im_, heldRe_, heldIm_;
  bool ahead_ = false, quiet_ = true;
};

// ---------------------------------------------------------------------------------------------------------
// The Ultrasound behind its ports: every access first plays out each sample due before it, one sample at
// a time, then takes effect.
class Gf1Card {
 public:
  Gf1Card(std::uint16_t base, std::uint32_t dramKb)
      : base_(base),
        dramBytes_(std::min<std::uint32_t>(dramKb / 256, 4) * 256 * 1024),
        dram_(zub::gus::kMaxDramBytes, 0),
        out_(CardFilter(), zub::gus::kMinActiveVoices * kTicksPerSlot) {}

  void Write(std::uint16_t port, std::uint8_t value, Time now) {
    Catch(now);
    switch (port - base_) {
      case zub::gus::kMixControl: lineOut_ = !(value & zub::gus::kLineOutOff); break;
      case zub::gus::kVoiceSelect: voice_ = value & 31; break;
      case zub::gus::kRegisterSelect: register_ = value; break;
      case zub::gus::kDataLow: data_ = static_cast<std::uint16_t>((data_ & 0xFF00) | value); break;
      case zub::gus::kDataHigh:
        data_ = static_cast<std::uint16_t>((data_ & 0x00FF) | value << 8);
        Register(data_);
        break;
      case zub::gus::kDramData:
        if (address_ < dramBytes_) dram_[address_] = static_cast<std::int8_t>(value);
        break;
      default: break;
    }
  }
  void WriteWord(std::uint16_t port, std::uint16_t value, Time now) {
    if (port - base_ != zub::gus::kDataLow) {
      Write(port, static_cast<std::uint8_t>(value), now);
      Write(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8), now);
      return;
    }
    Catch(now);
    data_ = value;
    Register(data_);
  }
  void Read(std::uint16_t, Time now) { Catch(now); }  // reads change nothing the card plays
  // The card's own accesses of a port trace, in their order and at their times.
  void Replay(const std::vector<zub::PortAccess>& trace) {
    for (const zub::PortAccess& a : trace) {
      if (a.port < base_ || a.port > base_ + 0x107) continue;
      if (a.kind == zub::PortAccess::Kind::In) {
        Read(a.port, a.time);
      } else if (a.kind == zub::PortAccess::Kind::OutWord) {
        WriteWord(a.port, a.value, a.time);
      } else {
        Write(a.port, static_cast<std::uint8_t>(a.value), a.time);
      }
    }
  }
  // Renders frames [first, first + count), the samples due up to the last of them first.
  void Render(std::int64_t first, std::size_t count, float* mix) {
    if (count == 0) return;
    Play((first + static_cast<std::int64_t>(count) - 1) * zub::kStreamTicksPerFrame + 1);
    out_.Render(first, count, mix);
  }

 private:
  static constexpr std::int64_t kTicksPerSlot = zub::kStreamTicksPerSecond / zub::gus::kVoiceSlotHz;
  struct Voice {
    std::uint8_t control = zub::gus::kStopped | zub::gus::kStop;
    std::uint16_t frequency = 0, volume = 0;
    std::uint32_t start = 0, end = 0, position = 0;
    std::uint8_t pan = 7;
  };
  static AnalogLowPass CardFilter() {
    std::vector<AnalogLowPass::Section> sections = {{zub::gus::kFilterCutoffHz, 0}};
    for (const AnalogLowPass::Section& s : zub::AntiAliasSections()) sections.push_back(s);
    return AnalogLowPass(std::move(sections));
  }
  static std::uint32_t High(std::uint32_t p, std::uint16_t v) {
    return (p & 0xFFFF) | (std::uint32_t{v & 0x1FFFu} << 16);
  }
  static std::uint32_t Low(std::uint32_t p, std::uint16_t v) { return (p & ~0xFFFFu) | v; }

  void Register(std::uint16_t value) {
    using namespace zub::gus;
    Voice& v = voices_[static_cast<std::size_t>(voice_)];
    const std::uint8_t byte = static_cast<std::uint8_t>(value >> 8);
    switch (register_) {
      case kVoiceControl: v.control = byte & 0x7F; break;
      case kFrequency: v.frequency = value; break;
      case kStartHigh: v.start = High(v.start, value); break;
      case kStartLow: v.start = Low(v.start, value); break;
      case kEndHigh: v.end = High(v.end, value); break;
      case kEndLow: v.end = Low(v.end, value); break;
      case kVolume: v.volume = value; break;
      case kPositionHigh: v.position = High(v.position, value); break;
      case kPositionLow: v.position = Low(v.position, value); break;
      case kPan: v.pan = byte & 0x0F; break;
      case kActiveVoices:
        active_ = std::max((byte & 0x1F) + 1, kMinActiveVoices);
        out_.SetPeriod(active_ * kTicksPerSlot);
        break;
      case kDramLow: address_ = (address_ & 0xF0000) | value; break;
      case kDramHigh: address_ = (address_ & 0xFFFF) | (std::uint32_t{byte & 0x0Fu} << 16); break;
      case kReset:
        reset_ = byte;
        if (!(byte & kRun)) {
          voices_.fill(Voice{});
          active_ = kMinActiveVoices;
          out_.SetPeriod(active_ * kTicksPerSlot);
        }
        break;
      default: break;
    }
  }

  // The byte at a position's address, interpolated towards the next by the 9-bit fraction (times 512).
  float Sample(std::uint32_t position) const {
    const std::uint32_t a = position >> 9;
    const int s0 = dram_[a], s1 = dram_[(a + 1) & (zub::gus::kMaxDramBytes - 1)];
    return static_cast<float>(s0 * 512 + (s1 - s0) * static_cast<int>(position & 511));
  }
  // Volume (12 bits of the register: octave and mantissa) times pan, per unit of Sample.
  static float Gain(const Voice& v, bool left) {
    static constexpr std::array<int, 15> kPanSteps = {0,   13,  26,  41,  57,  75,  94, 116,
                                                      141, 169, 203, 244, 297, 372, 500};
    const int e = v.volume >> 4;
    const float amplitude = e == 0 ? 0.0f : std::ldexp(static_cast<float>(256 + (e & 0xFF)), (e >> 8) - 24);
    const int p = left ? v.pan : 15 - v.pan;
    const float pan =
        p == 15 ? 0.0f : static_cast<float>(std::pow(10.0, -kPanSteps[static_cast<std::size_t>(p)] * 0.0235 / 20.0));
    return amplitude * (256.0f / 512.0f) * pan;
  }

  // Every sample due before `tick`, one at a time.
  void Play(std::int64_t tick) {
    while (out_.NextSampleTick() < tick) {
      if (!(reset_ & zub::gus::kRun)) {
        out_.PushSilence(1);
        continue;
      }
      float frame[2] = {0, 0};
      for (int i = 0; i < active_; ++i) {
        Voice& v = voices_[static_cast<std::size_t>(i)];
        const float gl = Gain(v, true), gr = Gain(v, false);
        const bool heard = gl != 0 || gr != 0;
        const std::uint32_t step = v.frequency >> 1;
        if ((v.control & (zub::gus::kStopped | zub::gus::kStop)) || step == 0) {
          // Standing still, the voice keeps putting out the sample where it stands.
          const float s = Sample(v.position);
          if (heard && s != 0) {
            frame[0] += s * gl;
            frame[1] += s * gr;
          }
          continue;
        }
        if (heard) {
          const float s = Sample(v.position);
          frame[0] += s * gl;
          frame[1] += s * gr;
        }
        v.position += step;
        if (v.position >= v.end) {
          if (v.control & zub::gus::kLoop) {
            const std::uint32_t over = v.position - v.end;
            v.position = v.end > v.start ? v.start + over % (v.end - v.start) : v.start;
          } else {
            v.position = v.end;
            v.control |= zub::gus::kStopped;
          }
        }
      }
      if (!(reset_ & zub::gus::kDacEnable) || !lineOut_) frame[0] = frame[1] = 0;
      out_.Push(frame, 1);
    }
  }
  void Catch(Time now) { Play(now * zub::kStreamTicksPerNs); }

  std::uint16_t base_;
  std::uint32_t dramBytes_;
  std::vector<std::int8_t> dram_;
  std::array<Voice, 32> voices_{};
  int active_ = zub::gus::kMinActiveVoices;
  std::uint8_t reset_ = 0;
  bool lineOut_ = true;
  int voice_ = 0;
  std::uint8_t register_ = 0;
  std::uint16_t data_ = 0;
  std::uint32_t address_ = 0;
  HeldStream out_;
};

}  // namespace reference
