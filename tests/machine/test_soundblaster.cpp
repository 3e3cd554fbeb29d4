// The Sound Blaster's DSP through its ports, the way the module player's driver uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "machine/Machine.h"
#include "tests/TestMachine.h"

namespace {

using zub::Machine;
using zub::MachineConfig;
using zub::Time;

constexpr std::uint16_t kBase = 0x220;
constexpr std::uint16_t kReset = kBase + 0x06, kData = kBase + 0x0A, kWrite = kBase + 0x0C, kStatus = kBase + 0x0E;

using Capture = AudioCapture;

std::size_t FrameAt(Time t) { return static_cast<std::size_t>(zub::TicksAt(t, zub::kAudioRateHz)); }

// The player's reset: a pulse of 1 ms, 1 ms to answer, up to 100 retries.
struct ResetResult {
  bool ok = false;
  int pulses = 0;
  Time took = 0;
};
ResetResult ResetDsp(Machine& m) {
  ResetResult r;
  const Time start = m.Now();
  const auto pulse = [&] {
    m.Out(kReset, 1);
    m.Delay(1);
    m.Out(kReset, 0);
    m.Delay(1);
    ++r.pulses;
  };
  int attempts = 100;
  pulse();
  while (m.In(kData) != 0xAA && attempts != 0) {
    pulse();
    --attempts;
  }
  r.ok = attempts != 0;
  r.took = m.Now() - start;
  return r;
}

void Send(Machine& m, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    while (m.In(kWrite) & 0x80) {
    }
    m.Out(kWrite, b);
  }
}

TEST(SoundBlaster, ResetHandshakeAnswersAtOnceWithACard) {
  Machine m;
  const ResetResult r = ResetDsp(m);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.pulses, 1);
  EXPECT_EQ(m.In(kReset), 0xFF);
}

TEST(SoundBlaster, ResetHandshakeGivesUpAfter101PulsesWithoutACard) {
  MachineConfig config;
  config.sbPort.reset();
  Machine m(config);
  const ResetResult r = ResetDsp(m);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.pulses, 101);
  EXPECT_GE(r.took, 202 * zub::kNsPerMs);
  EXPECT_LE(r.took, 205 * zub::kNsPerMs);
  for (std::uint16_t port : {kReset, kData, kWrite, kStatus}) EXPECT_EQ(m.In(port), 0xFF) << port;
}

TEST(SoundBlaster, AnswerByteComesAbout20usAfterTheEndOfTheResetPulse) {
  Machine m;
  ASSERT_TRUE(ResetDsp(m).ok);
  Send(m, {0xE1});  // version: 2.01
  EXPECT_EQ(m.In(kStatus) & 0x80, 0x80);
  EXPECT_EQ(m.In(kData), 0x02);
  EXPECT_EQ(m.In(kData), 0x01);
  EXPECT_EQ(m.In(kStatus) & 0x80, 0x00);

  m.Out(kReset, 1);
  m.AdvanceTo(m.Now() + 5'000);
  m.Out(kReset, 0);
  const Time released = m.Now();
  EXPECT_EQ(m.In(kStatus) & 0x80, 0x00);  // nothing new yet...
  EXPECT_EQ(m.In(kData), 0x01);           // ...so the last byte again
  EXPECT_EQ(m.In(kWrite) & 0x80, 0x80);   // still starting up
  m.AdvanceTo(released + 15'000);
  EXPECT_EQ(m.In(kStatus) & 0x80, 0x00);
  m.AdvanceTo(released + 25'000);
  EXPECT_EQ(m.In(kStatus) & 0x80, 0x80);
  EXPECT_EQ(m.In(kData), 0xAA);
  EXPECT_EQ(m.In(kStatus) & 0x80, 0x00);
  EXPECT_EQ(m.In(kData), 0xAA);
  EXPECT_EQ(m.In(kWrite) & 0x80, 0x00);

  // A pulse shorter than 3 us goes unnoticed.
  m.Out(kReset, 1);
  m.Out(kReset, 0);
  m.AdvanceTo(m.Now() + 50'000);
  EXPECT_EQ(m.In(kStatus) & 0x80, 0x00);
}

TEST(SoundBlaster, WriteBufferIsBusyForAFewMicrosecondsAfterEachByte) {
  Machine m;
  ASSERT_TRUE(ResetDsp(m).ok);
  EXPECT_EQ(m.In(kWrite) & 0x80, 0x00);
  m.Out(kWrite, 0xD3);
  const Time written = m.Now();
  int busyReads = 0;
  while (m.In(kWrite) & 0x80) ++busyReads;
  EXPECT_GE(busyReads, 1);
  EXPECT_LE(m.Now() - written, 4'000);
}

double Settled(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += s[2 * i];
  return sum / static_cast<double>(to - from);
}

TEST(SoundBlaster, DirectOutputLevelsReachTheOutputThroughTheSpeakerSwitch) {
  struct Case {
    std::uint8_t value;
    bool speaker;
    double level;
  };
  for (const Case c : {Case{0xFF, true, 32512}, Case{0x80, true, 0}, Case{0x00, true, -32768}, Case{0xC0, true, 16384},
                       Case{0xFF, false, 0}}) {
    Machine m;
    Capture cap(m);
    ASSERT_TRUE(ResetDsp(m).ok);
    if (c.speaker) Send(m, {0xD1});
    Send(m, {0x10, c.value});
    m.AdvanceTo(m.Now() + 3 * zub::kNsPerMs);
    const auto& s = cap.Take();
    const std::size_t end = s.size() / 2;
    EXPECT_NEAR(Settled(s, end - 48, end), c.level, 1.0) << int{c.value} << " " << c.speaker;
    EXPECT_EQ(s[2 * end - 2], s[2 * end - 1]);  // mono on both sides
  }
}

TEST(SoundBlaster, SpeakerIsOffAfterResetAndOtherCommandsSwallowTheirData) {
  Machine m;
  Capture cap(m);
  ASSERT_TRUE(ResetDsp(m).ok);
  Send(m, {0xD1, 0x10, 0xFF});
  ASSERT_TRUE(ResetDsp(m).ok);
  // 0xD1 as the data of a time constant, of a DMA transfer and of an identification must not turn the
  // speaker on.
  Send(m, {0x40, 0xD1, 0x14, 0xD1, 0xD1, 0xE0, 0xD1});
  EXPECT_EQ(m.In(kData), 0x2E);  // the identification answers its byte inverted
  Send(m, {0x10, 0xFF});
  m.AdvanceTo(m.Now() + 3 * zub::kNsPerMs);
  const auto& s = cap.Take();
  const std::size_t end = s.size() / 2;
  EXPECT_EQ(Settled(s, end - 96, end), 0.0);
  Send(m, {0xD1});
  m.AdvanceTo(m.Now() + 3 * zub::kNsPerMs);
  const auto& t = cap.Take();
  EXPECT_NEAR(Settled(t, t.size() / 2 - 48, t.size() / 2), 32512, 1.0);
}

TEST(SoundBlaster, OutputStepsThroughTheCardsLowPassFromTheMomentOfTheWrite) {
  Machine m;
  Capture cap(m);
  ASSERT_TRUE(ResetDsp(m).ok);
  Send(m, {0xD1, 0x10});
  m.AdvanceTo(m.Now() + 7'777);
  m.Out(kWrite, 0xC0);  // half way up, so the overshoot stays in range
  const Time at = m.Now();
  m.AdvanceTo(m.Now() + 2 * zub::kNsPerMs);
  const auto& s = cap.Take();
  const std::size_t first = FrameAt(at - 1) + 1;  // the first frame at or after the write
  for (std::size_t i = first - 20; i < first; ++i) ASSERT_EQ(s[2 * i], 0) << i;
  // A second-order Butterworth low-pass at 4.8 kHz: 10-90 % in about 70 us, a few per cent overshoot.
  const double top = 16384;
  std::size_t rise10 = 0, rise90 = 0;
  double peak = 0;
  for (std::size_t i = first; i < s.size() / 2; ++i) {
    if (!rise10 && s[2 * i] >= 0.1 * top) rise10 = i;
    if (!rise90 && s[2 * i] >= 0.9 * top) rise90 = i;
    peak = std::max(peak, static_cast<double>(s[2 * i]));
  }
  const double riseUs = static_cast<double>(rise90 - rise10) * 1e6 / 48000;
  EXPECT_GT(riseUs, 45);
  EXPECT_LT(riseUs, 110);
  EXPECT_GT(peak, top * 1.02);
  EXPECT_LT(peak, top * 1.07);
}

}  // namespace
