// The software mixer: on every timer interrupt, count down to the next tick, mix the four channels into
// one unsigned 8-bit sample and send it to the port DAC or, in direct mode, to the Sound Blaster's DSP.
#include "machine/Pc.h"
#include "player/Engine.h"
#include "player/Output.h"

namespace {

constexpr std::uint8_t kDspDirectOutput = 0x10;
constexpr std::uint8_t kDspBusy = 0x80;
constexpr std::uint8_t kDspReady = 0xAA;  // what the DSP's data port reads after a reset
constexpr std::uint16_t kDspResetPort = 0x06;
constexpr std::uint16_t kDspReadDataPort = 0x0A;
constexpr std::uint16_t kDspResetAttempts = 100;
// A real DSP takes its next byte a few microseconds after the last one; 64 status reads are far more
// than that, and bound the wait where no DSP answers (PlayerInit failed, and the intro went on).
constexpr int kDspWaitReads = 64;

// The byte mixed is the one at the position before the advance; a segment of 0 is a channel that has no
// sample data (none started yet, or an empty sample), and contributes silence without a read.
inline void MixChannel(std::uint16_t ch, const std::uint8_t* memory, std::int16_t& sum) {
  ChannelStateType& c = ChannelState[ch];
  const std::int8_t s =
      c.sampleSegment ? static_cast<std::int8_t>(memory[(std::uint32_t{c.sampleSegment} << 4) + c.position]) : 0;
  sum = static_cast<std::int16_t>(sum + s * static_cast<std::int8_t>(c.mixVolume & 0xFF));
  const std::uint32_t fraction = std::uint32_t{c.positionFraction} + c.stepFraction;
  c.positionFraction = static_cast<std::uint16_t>(fraction);
  c.position = static_cast<std::uint16_t>(c.position + c.stepInteger + (fraction >> 16));
  if (c.position >= c.endOffset) ChannelEnd(ch);
}

// The high byte of the 16-bit sum, flipped to unsigned: sum div 256 rounded down, plus 128.
inline std::uint8_t MixOutputSample() {
  const std::uint8_t* memory = SegmentPtr(0);
  std::int16_t sum = 0;
  MixChannel(0, memory, sum);
  MixChannel(1, memory, sum);
  MixChannel(2, memory, sum);
  MixChannel(3, memory, sum);
  return static_cast<std::uint8_t>((static_cast<std::uint16_t>(sum) >> 8) ^ 0x80);
}

inline void CountDownTick() {
  PlayerState.tickCountdown = static_cast<std::uint16_t>(PlayerState.tickCountdown - 1);
  if (PlayerState.tickCountdown == 0) PlayerTick();
}

void PulseDspReset(std::uint16_t base) {
  PortOut(static_cast<std::uint16_t>(base + kDspResetPort), 1);
  Delay(1);
  PortOut(static_cast<std::uint16_t>(base + kDspResetPort), 0);
  Delay(1);
}

}  // namespace

void DacSampleHandler() {
  CountDownTick();
  PortOut(PlayerState.port, MixOutputSample());
  PortOut(kPicPort, kEndOfInterrupt);
}

// The command byte goes out before the tick and the mixing; the DSP waits for its data byte meanwhile.
void BlasterSampleHandler() {
  DspWait();
  PortOut(PlayerState.dspWritePort, kDspDirectOutput);
  CountDownTick();
  const std::uint8_t out = MixOutputSample();
  DspWait();
  PortOut(PlayerState.dspWritePort, out);
  PortOut(kPicPort, kEndOfInterrupt);
}

void DspWait() { PortPoll(PlayerState.dspWritePort, kDspBusy, false, kDspWaitReads); }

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

// The answer decides on the attempts left, not on the last byte read: 0xAA on the 101st read still fails.
std::uint16_t ResetDsp(std::uint16_t base) {
  std::uint16_t attempts = kDspResetAttempts;
  PulseDspReset(base);
  while (PortIn(static_cast<std::uint16_t>(base + kDspReadDataPort)) != kDspReady && attempts != 0) {
    PulseDspReset(base);
    --attempts;
  }
  return attempts != 0;
}
