#include "machine/Gus.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "machine/Clones.h"

namespace zub {

namespace {

using namespace gus;

// The sample period is this times the number of active voices. The assertion below keeps the
// division exact; a remainder would let the sample times drift away from the timeline.
constexpr std::int64_t kTicksPerVoiceSlot = kStreamTicksPerSecond / kVoiceSlotHz;
static_assert(kTicksPerVoiceSlot * kVoiceSlotHz == kStreamTicksPerSecond);

constexpr std::size_t kBlockSamples = 256;
constexpr std::uint32_t kFractionMask = (1u << kFractionBits) - 1;

// Current volume: 12 significant bits, one octave per exponent step, linear in the mantissa between; Linux's
// GUS driver builds register values from linear volumes the same way (sound/isa/gus/gus_volume.c,
// snd_gf1_lvol_to_gvol_raw).
struct VolumeTable {
  // Indexed by exponent (upper 4 bits) and mantissa (lower 8): 0xF00 gives 256 * 2^-9 = 0.5, and
  // 0xFFF gives 511 * 2^-9, about 0.998. Entry 0 stays exactly zero, which the tests for a silent
  // voice rely on.
  std::array<float, 4096> amplitude{};
  VolumeTable() {
    for (int v = 1; v < 4096; ++v) amplitude[v] = std::ldexp(static_cast<float>(256 + (v & 0xFF)), (v >> 8) - 24);
  }
};
// Built at the first call and constant from then on.
const VolumeTable& Volumes() {
  static const VolumeTable table;
  return table;
}

// The card's own pan law: left attenuated by t[p], right by t[15 - p], in steps of 0.0235 dB; 15 mutes.
struct PanTable {
  // The two sides read mirrored entries. Pan 7 takes 116 steps on the left (2.73 dB, gain 0.731)
  // and 141 on the right (3.31 dB, gain 0.683), so the two squares still add up to about 1.
  std::array<float, 16> gain{};
  PanTable() {
    constexpr std::array<int, 15> kSteps = {0, 13, 26, 41, 57, 75, 94, 116, 141, 169, 203, 244, 297, 372, 500};
    for (std::size_t p = 0; p < kSteps.size(); ++p)
      gain[p] = static_cast<float>(std::pow(10.0, -kSteps[p] * 0.0235 / 20.0));
    // Set outright because a mute must be exactly zero: no finite attenuation gives that, and
    // Heard and RenderVoice compare gains with 0.
    gain[15] = 0.0f;
  }
};
const PanTable& Pans() {
  static const PanTable table;
  return table;
}

// Sample() gives a byte's value times 512, the scale of the 9-bit fraction; in 16-bit units a byte counts 256.
constexpr float kSampleScale = 256.0f / (1 << kFractionBits);

// The card interpolates a byte s0 and the next, s1, with the fraction f: s0 * 512 + (s1 - s0) * f, the same
// integer as s0 * (512 - f) + s1 * f. The bytes at an address and the next, read as one 16-bit word, give
// that with one multiply-add of (s0, s1) by (512 - f, f) once each byte is widened to 16 bits.
#if defined(__SSE2__)
std::uint16_t BytesAt(const std::int8_t* at) {
  std::uint16_t bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return bytes;
}
#endif
#if defined(__x86_64__)
int FourAt(const std::int8_t* at) {
  int bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return bytes;
}
#endif

// Decides in Write whether a register takes the full 16 bits or just the upper byte of the data. A
// new 16-bit register has to be listed here if its case uses the byte.
bool IsWordRegister(std::uint8_t reg) {
  switch (reg) {
    case kFrequency:
    case kStartHigh:
    case kStartLow:
    case kEndHigh:
    case kEndLow:
    case kVolume:
    case kPositionHigh:
    case kPositionLow:
    case kDramLow: return true;
    default: return false;
  }
}

// Replaces bits 16 to 28 and keeps the low word: 0x00012345 with value 0xE003 becomes 0x00032345.
// Dropping the top three bits leaves 20 address and 9 fraction bits, so a position shifted down
// stays inside the pair table.
std::uint32_t WithHigh(std::uint32_t position, std::uint16_t value) {
  return (position & 0xFFFF) | (static_cast<std::uint32_t>(value & 0x1FFF) << 16);
}
std::uint32_t WithLow(std::uint32_t position, std::uint16_t value) { return (position & ~0xFFFFu) | value; }

AnalogLowPass CardFilter() {
  std::vector<AnalogLowPass::Section> sections = {{kFilterCutoffHz, 0}};
  for (const AnalogLowPass::Section& s : AntiAliasSections()) sections.push_back(s);
  return AnalogLowPass(std::move(sections));
}

}  // namespace

// --- GF1 ---

Gf1::Gf1(std::uint32_t dramBytes)
    : dramBytes_(std::min(dramBytes, kMaxDramBytes)),
      dram_(kMaxDramBytes + 4),
      output_(CardFilter(), kMinActiveVoices * kTicksPerVoiceSlot) {}

// Puts back the voices and the sample rate but leaves DRAM, its address and the reset register
// alone. Write has rendered what was due before it gets here, and drops the cached heard_
// afterwards.
void Gf1::Reset() {
  voices_.fill(Voice{});
  SetActiveVoices(kMinActiveVoices);
}

// More voices mean a longer period: twice as many halve the sample rate. The next sample keeps the
// time it already had, and the new period counts from there.
void Gf1::SetActiveVoices(int n) {
  active_ = std::max(n, kMinActiveVoices);
  output_.SetPeriod(active_ * kTicksPerVoiceSlot);
}

// Must follow each change of volume or pan, since the mixing reads the two gains and not the
// registers.
void Gf1::UpdateGains(Voice& v) {
  // The low four bits of the volume register do not count: 0xF000 to 0xF00F all use entry 0xF00.
  const float a = Volumes().amplitude[v.volume >> 4] * kSampleScale;
  v.gainLeft = a * Pans().gain[v.pan];
  v.gainRight = a * Pans().gain[15 - v.pan];
}

// Value is the whole 16-bit data latch, whatever the width of the register.
void Gf1::Write(int voice, std::uint8_t reg, std::uint16_t value, Time now) {
  // The DRAM address moves nothing the voices play: what is due is rendered at the next access that does.
  if (reg != kDramLow && reg != kDramHigh) Catch(now);
  // An 8-bit register lives in the upper half of the data: 0x0700 written to the pan register
  // gives 7.
  const std::uint8_t byte = static_cast<std::uint8_t>(IsWordRegister(reg) ? value : value >> 8);
  Voice& v = voices_[static_cast<std::size_t>(voice)];
  switch (reg) {
    case kVoiceControl: v.control = byte & 0x7F; break;
    case kFrequency: v.frequency = value; break;
    case kStartHigh: v.start = WithHigh(v.start, value); break;
    case kStartLow: v.start = WithLow(v.start, value); break;
    case kEndHigh: v.end = WithHigh(v.end, value); break;
    case kEndLow: v.end = WithLow(v.end, value); break;
    case kRampRate: v.rampRate = byte; break;
    case kRampStart: v.rampStart = byte; break;
    case kRampEnd: v.rampEnd = byte; break;
    case kVolume:
      v.volume = value;
      UpdateGains(v);
      break;
    case kPositionHigh: v.position = WithHigh(v.position, value); break;
    case kPositionLow: v.position = WithLow(v.position, value); break;
    case kPan:
      v.pan = byte & 0x0F;
      UpdateGains(v);
      break;
    case kRampControl: v.rampControl = byte; break;
    // Five bits holding the count less one: 0xCD gives 13 + 1 = 14. Counts below the minimum are
    // raised by SetActiveVoices.
    case kActiveVoices: SetActiveVoices((byte & 0x1F) + 1); break;
    // The 20-bit address is set in two parts that leave each other alone: low word 0x2345 and high
    // byte 0x01 make 0x12345.
    case kDramLow: dramAddress_ = (dramAddress_ & 0xF0000) | value; break;
    case kDramHigh: dramAddress_ = (dramAddress_ & 0xFFFF) | (static_cast<std::uint32_t>(byte & 0x0F) << 16); break;
    case kReset:
      reset_ = byte;
      // Clearing the run bit resets the voices at once, and RenderUntil pushes silence for as long
      // as it stays clear.
      if (!(byte & kRun)) Reset();
      break;
    default: break;
  }
  // These are the registers that can change a gain, the number of voices or the run bit, which is
  // what Heard looks at. Another register with such an effect must be added here, or DRAM writes
  // would go on using a stale answer.
  if (reg == kVolume || reg == kPan || reg == kActiveVoices || reg == kReset) heard_ = -1;
}

// Rendering comes first because playing moves the position and can set the stopped bit. Most
// registers read back at their number with kRead set; the DRAM address and reset registers answer
// at their own number. Bytes come back in the upper half, as they are written.
std::uint16_t Gf1::Read(int voice, std::uint8_t reg, Time now) {
  Catch(now);
  const Voice& v = voices_[static_cast<std::size_t>(voice)];
  const auto high = [](std::uint8_t b) { return static_cast<std::uint16_t>(b << 8); };
  const auto word = [](std::uint32_t w) { return static_cast<std::uint16_t>(w); };
  switch (reg) {
    case kRead | kVoiceControl: return high(v.control);
    case kRead | kFrequency: return v.frequency;
    case kRead | kStartHigh: return word(v.start >> 16);
    case kRead | kStartLow: return word(v.start);
    case kRead | kEndHigh: return word(v.end >> 16);
    case kRead | kEndLow: return word(v.end);
    case kRead | kRampRate: return high(v.rampRate);
    case kRead | kRampStart: return high(v.rampStart);
    case kRead | kRampEnd: return high(v.rampEnd);
    case kRead | kVolume: return v.volume;
    case kRead | kPositionHigh: return word(v.position >> 16);
    case kRead | kPositionLow: return word(v.position);
    case kRead | kPan: return high(v.pan);
    case kRead | kRampControl: return high(v.rampControl);
    // The count less one with the top two bits set: 14 voices read as 0xCD in the upper byte.
    case kRead | kActiveVoices: return high(static_cast<std::uint8_t>(0xC0 | (active_ - 1)));
    case kDramLow: return word(dramAddress_);
    case kDramHigh: return high(static_cast<std::uint8_t>(dramAddress_ >> 16));
    case kReset: return high(reset_);
    default: return 0;
  }
}

// Whether DRAM contents can matter to the sound now: the chip runs and an active voice has a gain
// that is not zero. The answer is cached, -1 meaning unknown. It disregards stopped voices, the
// DAC bit and the line output, so it may say yes for a silent card, which costs some early
// rendering but no accuracy.
bool Gf1::Heard() {
  if (heard_ < 0) {
    heard_ = 0;
    if (reset_ & kRun)
      for (int v = 0; v < active_ && !heard_; ++v)
        heard_ =
            voices_[static_cast<std::size_t>(v)].gainLeft != 0 || voices_[static_cast<std::size_t>(v)].gainRight != 0;
  }
  return heard_ == 1;
}

void Gf1::WriteDram(std::uint8_t value, Time now) {
  if (dramAddress_ >= dramBytes_) return;  // no memory fitted there
  if (Heard()) Catch(now);
  dram_[dramAddress_] = static_cast<std::int8_t>(value);
  dram_[kMaxDramBytes] = dram_[0];
}

void Gf1::WriteDramRun(std::uint32_t address, const std::uint8_t* values, std::size_t count) {
  if (count == 0) return;
  std::int8_t* const bytes = dram_.data() + address;
  std::memcpy(bytes, values, count);
  dram_[kMaxDramBytes] = dram_[0];
  dramAddress_ = address + static_cast<std::uint32_t>(count - 1);
}

// Needs no rendering first, since neither the bytes nor their address move as voices play.
std::uint8_t Gf1::ReadDram(Time) {
  return dramAddress_ < dramBytes_ ? static_cast<std::uint8_t>(dram_[dramAddress_]) : 0;
}

// The bit is inverted: set, it turns the line output off. What is due is rendered first so that
// earlier samples keep the old setting.
void Gf1::WriteMixControl(std::uint8_t value, Time now) {
  Catch(now);
  lineOut_ = !(value & kLineOutOff);
}

float Gf1::Sample(std::uint32_t position) const {
  const std::int8_t* at = dram_.data() + (position >> kFractionBits);
  const int f = static_cast<int>(position & kFractionMask);
  return static_cast<float>(at[0] * ((1 << kFractionBits) - f) + at[1] * f);
}

// Expects a position at or past the end, otherwise the unsigned overshoot would wrap.
void Gf1::ReachEnd(Voice& v) {
  if (v.control & kLoop) {
    // On from the start by the overshoot, fraction and all.
    const std::uint32_t over = v.position - v.end;
    // The remainder covers a step longer than the loop: start 1000, end 1600 and position 2900
    // overshoot by 1300, leaving 100, so play goes on at 1100. An empty or reversed loop stays at
    // its start, which also avoids a division by zero.
    v.position = v.end > v.start ? v.start + over % (v.end - v.start) : v.start;
  } else {
    // The voice stands exactly on its end and goes on putting out that sample; the bit is visible
    // when the control register is read.
    v.position = v.end;
    v.control |= kStopped;
  }
}

std::uint32_t Gf1::Mix(std::uint32_t position, std::uint32_t step, float gl, float gr, float* out,
                       std::size_t count) const {
  const std::int8_t* bytes = dram_.data();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four samples at a time: one multiply-add of (byte, next byte) by (512 - fraction, fraction)
  // interpolates each, exactly as the scalar line below does.
  const __m128 gains = _mm_setr_ps(gl, gr, gl, gr);
  const __m128i fractionMask = _mm_set1_epi32(static_cast<int>(kFractionMask));
  const __m128i whole = _mm_set1_epi32(1 << kFractionBits);
  for (; i + 4 <= count; i += 4) {
    const std::uint32_t p0 = position, p1 = p0 + step, p2 = p1 + step, p3 = p2 + step;
    __m128i two = _mm_cvtsi32_si128(BytesAt(bytes + (p0 >> kFractionBits)));
    two = _mm_insert_epi16(two, BytesAt(bytes + (p1 >> kFractionBits)), 1);
    two = _mm_insert_epi16(two, BytesAt(bytes + (p2 >> kFractionBits)), 2);
    two = _mm_insert_epi16(two, BytesAt(bytes + (p3 >> kFractionBits)), 3);
    const __m128i pair = _mm_srai_epi16(_mm_unpacklo_epi8(two, two), 8);
    const __m128i at =
        _mm_setr_epi32(static_cast<int>(p0), static_cast<int>(p1), static_cast<int>(p2), static_cast<int>(p3));
    const __m128i f = _mm_and_si128(at, fractionMask);
    const __m128i weights = _mm_add_epi32(_mm_slli_epi32(f, 16), _mm_sub_epi32(whole, f));
    const __m128 s = _mm_cvtepi32_ps(_mm_madd_epi16(pair, weights));
    float* o = out + 2 * i;
    _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(_mm_unpacklo_ps(s, s), gains)));
    _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_mul_ps(_mm_unpackhi_ps(s, s), gains)));
    position = p3 + step;
  }
#endif
  for (; i < count; ++i) {
    const std::int8_t* at = bytes + (position >> kFractionBits);
    const int f = static_cast<int>(position & kFractionMask);
    const float s = static_cast<float>(at[0] * ((1 << kFractionBits) - f) + at[1] * f);
    out[2 * i] += s * gl;
    out[2 * i + 1] += s * gr;
    position += step;
  }
  return position;
}

#if defined(__x86_64__)
// Mix with eight samples at a time, each sample worked out as Mix works it out. The positions go along
// twice: one by one, to load each sample's bytes (a gather costs more on some processors than eight
// loads), and side by side in a vector, for the weights.
ZUB_AVX2 std::uint32_t Gf1::MixAvx2(std::uint32_t position, std::uint32_t step, float gl, float gr, float* out,
                                    std::size_t count) const {
  const std::int8_t* bytes = dram_.data();
  // Each byte goes into the high byte of a 16-bit half, which makes it 256 times its value: the sums are
  // 256 times Mix's, still exact in a float, and the gains a 256th, so that every product is Mix's.
  constexpr float kUnscale = 1.0f / 256;
  const float ul = gl * kUnscale, ur = gr * kUnscale;
  const __m256 gains = _mm256_setr_ps(ul, ur, ul, ur, ul, ur, ul, ur);
  const __m256i widen = _mm256_setr_epi8(-1, 0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1, 0, -1, 1, -1, 4,
                                         -1, 5, -1, 8, -1, 9, -1, 12, -1, 13);
  const __m256i firstHalf = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i secondHalf = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  // Per sample, the position's low 16 bits in the high half and those of its complement in the low one:
  // masked to 9 bits, the fraction f and 511 - f, so that the weights (512 - f, f) are one add away. The
  // halves move on by 16-bit adds, the high one by the step, the low one back by it.
  const __m256i at = _mm256_add_epi32(
      _mm256_set1_epi32(static_cast<int>(position)),
      _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(static_cast<int>(step))));
  __m256i halves = _mm256_or_si256(_mm256_slli_epi32(at, 16), _mm256_andnot_si256(at, _mm256_set1_epi32(0xFFFF)));
  const std::uint32_t eight = 8 * step;
  const __m256i advance = _mm256_set1_epi32(static_cast<int>(eight << 16 | ((0u - eight) & 0xFFFF)));
  const __m256i fractions = _mm256_set1_epi32(static_cast<int>(kFractionMask << 16 | kFractionMask));
  const __m256i one = _mm256_set1_epi32(1);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const std::uint32_t p0 = position, p1 = p0 + step, p2 = p1 + step, p3 = p2 + step, p4 = p3 + step, p5 = p4 + step,
                        p6 = p5 + step, p7 = p6 + step;
    position = p7 + step;
    // Four bytes from each address on (the DRAM has room after its last), the first two taken.
    const auto four = [&](std::uint32_t p) { return FourAt(bytes + (p >> kFractionBits)); };
    const __m256i loaded =
        _mm256_setr_epi32(four(p0), four(p1), four(p2), four(p3), four(p4), four(p5), four(p6), four(p7));
    const __m256i pair = _mm256_shuffle_epi8(loaded, widen);
    const __m256i weights = _mm256_add_epi32(_mm256_and_si256(halves, fractions), one);
    const __m256 s = _mm256_cvtepi32_ps(_mm256_madd_epi16(pair, weights));
    float* o = out + 2 * i;
    _mm256_storeu_ps(o,
                     _mm256_add_ps(_mm256_loadu_ps(o), _mm256_mul_ps(_mm256_permutevar8x32_ps(s, firstHalf), gains)));
    _mm256_storeu_ps(
        o + 8, _mm256_add_ps(_mm256_loadu_ps(o + 8), _mm256_mul_ps(_mm256_permutevar8x32_ps(s, secondHalf), gains)));
    halves = _mm256_add_epi16(halves, advance);
  }
  return i < count ? Mix(position, step, gl, gr, out + 2 * i, count - i) : position;
}
#endif

void Gf1::AddHeld(float left, float right, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] += left;
    out[2 * i + 1] += right;
  }
}

#if defined(__x86_64__)
// AddHeld with four samples at a time.
ZUB_AVX2 void Gf1::AddHeldAvx2(float left, float right, float* out, std::size_t count) {
  const __m256 held = _mm256_setr_ps(left, right, left, right, left, right, left, right);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) _mm256_storeu_ps(out + 2 * i, _mm256_add_ps(_mm256_loadu_ps(out + 2 * i), held));
  AddHeld(left, right, out + 2 * i, count - i);
}
#endif

void Gf1::RenderVoice(Voice& v, float* out, std::size_t count) {
  const std::uint32_t step = v.frequency >> 1;  // bit 0 is not part of fc
  const float gl = v.gainLeft, gr = v.gainRight;
  const bool silent = gl == 0 && gr == 0;
  std::size_t i = 0;
  while (i < count) {
    if ((v.control & (kStopped | kStop)) || step == 0) {
      // A voice that does not move keeps putting out the sample where it stands.
      if (silent) return;
      const float s = Sample(v.position);
      if (s == 0) return;
#if defined(__x86_64__)
      if (UseAvx2()) return AddHeldAvx2(s * gl, s * gr, out + 2 * i, count - i);
#endif
      AddHeld(s * gl, s * gr, out + 2 * i, count - i);
      return;
    }
    // The end test follows every advance: samples until it fires.
    const std::uint32_t untilEnd = v.position >= v.end ? 1 : (v.end - v.position + step - 1) / step;
    const std::size_t n = std::min<std::size_t>(untilEnd, count - i);
    if (silent) {
      v.position += static_cast<std::uint32_t>(n) * step;
      i += n;
    } else {
#if defined(__x86_64__)
      v.position =
          UseAvx2() ? MixAvx2(v.position, step, gl, gr, out + 2 * i, n) : Mix(v.position, step, gl, gr, out + 2 * i, n);
#else
      v.position = Mix(v.position, step, gl, gr, out + 2 * i, n);
#endif
      i += n;
    }
    if (v.position >= v.end) ReachEnd(v);
  }
}

void Gf1::RenderUntil(std::int64_t tick) {
  const std::int64_t period = active_ * kTicksPerVoiceSlot;
  while (output_.NextSampleTick() < tick) {
    const std::int64_t due = (tick - output_.NextSampleTick() + period - 1) / period;
    const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(due, kBlockSamples));
    if (!(reset_ & kRun)) {
      output_.PushSilence(count);  // a chip held in reset plays nothing, and its voices stand still
      continue;
    }
    float* out = output_.MixSpace(count);
    for (int v = 0; v < active_; ++v) {
      Voice& voice = voices_[static_cast<std::size_t>(v)];
      // A voice that stands still at volume 0 adds nothing and stays as it is.
      const bool still = (voice.control & (kStopped | kStop)) || (voice.frequency >> 1) == 0;
      if (still && voice.gainLeft == 0 && voice.gainRight == 0) continue;
      RenderVoice(voice, out, count);
    }
    if (!(reset_ & kDacEnable) || !lineOut_) std::fill_n(out, 2 * count, 0.0f);
    output_.PushMixed(count);
  }
}

// --- card ---

// DRAM comes in 256 KiB banks, up to four.
Gus::Gus(std::uint16_t base, std::uint32_t dramKb)
    : base_(base), gf1_(std::min<std::uint32_t>(dramKb / 256, 4) * 256 * 1024) {}

// Each data half reads the register afresh at its own time. Ports not handled here read as 0xFF.
std::uint8_t Gus::Read(std::uint16_t port, Time now) {
  switch (static_cast<std::uint16_t>(port - base_)) {
    case kVoiceSelect: return static_cast<std::uint8_t>(voice_);
    case kRegisterSelect: return register_;
    case kDataLow: return static_cast<std::uint8_t>(gf1_.Read(voice_, register_, now));
    case kDataHigh: return static_cast<std::uint8_t>(gf1_.Read(voice_, register_, now) >> 8);
    case kDramData: return gf1_.ReadDram(now);
    default: return 0xFF;
  }
}

// The low data byte is just latched; writing the high byte commits both to the selected register.
// A 16-bit value therefore has to be written low half first, while an 8-bit register needs the
// high port alone.
void Gus::Write(std::uint16_t port, std::uint8_t value, Time now) {
  switch (static_cast<std::uint16_t>(port - base_)) {
    case kMixControl: gf1_.WriteMixControl(value, now); break;
    case kVoiceSelect: voice_ = value & (kVoices - 1); break;
    case kRegisterSelect: register_ = value; break;
    case kDataLow: data_ = static_cast<std::uint16_t>((data_ & 0xFF00) | value); break;
    case kDataHigh:
      data_ = static_cast<std::uint16_t>((data_ & 0x00FF) | value << 8);
      gf1_.Write(voice_, register_, data_, now);
      break;
    case kDramData: gf1_.WriteDram(value, now); break;
    default: break;
  }
}

void Gus::WriteWord(std::uint16_t port, std::uint16_t value, Time now) {
  if (static_cast<std::uint16_t>(port - base_) != kDataLow) return PortDevice::WriteWord(port, value, now);
  data_ = value;
  gf1_.Write(voice_, register_, data_, now);
}

// A driver's sequence (a sample upload sets the DRAM address and writes a byte, again and again): bytes
// poked taken whole, any other write as Write and WriteWord take it.
void Gus::WriteSequence(const PortWrite16* writes, std::size_t count, Time first) {
  const std::uint16_t select = static_cast<std::uint16_t>(base_ + kRegisterSelect),
                      low = static_cast<std::uint16_t>(base_ + kDataLow),
                      high = static_cast<std::uint16_t>(base_ + kDataHigh),
                      dram = static_cast<std::uint16_t>(base_ + kDramData);
  // A byte poked: the address's low word, its high byte, the byte. The five writes' bytes are compared
  // with those of a poke of address 0 and byte 0 in four words, leaving out the padding and the values
  // that vary.
  constexpr std::size_t kPoke = 5 * sizeof(PortWrite16);
  unsigned char shape[kPoke] = {}, matters[kPoke] = {};
  const PortWrite16 model[5] = {{select, kDramLow}, {low, 0, true}, {select, kDramHigh}, {high, 0}, {dram, 0}};
  for (std::size_t k = 0; k < 5; ++k) {
    unsigned char* at = shape + k * sizeof(PortWrite16);
    std::memcpy(at + offsetof(PortWrite16, port), &model[k].port, sizeof model[k].port);
    std::memcpy(at + offsetof(PortWrite16, value), &model[k].value, sizeof model[k].value);
    std::memcpy(at + offsetof(PortWrite16, word), &model[k].word, sizeof model[k].word);
    unsigned char* m = matters + k * sizeof(PortWrite16);
    std::memset(m + offsetof(PortWrite16, port), 0xFF, sizeof model[k].port);
    if (k == 0 || k == 2) std::memset(m + offsetof(PortWrite16, value), 0xFF, sizeof model[k].value);
    std::memset(m + offsetof(PortWrite16, word), 0xFF, sizeof model[k].word);
  }
  constexpr std::size_t kAt[4] = {0, 8, 16, kPoke - 8};
  std::uint64_t want[4], mask[4];
  for (std::size_t w = 0; w < 4; ++w) {
    std::memcpy(&want[w], shape + kAt[w], 8);
    std::memcpy(&mask[w], matters + kAt[w], 8);
  }
  auto poke = [&](const PortWrite16* p) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    std::uint64_t differ = 0;
    for (std::size_t w = 0; w < 4; ++w) {
      std::uint64_t x;
      std::memcpy(&x, b + kAt[w], 8);
      differ |= (x ^ want[w]) & mask[w];
    }
    return differ == 0;
  };
  auto address = [](const PortWrite16* p) { return std::uint32_t{p[3].value & 0x0Fu} << 16 | p[1].value; };
  // A byte poked at `at`: the same words with the address's low word and the low four bits of its high
  // byte compared too (where they lie in the words is known on a little-endian host).
  constexpr std::size_t kLowAt = sizeof(PortWrite16) + offsetof(PortWrite16, value) - kAt[1],
                        kHighAt = 3 * sizeof(PortWrite16) + offsetof(PortWrite16, value) - kAt[2];
  static_assert(kLowAt + 2 <= 8 && kHighAt + 1 <= 8);
  const std::uint64_t lowMask = mask[1] | std::uint64_t{0xFFFF} << (8 * kLowAt),
                      highMask = mask[2] | std::uint64_t{0x0F} << (8 * kHighAt);
  auto pokeAt = [&](const PortWrite16* p, std::uint32_t at) {
    if constexpr (std::endian::native != std::endian::little) {
      return poke(p) && address(p) == at;
    } else {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
      std::uint64_t x[4];
      for (std::size_t w = 0; w < 4; ++w) std::memcpy(&x[w], b + kAt[w], 8);
      const std::uint64_t low = want[1] | std::uint64_t{at & 0xFFFF} << (8 * kLowAt),
                          high = want[2] | std::uint64_t{at >> 16 & 0x0F} << (8 * kHighAt);
      return (((x[0] ^ want[0]) & mask[0]) | ((x[1] ^ low) & lowMask) | ((x[2] ^ high) & highMask) |
              ((x[3] ^ want[3]) & mask[3])) == 0;
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    const PortWrite16* p = writes + i;
    if (i + 5 <= count && poke(p)) {
      // While no voice is heard, bytes poked at addresses in a row go into DRAM at once; otherwise each
      // at its own time (only the byte's time matters: the address moves nothing the voices play).
      const std::uint32_t from = address(p);
      constexpr std::size_t kRun = 256;
      std::uint8_t values[kRun];
      std::size_t n = 0;
      if (!gf1_.Heard()) {
        // As many as there are writes for, up to the end of the memory fitted.
        const std::size_t most =
            std::min<std::size_t>({kRun, (count - i) / 5, from < gf1_.DramBytes() ? gf1_.DramBytes() - from : 0});
        while (n < most && pokeAt(writes + i, from + static_cast<std::uint32_t>(n))) {
          values[n++] = static_cast<std::uint8_t>(writes[i + 4].value);
          i += 5;
        }
        gf1_.WriteDramRun(from, values, n);
      }
      if (n == 0) {
        gf1_.SetDramAddress(from);
        gf1_.WriteDram(static_cast<std::uint8_t>(p[4].value), first + static_cast<Time>(i + 4) * kBusCycleNs);
        i += 5;
      }
      const PortWrite16* last = writes + i - 5;
      register_ = kDramHigh;
      data_ = static_cast<std::uint16_t>((last[1].value & 0x00FF) | (last[3].value & 0xFF) << 8);
      --i;  // the loop's step
      continue;
    }
    const Time now = first + static_cast<Time>(i) * kBusCycleNs;
    if (p->word) {
      WriteWord(p->port, p->value, now);
    } else {
      Write(p->port, static_cast<std::uint8_t>(p->value), now);
    }
  }
}

void Gus::Prepare(std::int64_t firstFrame, std::size_t count) {
  if (count == 0) return;
  const std::int64_t lastFrameTick = (firstFrame + static_cast<std::int64_t>(count) - 1) * kStreamTicksPerFrame;
  // One tick past the last frame, because a sample falling exactly on that frame is needed for it
  // and RenderUntil stops short of its bound.
  gf1_.RenderUntil(lastFrameTick + 1);
  gf1_.Output().Handover();
}

// Uses the output's rendering side alone and leaves voices and DRAM untouched, so the machine's
// thread may go on changing them meanwhile.
void Gus::Render(std::int64_t firstFrame, std::size_t count, float* mix) {
  if (count == 0) return;
  gf1_.Output().Render(firstFrame, count, mix);
}

}  // namespace zub
