// Arbitrary bytes as a module file through the whole player: PlayerInit, PlayerLoad, PlayerStart, some
// virtual time of replay and PlayerStop, on the port DAC, the Sound Blaster or the Ultrasound.
//
// The first byte chooses: bit 0 the device (1 Sound Blaster), bit 1 whether a short file is reported by
// PlayerLoad or ends the program with runtime error 100 as in the intro, bits 2..4 the replay time, 10
// virtual milliseconds to 1 second: many rows at the speeds a fuzzer soon finds (F01 with FFF begins a row
// every 10 ms), and short enough to try many inputs. Bit 5 plays on the Ultrasound instead, with 256 KiB
// of DRAM when bit 6 is set (1 MiB otherwise), so that a module too large for the card comes up. The rest
// is the file.
//
// Bit 7 plays as zubplay's keys and sub-songs do: two more bytes come before the file. The first, S: the
// song starts at position S & 0x3F (modulo the song length; a sub-song's start), its low bits step the
// three jumps to other positions that come a quarter, a half and three quarters into the replay (the
// arrow keys), and on the Ultrasound S >> 6 picks 256, 512, 768 or 1024 KiB of DRAM in place of bit 6, so
// that the uploads meet a card that is just full. The second, M: the channels muted (bit c for channels
// c, c + 8, ...), turned about at every jump.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "machine/Binding.h"
#include "machine/Machine.h"
#include "machine/Services.h"
#include "player/Engine.h"
#include "player/GusDriver.h"
#include "player/Loader.h"
#include "player/Player.h"
#include "tests/CardPorts.h"

namespace {

std::uint8_t control, script, mutes;

// A voice register pair as a DRAM byte address (the fraction dropped), read at its read register.
std::uint32_t ReadGf1Address(std::uint8_t reg) {
  return cards::ProgramGf1({}, PlayerState.gusPort).ReadAddress(static_cast<std::uint8_t>(0x80 | reg));
}

// A running voice's position as the GF1 has it. The two words are read one after the other while the
// voice moves on, so a loop wrap between them would stitch the high word of one address to the low word
// of another; as a careful driver does, read until two reads agree. A voice fast enough never to give
// the same address twice in a row (several bytes per microsecond) gives none.
std::optional<std::uint32_t> ReadGf1Position() {
  std::uint32_t at = ReadGf1Address(0x0A);
  for (int tries = 0; tries < 16; ++tries) {
    const std::uint32_t again = ReadGf1Address(0x0A);
    if (again == at) return at;
    at = again;
  }
  return std::nullopt;
}

// On the Ultrasound each channel's voice plays inside one sample's DRAM (or on the zero bytes below 16
// where it has none): loop start, position and end lie within the sample, the position not past the end.
// The row hook runs in GusTick before the channels, each of which selects its voice and registers anew.
void CheckVoices() {
  for (std::uint16_t voice = 0; voice < PlayerState.channelCount; ++voice) {
    GusSelectVoice(voice);
    // Loop start and end stay as the player wrote them; only the position moves.
    const std::uint32_t loopStart = ReadGf1Address(0x02), end = ReadGf1Address(0x04);
    const std::optional<std::uint32_t> position = ReadGf1Position();
    if (!position) continue;
    const std::uint32_t at = *position;
    if (at > end) __builtin_trap();
    bool inSample = loopStart <= end && end < 16;
    for (const SampleInfo& s : ModuleData.samples)
      if (s.dramStart && s.dramStart <= loopStart && loopStart <= end && end <= s.dramEnd && s.dramStart <= at)
        inSample = true;
    if (!inSample) __builtin_trap();
  }
  if (PlayerState.dramNext > CurrentMachine().Config().gusDramKb * 1024u) __builtin_trap();
}

// What must hold at every row start, whatever the module: the row inside the pattern, an order position
// entered inside the song (a jump and a pattern loop in one row may leave the position jumped to on
// display while the loop goes on in the pattern), and every sounding channel reading inside the data of
// the sample it plays.
void CheckInvariants(std::uint16_t positionEntered) {
  if (PlayerState.row > 63) __builtin_trap();
  if (positionEntered && PlayerState.orderPosition >= ModuleData.songLength) __builtin_trap();
  for (const ChannelStateType& c : ChannelState) {
    if (c.mixVolume < 0 || c.mixVolume > 64 || c.volume < 0 || c.volume > 64) __builtin_trap();
    if (c.sampleSegment == 0) continue;
    if (c.position >= c.endOffset) __builtin_trap();
    bool inData = false;
    for (const SampleInfo& s : ModuleData.samples)
      if (s.dataSegment == c.sampleSegment && c.endOffset <= s.length) inData = true;
    if (!inData) __builtin_trap();
  }
  if (PlayerState.deviceKind == DeviceUltrasound) CheckVoices();
}

void SetMutes() {
  for (std::uint16_t ch = 0; ch < PlayerState.channelCount; ++ch) ChannelState[ch].muted = mutes >> (ch & 7) & 1;
}

// As zubplay moves the song: the next row start enters `position`, the tick kept off meanwhile.
void JumpTo(std::uint16_t position) {
  const bool was = SaveInterruptsAndDisable();
  PositionJumpTo(position);
  RestoreInterrupts(was);
}

void FuzzEntry() {
  PlayerOptions.moduleSize = static_cast<std::uint32_t>(CurrentMachine().Config().programFile.size());
  PlayerOptions.shortFileFails = control & 2 ? 1 : 0;
  const std::uint16_t kind = control & 0x20 ? DeviceUltrasound : control & 1 ? DeviceSoundBlaster : DeviceDac;
  static constexpr std::uint16_t kPorts[3] = {0x378, 0x220, 0x240};
  if (!PlayerInit(kind, kPorts[kind])) Halt(2);
  if (!PlayerLoad("ZUB.EXE")) {
    // The front ends name the reason, from whatever the file held (its tag's bytes among it).
    if (LoadFailureText().empty()) __builtin_trap();
    Halt(1);
  }
  PlayerOptions.rowHook = CheckInvariants;
  static constexpr std::uint16_t kReplayMs[8] = {10, 20, 30, 50, 80, 120, 250, 1000};
  const std::uint16_t replayMs = kReplayMs[(control >> 2) & 7];
  if (!(control & 0x80)) {
    PlayerStart(22000);
    Delay(replayMs);
  } else {
    const std::uint16_t length = ModuleData.songLength ? ModuleData.songLength : 1;
    std::uint16_t position = static_cast<std::uint16_t>((script & 0x3F) % length);
    SetMutes();
    if (position) {
      // A sub-song: its first tick enters its first position, as zubplay starts one.
      const bool was = SaveInterruptsAndDisable();
      PlayerStart(22000);
      PositionJumpTo(position);
      RestoreInterrupts(was);
    } else {
      PlayerStart(22000);
    }
    for (int quarter = 0; quarter < 3; ++quarter) {
      Delay(replayMs / 4);
      position = static_cast<std::uint16_t>((position + 1 + (script & 7) * (quarter + 1)) % length);
      JumpTo(position);
      mutes = static_cast<std::uint8_t>(mutes << 3 | mutes >> 5);
      SetMutes();
    }
    Delay(replayMs - 3 * (replayMs / 4));
  }
  PlayerStop();
  Halt(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  control = data[0];
  std::size_t head = 1;
  if (control & 0x80) {
    if (size < 4) return 0;
    script = data[1];
    mutes = data[2];
    head = 3;
  }
  zub::MachineConfig config;
  if (control & 0x20) {
    config.gusDramKb = control & 0x80 ? 256u * (1 + (script >> 6)) : control & 0x40 ? 256 : 1024;
  } else {
    config.gusPort.reset();  // not played: its DRAM would only cost time to set up
  }
  config.programFile.assign(data + head, data + size);
  zub::Machine machine(std::move(config));
  BindMachine(&machine);
  PlayerReset();
  machine.Run(FuzzEntry);
  BindMachine(nullptr);
  return 0;
}
