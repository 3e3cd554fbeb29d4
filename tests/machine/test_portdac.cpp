// The 8-bit DAC on the printer port: every byte written is the output level until the next.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "machine/Machine.h"
#include "tests/Signal.h"
#include "tests/TestMachine.h"

namespace {

using zub::Machine;
using zub::MachineConfig;
using zub::Time;

constexpr std::uint16_t kPort = 0x378;

using Capture = AudioCapture;

TEST(PortDac, EveryByteIsTheNewHeldLevel) {
  for (const auto& [value, level] : {std::pair{0xFF, 32512}, {0x80, 0}, {0x00, -32768}, {0x40, -16384}, {0x81, 256}}) {
    Machine m;
    Capture cap(m);
    m.Out(kPort, static_cast<std::uint8_t>(value));
    EXPECT_EQ(m.In(kPort), value);  // the data latch reads back
    m.AdvanceTo(m.Now() + 2 * zub::kNsPerMs);
    const auto& s = cap.Take();
    EXPECT_NEAR(s[s.size() - 2], level, 1) << value;
    EXPECT_NEAR(s[s.size() - 1], level, 1) << value;
  }
}

TEST(PortDac, WithoutADacWritesGoNowhere) {
  MachineConfig config;
  config.dacPort.reset();
  Machine m(config);
  Capture cap(m);
  m.Out(kPort, 0xFF);
  EXPECT_EQ(m.In(kPort), 0xFF);
  m.Out(kPort, 0x00);
  m.AdvanceTo(m.Now() + 2 * zub::kNsPerMs);
  for (std::int16_t v : cap.Take()) ASSERT_EQ(v, 0);
}

TEST(PortDac, HeldStepsAtTheTimerRateLeaveNoAudibleAliases) {
  // A 1 kHz sine written at the intro's 22 096 Hz. Sampled naively at 48 kHz the steps' images near
  // 44.2 kHz fold back to 2.8 and 4.8 kHz at about -33 dB.
  Machine m;
  Capture cap(m);
  const double rateHz = 1'193'182.0 / 54;
  const Time start = m.Now();
  for (int k = 0; k < 11'048; ++k) {
    m.AdvanceTo(start + static_cast<Time>(k * 1e9 / rateHz));
    m.Out(kPort,
          static_cast<std::uint8_t>(std::lround(128 + 100 * std::sin(2 * std::numbers::pi * 1000 * k / rateHz))));
  }
  const auto& s = cap.Take();
  const double from = 0.05, to = CaptureSeconds(s);
  const double tone = Tone(s, 0, 1000, from, to);
  EXPECT_NEAR(tone, 100 * 256, 600);
  for (const double aliasHz : {48000 - 44192.0 - 1000, 48000 - 44192.0 + 1000})
    EXPECT_LT(Tone(s, 0, aliasHz, from, to), tone * 1e-3) << aliasHz;  // below -60 dB
}

}  // namespace
