// A program that waits for the retrace by reading the VGA's status port again and again (PortIn, as a
// 1990s loop does, not PortPoll): the machine skips the reads that give the same byte, and with or
// without that shortcut the program sees the same bytes at the same times.
#include <gtest/gtest.h>

#include "machine/Services.h"
#include "tests/TestMachine.h"

namespace {

std::vector<zub::Time> seen;  // when the program saw each retrace start and end

void SpinOnTheStatusPort() {
  for (int i = 0; i < 40; ++i) {
    while (!(PortIn(0x3DA) & 0x08)) {
    }
    seen.push_back(VirtualTime());
    while (PortIn(0x3DA) & 0x08) {
    }
    seen.push_back(VirtualTime());
    if (i % 3 == 0) Delay(2);
  }
}

struct Outcome {
  std::uint64_t digest;
  std::vector<zub::Time> seen;
  zub::Time end;
};

Outcome Spin(bool stepwise) {
  zub::MachineConfig config;
  config.digest = true;
  config.stepwise = stepwise;
  TestMachine m(config);
  seen.clear();
  m->Run(SpinOnTheStatusPort);
  return {m->Digest(), seen, m->Now()};
}

}  // namespace

TEST(StatusSpin, ReadsSkippedGiveWhatEveryReadGives) {
  const Outcome fast = Spin(false), stepwise = Spin(true);
  ASSERT_EQ(stepwise.seen.size(), 80u);
  EXPECT_TRUE(fast.seen == stepwise.seen);
  EXPECT_EQ(fast.end, stepwise.end);
  EXPECT_EQ(fast.digest, stepwise.digest);
}
