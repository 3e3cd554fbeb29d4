// The channels' levels as the player keeps them for a meter: the loudest sample byte times the channel's
// volume among what the channel has put out, on the software mixer (its fast runs and its one-by-one
// path alike) and as the Ultrasound's replay follows the card's voice.
#include <gtest/gtest.h>

#include "player/Engine.h"
#include "tests/player/PlayerKit.h"

TEST(ChannelLevel, TheLoudestByteTimesTheVolumeOfWhatTheChannelPlayed) {
  // 2000 bytes of 10 with one of -100 at byte 1500, played once at period 428 and volume 40: on the
  // software devices 0.377 bytes a sample (the spike comes after about 180 ms), on the card 166 bytes a
  // tick of 20 ms (after about 190 ms).
  ModBuilder b;
  std::vector<std::int8_t> data(2000, 10);
  data[1500] = -100;
  b.samples[0] = ModSample{.lengthWords = 1000, .volume = 40, .data = data};
  b.Cell({.row = 0, .channel = 1, .sample = 1, .period = 428});
  const struct {
    std::uint16_t device, port;
    bool stepwise;
  } cases[] = {
      {DeviceDac, 0x378, false},
      {DeviceSoundBlaster, 0x220, false},
      {DeviceSoundBlaster, 0x220, true},
      {DeviceUltrasound, 0x240, false},
  };
  for (const auto& c : cases) {
    zub::MachineConfig config;
    config.stepwise = c.stepwise;
    PlayerMachine pm(b.Bytes(), config);
    PlayerOptions.keepLevels = 1;
    ASSERT_TRUE(pm.Start(c.device, c.port));
    pm.m->Delay(100);
    EXPECT_EQ(ChannelState[1].level, 10 * 40) << c.device << (c.stepwise ? " stepwise" : "");
    EXPECT_EQ(ChannelState[0].level, 0);  // nothing to play
    pm.m->Delay(200);
    EXPECT_EQ(ChannelState[1].level, 100 * 40) << c.device;
    // Taken by the foreground (set to 0): a sample that has ended puts out nothing more.
    ChannelState[1].level = 0;
    pm.m->Delay(200);
    EXPECT_EQ(ChannelState[1].level, 0) << c.device;
    PlayerStop();
  }
}

TEST(ChannelLevel, WhereNothingShowsThemTheMixerLeavesThemAloneAndSoundsTheSame) {
  // Two channels of a looped ramp at different notes and volumes: the software mixer's runs and its
  // one-by-one path both reach them, and each byte counts in the sound; the Ultrasound's replay follows
  // its voices only for the levels.
  ModBuilder b;
  std::vector<std::int8_t> ramp(512);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int8_t>(static_cast<int>(i % 200) - 100);
  b.samples[0] = ModSample{.lengthWords = 256, .volume = 50, .loopStart = 0, .loopLength = 256, .data = ramp};
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428});
  b.Cell({.row = 0, .channel = 2, .sample = 1, .period = 160, .effect = 0xC, .parameter = 30});
  for (const std::uint16_t device : {DeviceDac, DeviceSoundBlaster, DeviceUltrasound}) {
    std::vector<std::int16_t> audio[2];
    for (const std::uint8_t keep : {0, 1}) {
      PlayerMachine pm(b.Bytes());
      AudioCapture capture(*pm.m);
      PlayerOptions.keepLevels = keep;
      ASSERT_TRUE(pm.Start(device, device == DeviceDac ? 0x378 : device == DeviceSoundBlaster ? 0x220 : 0x240));
      pm.m->Delay(300);
      EXPECT_EQ(ChannelState[0].level, keep ? 100 * 50 : 0) << device;
      EXPECT_EQ(ChannelState[2].level, keep ? 100 * 30 : 0) << device;
      PlayerStop();
      audio[keep] = capture.Take();
    }
    EXPECT_GT(audio[0].size(), 20'000u);
    EXPECT_TRUE(audio[0] == audio[1]) << device;
  }
}
