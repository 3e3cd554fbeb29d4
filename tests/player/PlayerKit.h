// What the player's tests share: a virtual PC holding a module as ZUB.EXE, and a per-tick trace of the
// channels.
#pragma once
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "player/Engine.h"
#include "player/Mixer.h"
#include "player/Player.h"
#include "tests/TestMachine.h"
#include "tests/player/ModBuilder.h"

// The folder of real modules: Debian's tecnoballz-data where installed, else the project's shared copy;
// empty when neither is there.
inline std::string CorpusDir() {
  for (const std::string& dir :
       {std::string("/usr/share/games/tecnoballz/musics"), std::string(ZUB_SOURCE_DIR) + "/../shared/corpus"})
    if (std::filesystem::exists(dir + "/high-score.mod")) return dir;
  return {};
}

// A machine with `file` as ZUB.EXE (and the machine's Sound Blaster at 0x220, port DAC at 0x378).
struct PlayerMachine {
  explicit PlayerMachine(std::vector<std::uint8_t> file = {}, zub::MachineConfig config = {})
      : m(WithFile(std::move(config), std::move(file))) {
    PlayerReset();
    PlayerOptions.moduleSize = static_cast<std::uint32_t>(m->Config().programFile.size());
  }
  static zub::MachineConfig WithFile(zub::MachineConfig c, std::vector<std::uint8_t> file) {
    c.programFile = std::move(file);
    return c;
  }
  // PlayerInit, PlayerLoad and PlayerStart(22000), without letting any time pass afterwards, so that a test
  // drives PlayerTick and the handlers by hand.
  bool Load(std::uint16_t kind = DeviceDac, std::uint16_t port = 0x378) {
    return PlayerInit(kind, port) && PlayerLoad("ZUB.EXE");
  }
  bool Start(std::uint16_t kind = DeviceDac, std::uint16_t port = 0x378) {
    if (!Load(kind, port)) return false;
    PlayerStart(22000);
    return true;
  }
  TestMachine m;
};

inline void Ticks(int n) {
  for (int i = 0; i < n; ++i) PlayerTick();
}

// One line per tick and sounding channel: order row tick channel period volume step.
inline std::string TraceTicks(int n, int channels = 1) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    PlayerTick();
    for (int ch = 0; ch < channels; ++ch) {
      const ChannelStateType& c = ChannelState[ch];
      char line[96];
      std::snprintf(line, sizeof line, "%u %u %u ch%d p%d v%d s%u.%05u\n", PlayerState.orderPosition, PlayerState.row,
                    PlayerState.tick, ch, c.period, c.volume, c.stepInteger, c.stepFraction);
      out += line;
    }
  }
  return out;
}

// The period whose step the channel now plays at (the inverse of a StepTable lookup), 0 when none fits.
inline int SoundingPeriod(int ch) {
  const ChannelStateType& c = ChannelState[ch];
  for (int p = 0; p < 1024; ++p)
    if (StepTable.integer[p] == c.stepInteger && StepTable.fraction[p] == c.stepFraction) return p;
  return -1;
}
