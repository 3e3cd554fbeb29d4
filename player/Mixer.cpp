// The software mixer: on every timer interrupt, count down to the next tick, mix the module's channels into
// one unsigned 8-bit sample and send it to the port DAC or, in direct mode, to the Sound Blaster's DSP.
// The engine's voice procedures for these devices set the fields the mixing reads.
//
// Headroom: each channel adds its signed byte times its volume (at most 128 x 64 = 8192); the output is
// that sum over 256 for up to four channels, over 512 for five to eight, 1024 for nine to sixteen and
// 2048 for seventeen to thirty-two: the sum shifted right, as the 8-bit mixers of the time divided by
// the next power of two of their voices so that all of them at full volume never overflow the byte
// (the DAC gets 1/4, 1/8 .. 1/32 of its range a channel). Four channels keep every bit they always had;
// a module of 6 plays at 6/8 of the loudness four full channels reach, and nothing clips.
//
// A module is outside input: periods are looked up clamped to the step table's 0..1023, and 9xx beyond
// the sample's end takes the channel to its end at once.
#include "player/Mixer.h"

#include <algorithm>
#include <cstdlib>

#include "machine/Pc.h"
#include "player/BlasterDriver.h"

StepTableType StepTable;

void BuildStepTable() {
  for (std::uint32_t p = 1; p < 1024; ++p) {
    // The truncation of the frequency comes before the scaling; it is part of the values.
    const std::uint64_t whole = kAmigaClock / p;
    const std::uint64_t step = (whole * 65536) / PlayerState.mixRate;
    StepTable.integer[p] = static_cast<std::uint16_t>(step >> 16);
    StepTable.fraction[p] = static_cast<std::uint16_t>(step & 0xFFFF);
  }
}

namespace {

constexpr std::uint8_t kDspDirectOutput = 0x10;
constexpr std::uint16_t kLastStep = 1023;

// A channel's position moves on by its 16.16 step.
inline void StepPosition(std::uint16_t& position, std::uint16_t& positionFraction, std::uint16_t stepInteger,
                         std::uint16_t stepFraction) {
  const std::uint32_t fraction = std::uint32_t{positionFraction} + stepFraction;
  positionFraction = static_cast<std::uint16_t>(fraction);
  position = static_cast<std::uint16_t>(position + stepInteger + (fraction >> 16));
}

// The byte mixed is the one at the position before the advance; a segment of 0 is a channel that has no
// sample data (none started yet, or an empty sample), and contributes silence without a read.
inline void MixChannel(std::uint16_t ch, const std::uint8_t* memory, int& sum) {
  ChannelStateType& c = ChannelState[ch];
  const std::int8_t s =
      c.sampleSegment ? static_cast<std::int8_t>(memory[(std::uint32_t{c.sampleSegment} << 4) + c.position]) : 0;
  const int product = s * static_cast<std::int8_t>(c.mixVolume & 0xFF);
  sum += product;
  if (PlayerOptions.keepLevels)
    c.level = static_cast<std::uint16_t>(std::max<int>(c.level, product < 0 ? -product : product));
  StepPosition(c.position, c.positionFraction, c.stepInteger, c.stepFraction);
  if (c.position >= c.endOffset) ChannelEnd(ch);
}

// The sum's shift for the channel count: 8 for 1 to 4 channels, one more each time the count doubles.
inline int MixShift() { return 8 + HeadroomHalvings(); }

// The sum shifted down, flipped to unsigned: for four channels the high byte of the 16-bit sum, sum div
// 256 rounded down, plus 128.
inline std::uint8_t OutputByte(int sum, int shift) { return static_cast<std::uint8_t>((sum >> shift) ^ 0x80); }

inline std::uint8_t MixOutputSample() {
  const std::uint8_t* memory = SegmentPtr(0);
  int sum = 0;
  for (std::uint16_t ch = 0; ch < PlayerState.channelCount; ++ch) MixChannel(ch, memory, sum);
  return OutputByte(sum, MixShift());
}

inline void CountDownTick() {
  PlayerState.tickCountdown = static_cast<std::uint16_t>(PlayerState.tickCountdown - 1);
  if (PlayerState.tickCountdown == 0) PlayerTick();
}

void StepLookup(ChannelStateType& c, int period) {
  const std::uint16_t p = static_cast<std::uint16_t>(period < 0 ? 0 : period > kLastStep ? kLastStep : period);
  c.stepInteger = StepTable.integer[p];
  c.stepFraction = StepTable.fraction[p];
}

// --- the engine's voice procedures ---

void PlayNote(std::uint16_t ch) {
  ChannelStateType& c = ChannelState[ch];
  const SampleInfo& s = ModuleData.samples[c.sampleNumber];
  c.positionFraction = 0;
  c.position = 0;
  c.endOffset = s.length;
  c.sampleSegment = s.dataSegment;
  c.loops = s.loops;
  c.loopStart = s.loopStart;
  StepLookup(c, c.period);
}

void SetPitch(std::uint16_t ch, int period) { StepLookup(ChannelState[ch], period); }

// The mixer reads the byte at `position` before its end test; one past the end lies outside the data.
void SetOffset(std::uint16_t ch, std::uint16_t offset) {
  ChannelStateType& c = ChannelState[ch];
  if (offset >= c.endOffset) offset = c.endOffset ? static_cast<std::uint16_t>(c.endOffset - 1) : 0;
  c.position = offset;
}

void SetTempo(std::uint16_t tempo) {
  PlayerState.samplesPerTick = static_cast<std::uint16_t>(std::uint32_t{PlayerState.baseSamplesPerTick} * 125 / tempo);
  PlayerState.tickCountdown = PlayerState.samplesPerTick;
}

}  // namespace

const VoiceType MixerVoice = {PlayNote, SetPitch, SetOffset, SetTempo};

namespace {

std::uint8_t TickAndMix() {
  CountDownTick();
  return MixOutputSample();
}

// The channels that sound in a run: their data, position and step, volume.
struct RunLane {
  const std::uint8_t* data;
  std::uint32_t at, step;
  int volume;
};

// `count` samples of the first `lanes` lanes, summed and put out as MixOutputSample does.
template <int lanes>
void MixLanes(const RunLane* lane, std::uint8_t* out, std::size_t count, int shift) {
  // In locals: the bytes written could otherwise be taken for any of the lanes' fields.
  const std::uint8_t* data[lanes];
  std::uint32_t at[lanes], step[lanes];
  int volume[lanes];
  for (int c = 0; c < lanes; ++c) {
    data[c] = lane[c].data;
    at[c] = lane[c].at;
    step[c] = lane[c].step;
    volume[c] = lane[c].volume;
  }
  if constexpr (lanes >= 3) {
    // The positions side by side in one vector, which frees the registers the fields would take.
    using Positions = std::uint32_t __attribute__((vector_size(16)));
    Positions position{}, advance{};
    for (int c = 0; c < lanes; ++c) {
      position[c] = at[c];
      advance[c] = step[c];
    }
    for (std::size_t k = 0; k < count; ++k) {
      const Positions index = position >> 16;
      position += advance;
      int sum = 0;
      for (int c = 0; c < lanes; ++c) sum += static_cast<std::int8_t>(data[c][index[c]]) * volume[c];
      out[k] = OutputByte(sum, shift);
    }
    return;
  }
  for (std::size_t k = 0; k < count; ++k) {
    int sum = 0;
    for (int c = 0; c < lanes; ++c) {
      sum += static_cast<std::int8_t>(data[c][at[c] >> 16]) * volume[c];
      at[c] += step[c];
    }
    out[k] = OutputByte(sum, shift);
  }
}

// The same for five lanes or more, in fours and the rest.
void MixManyLanes(const RunLane* lane, int lanes, std::uint8_t* out, std::size_t count, int shift) {
  const std::uint8_t* data[kMaxChannels];
  std::uint32_t at[kMaxChannels], step[kMaxChannels];
  int volume[kMaxChannels];
  for (int c = 0; c < lanes; ++c) {
    data[c] = lane[c].data;
    at[c] = lane[c].at;
    step[c] = lane[c].step;
    volume[c] = lane[c].volume;
  }
  for (std::size_t k = 0; k < count; ++k) {
    int sum = 0;
    for (int c = 0; c < lanes; ++c) {
      sum += static_cast<std::int8_t>(data[c][at[c] >> 16]) * volume[c];
      at[c] += step[c];
    }
    out[k] = OutputByte(sum, shift);
  }
}

// The loudest of a channel's bytes from `first` to `last`, as a magnitude 0..128: every byte where they are
// few, every so many where a high note runs over many in one run.
int LoudestByte(const std::uint8_t* data, std::uint32_t first, std::uint32_t last) {
  constexpr std::uint32_t kMostBytes = 1024;
  const std::uint32_t stride = (last - first) / kMostBytes + 1;
  int highest = 0, lowest = 0;
  if (stride == 1) {
    for (std::uint32_t k = first; k <= last; ++k) {
      const int s = static_cast<std::int8_t>(data[k]);
      highest = std::max(highest, s);
      lowest = std::min(lowest, s);
    }
  } else {
    for (std::uint32_t k = first; k <= last; k += stride) {
      const int s = static_cast<std::int8_t>(data[k]);
      highest = std::max(highest, s);
      lowest = std::min(lowest, s);
    }
  }
  return std::max(highest, -lowest);
}

// `count` samples in which no tick falls, summed as MixOutputSample sums them, in any order. A channel's position and
// fraction are one 32-bit number that its 16.16 step adds to, wrapping as the two 16-bit fields do; while it does not
// wrap, the sample at which it reaches its end is known ahead. The samples up to the first such end go through in one
// loop over the channels that sound (a channel without data, or at volume 0, adds nothing and is not read); then the
// channel ends, and the rest follows.
//
// `kCount`: the channel count known when it is compiled (the four of most modules, whose loops over the
// channels then unroll), or 0 for PlayerState.channelCount.
template <std::uint16_t kCount>
void MixRunOf(std::uint8_t* out, std::size_t count) {
  const std::uint8_t* memory = SegmentPtr(0);
  const std::uint16_t channels = kCount ? kCount : PlayerState.channelCount;
  const int shift = kCount == 4 ? 8 : MixShift();
  for (std::size_t i = 0; i < count;) {
    std::size_t run = count - i;
    std::size_t until[kMaxChannels];
    bool ends[kMaxChannels];
    for (std::uint16_t ch = 0; ch < channels; ++ch) {
      const ChannelStateType& c = ChannelState[ch];
      const std::uint32_t step = std::uint32_t{c.stepInteger} << 16 | c.stepFraction;
      const std::uint32_t at = std::uint32_t{c.position} << 16 | c.positionFraction;
      const std::uint32_t end = std::uint32_t{c.endOffset} << 16;
      const std::size_t left = count - i;
      const std::uint64_t reach = std::uint64_t{at} + std::uint64_t{step} * left;
      until[ch] = left;
      ends[ch] = false;
      if (reach > 0xFFFFFFFF) {
        until[ch] = 1;  // the position wraps within the run: one sample at a time
        ends[ch] = static_cast<std::uint32_t>(at + step) >> 16 >= c.endOffset;
      } else if (reach >= end) {
        until[ch] = at + step >= end ? 1 : static_cast<std::size_t>((std::uint64_t{end} - at + step - 1) / step);
        ends[ch] = true;
      }
      run = std::min(run, until[ch]);
    }
    RunLane lane[kMaxChannels];
    int lanes = 0;
    for (std::uint16_t ch = 0; ch < channels; ++ch) {
      const ChannelStateType& c = ChannelState[ch];
      const int volume = static_cast<std::int8_t>(c.mixVolume & 0xFF);
      if (c.sampleSegment && volume != 0)
        lane[lanes++] = {memory + (std::uint32_t{c.sampleSegment} << 4),
                         std::uint32_t{c.position} << 16 | c.positionFraction,
                         std::uint32_t{c.stepInteger} << 16 | c.stepFraction, volume};
    }
    switch (lanes) {
      case 0: std::fill_n(out + i, run, std::uint8_t{0x80}); break;
      case 1: MixLanes<1>(lane, out + i, run, shift); break;
      case 2: MixLanes<2>(lane, out + i, run, shift); break;
      case 3: MixLanes<3>(lane, out + i, run, shift); break;
      case 4: MixLanes<4>(lane, out + i, run, shift); break;
      default: MixManyLanes(lane, lanes, out + i, run, shift); break;
    }
    // Each sounding channel's level, where something shows it: within a run its position does not wrap
    // and its volume holds, so the bytes it mixed are those from its first position to its last.
    for (std::uint16_t ch = 0; PlayerOptions.keepLevels && ch < channels; ++ch) {
      ChannelStateType& c = ChannelState[ch];
      const int volume = static_cast<std::int8_t>(c.mixVolume & 0xFF);
      if (!c.sampleSegment || volume == 0) continue;
      const std::uint32_t at = std::uint32_t{c.position} << 16 | c.positionFraction;
      const std::uint32_t step = std::uint32_t{c.stepInteger} << 16 | c.stepFraction;
      const std::uint32_t last = (at + step * static_cast<std::uint32_t>(run - 1)) >> 16;
      const int loudest =
          LoudestByte(memory + (std::uint32_t{c.sampleSegment} << 4), at >> 16, last) * std::abs(volume);
      c.level = static_cast<std::uint16_t>(std::max<int>(c.level, loudest));
    }
    for (std::uint16_t ch = 0; ch < channels; ++ch) {
      ChannelStateType& c = ChannelState[ch];
      const std::uint32_t step = std::uint32_t{c.stepInteger} << 16 | c.stepFraction;
      const std::uint32_t after =
          (std::uint32_t{c.position} << 16 | c.positionFraction) + step * static_cast<std::uint32_t>(run);
      c.position = static_cast<std::uint16_t>(after >> 16);
      c.positionFraction = static_cast<std::uint16_t>(after);
      if (ends[ch] && until[ch] == run) ChannelEnd(ch);
    }
    i += run;
  }
}

void MixRun(std::uint8_t* out, std::size_t count) {
  if (PlayerState.channelCount == 4) return MixRunOf<4>(out, count);
  MixRunOf<0>(out, count);
}

// TickAndMix for the samples before the next tick (whose row hook may read the clock), up to `count`
// and one run at most; gives how many.
std::size_t TickAndMixMany(std::uint8_t* out, std::size_t count) {
  constexpr std::size_t kRun = 256;
  // The countdown reaches 0 at the tick's sample (a countdown of 0 first wraps to 65535).
  const std::size_t quiet =
      std::min({count, kRun, std::size_t{static_cast<std::uint16_t>(PlayerState.tickCountdown - 1)}});
  if (quiet == 0) return 0;
  MixRun(out, quiet);
  PlayerState.tickCountdown = static_cast<std::uint16_t>(PlayerState.tickCountdown - quiet);
  return quiet;
}

// --- the handlers' port scripts: what the machine is told each handler does ---
//
// A handler that hands the machine its port accesses as a script (HandlerAddress with a PortScript) is
// run by the machine without calling it, and while the foreground waits, many of its interrupts at
// once: the machine works out ahead when each interrupt comes and when each access falls, asks the card
// how its status reads meanwhile, lets the program make the bytes, and hands the card the whole run.
// The machine does so for two shapes of script, the ones below:
//   port DAC:      make, OUT the byte made, end of interrupt
//   Sound Blaster: wait until the DSP takes a byte, OUT the direct-output command, make, wait, OUT the
//                  byte made, end of interrupt
// with every access but the end of interrupt on the card's own ports, each wait bounded, and `make` (and
// `makeMany`, the same bytes for a run) making no machine call: it only reads the clock and the player's
// own records. The check mode stops the run where `make` calls the machine; a test counts the
// interrupts run in batches, which fail to come in batches where a script here leaves these shapes.
// The output is the same either way: another script only runs slower.

// The scripts for the ports in PlayerState, made anew when they change.
struct HandlerPorts {
  std::uint16_t port = 0, dspWritePort = 0;
  zub::PortScript dac, blaster;
};
HandlerPorts handlerPorts;

const HandlerPorts& Scripts() {
  HandlerPorts& h = handlerPorts;
  if (h.dac.count && h.port == PlayerState.port && h.dspWritePort == PlayerState.dspWritePort) return h;
  using zub::PortOp;
  h.port = PlayerState.port;
  h.dspWritePort = PlayerState.dspWritePort;
  h.dac = {
      {PortOp::Make(), PortOp::OutMade(h.port), PortOp::Out(kPicPort, kEndOfInterrupt)}, 3, TickAndMix, TickAndMixMany};
  // The command byte goes out before the tick and the mixing; the DSP waits for its data byte meanwhile.
  h.blaster = {{DspWaitOp(), PortOp::Out(h.dspWritePort, kDspDirectOutput), PortOp::Make(), DspWaitOp(),
                PortOp::OutMade(h.dspWritePort), PortOp::Out(kPicPort, kEndOfInterrupt)},
               6,
               TickAndMix,
               TickAndMixMany};
  return h;
}

}  // namespace

const zub::PortScript& DacScript() { return Scripts().dac; }
const zub::PortScript& BlasterScript() { return Scripts().blaster; }

void DacSampleHandler() { PortRunScript(DacScript()); }

void BlasterSampleHandler() { PortRunScript(BlasterScript()); }

// The loop is the one of the data being played, which a tone portamento to another sample keeps. The
// position wraps with the step's overshoot, as a position of ever so many bytes at a high note must, so a
// loop sounds at the rate divided by its length; a loop whose start does not lie before its end ends the
// channel like a one-shot sample.
void ChannelEnd(std::uint16_t channel) {
  ChannelStateType& c = ChannelState[channel];
  if (c.loops && c.loopStart < c.endOffset) {
    const std::uint16_t length = static_cast<std::uint16_t>(c.endOffset - c.loopStart);
    const std::uint16_t overshoot = c.position > c.endOffset ? static_cast<std::uint16_t>(c.position - c.endOffset) : 0;
    c.position = static_cast<std::uint16_t>(c.loopStart + overshoot % length);
    return;
  }
  c.active = 0;
  c.mixVolume = 0;
  c.stepFraction = 0;
  c.stepInteger = 0;
  c.position = 0;
}
