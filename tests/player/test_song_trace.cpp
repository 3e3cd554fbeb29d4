// The intro's own module, data/song.mod, played tick by tick on the software devices from its first row to
// the tick before it comes back to its first order position: every channel's period, volume and step on
// every tick, against the trace kept in tests/player/golden/song-ticks.txt. A change of the engine that
// moves any of them shows here as the first line that differs. ZUB_UPDATE_GOLDEN=1 writes the file anew
// instead (for a change meant to alter the music; look at the difference before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/player/PlayerKit.h"

namespace {

const std::string kGolden = std::string(ZUB_SOURCE_DIR) + "/tests/player/golden/song-ticks.txt";

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(SongTrace, EveryTickOfTheIntrosModuleAsKept) {
  const std::vector<std::uint8_t> song = ReadBytes(std::string(ZUB_SOURCE_DIR) + "/data/song.mod");
  ASSERT_FALSE(song.empty());
  PlayerMachine pm(song);
  ASSERT_TRUE(pm.Start());
  std::string trace;
  std::uint16_t lastOrder = 0;
  for (int tick = 0; tick < 200000; ++tick) {
    const std::string lines = TraceTicks(1, PlayerState.channelCount);
    if (PlayerState.orderPosition < lastOrder) break;  // back at the start: the song has played once
    lastOrder = PlayerState.orderPosition;
    trace += lines;
  }
  ASSERT_GT(trace.size(), 0u);
  if (std::getenv("ZUB_UPDATE_GOLDEN")) {
    std::ofstream(kGolden, std::ios::binary) << trace;
    GTEST_SKIP() << "wrote " << kGolden;
  }
  std::ifstream in(kGolden, std::ios::binary);
  ASSERT_TRUE(in) << "no " << kGolden;
  const std::vector<std::string> kept = Lines({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  const std::vector<std::string> played = Lines(trace);
  for (std::size_t i = 0; i < std::min(kept.size(), played.size()); ++i)
    ASSERT_EQ(played[i], kept[i]) << "line " << i + 1 << " of " << kGolden;
  EXPECT_EQ(played.size(), kept.size());
}
