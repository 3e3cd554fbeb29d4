// The Sound Blaster driver: the DSP's reset, the wait for its write buffer and the speaker. The sample
// handler (player/Mixer.cpp) sends its bytes in direct mode through the same wait.
#include "player/BlasterDriver.h"

namespace {

constexpr std::uint8_t kDspBusy = 0x80;
constexpr std::uint8_t kDspReady = 0xAA;  // what the DSP's data port reads after a reset
constexpr std::uint8_t kDspSpeakerOn = 0xD1;
constexpr std::uint16_t kDspResetPort = 0x06;
constexpr std::uint16_t kDspReadDataPort = 0x0A;
constexpr std::uint16_t kDspResetAttempts = 100;
// A real DSP takes its next byte a few microseconds after the last one; 64 status reads are far more
// than that, and bound the wait where no DSP answers (PlayerInit failed, and the intro went on).
constexpr int kDspWaitReads = 64;

void PulseDspReset(std::uint16_t base) {
  PortOut(static_cast<std::uint16_t>(base + kDspResetPort), 1);
  Delay(1);
  PortOut(static_cast<std::uint16_t>(base + kDspResetPort), 0);
  Delay(1);
}

}  // namespace

void DspWait() { PortPoll(PlayerState.dspWritePort, kDspBusy, false, kDspWaitReads); }

zub::PortOp DspWaitOp() { return zub::PortOp::Poll(PlayerState.dspWritePort, kDspBusy, false, kDspWaitReads); }

void DspSpeakerOn() {
  DspWait();
  PortOut(PlayerState.dspWritePort, kDspSpeakerOn);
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
