// The replay on the Ultrasound: the voice programming of a note start, the sample offset, the tempo as a
// timer rate, the volumes at the end of each tick, and the same song and channel bookkeeping as on the
// software devices, tick for tick.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "player/GusDriver.h"
#include "player/GusReplay.h"
#include "tests/CardPorts.h"
#include "tests/player/GusTrace.h"
#include "tests/player/PlayerKit.h"
#include "zubplay/ZubPlay.h"

using gustest::Gf1Writes;

namespace {

// The module loaded and started on the Ultrasound, the trace on; the test then runs GusTick by hand, as
// the timer interrupt would.
struct GusPlay {
  explicit GusPlay(const ModBuilder& b) : pm(b.Bytes()) {
    EXPECT_TRUE(pm.Start(DeviceUltrasound, 0x240));
    DisableInterrupts();  // no tick but the test's own, however long the card plays
    pm.m->Bus().SetTracing(true);
  }
  std::vector<std::string> Tick(int n = 1) {
    pm.m->Bus().ClearTrace();
    for (int i = 0; i < n; ++i) GusTick();
    return Gf1Writes(pm.m->Bus().Trace());
  }
  PlayerMachine pm;
};

std::vector<std::string> Without(std::vector<std::string> writes, const char* reg) {
  std::erase_if(writes, [&](const std::string& w) { return w.find(reg) != std::string::npos; });
  return writes;
}

std::vector<std::string> Only(std::vector<std::string> writes, const char* reg) {
  std::erase_if(writes, [&](const std::string& w) { return w.find(reg) == std::string::npos; });
  return writes;
}

std::uint8_t ReadVoiceControl(int voice) {
  GusSelectVoice(static_cast<std::uint16_t>(voice));
  return cards::ProgramGf1({}).ReadByte(0x80);
}

}  // namespace

TEST(GusReplay, ANoteStopsTheVoiceAndSetsFrequencyPanAddressesThenTheTickSetsEveryVolume) {
  ModBuilder b;
  b.samples[0] = ModSample{.lengthWords = 50};  // 100 bytes one-shot: DRAM 16..115
  // 200 bytes, loop 50..149: DRAM 116..315, loop 166..265, end 266
  b.samples[1] = ModSample{.lengthWords = 100, .loopStart = 25, .loopLength = 50};
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428});
  b.Cell({.row = 0, .channel = 1, .sample = 2, .period = 214, .effect = 0xC, .parameter = 32});
  b.Cell({.row = 0, .channel = 2, .sample = 1, .period = 856});
  b.Cell({.row = 0, .channel = 3, .sample = 2, .period = 113});
  GusPlay g(b);
  const std::vector<std::string> expected = {"v0 00=0002", "v0 01=00BE", "v0 0C=0004", "v0 02=0000", "v0 03=2000",
                                             "v0 04=0000", "v0 05=E600", "v0 0A=0000", "v0 0B=2000", "v0 00=0000",  //
                                             "v1 00=0002", "v1 01=017E", "v1 0C=000C", "v1 02=0001", "v1 03=4C00",
                                             "v1 04=0002", "v1 05=1400", "v1 0A=0000", "v1 0B=E800", "v1 00=0008",  //
                                             "v2 00=0002", "v2 01=005E", "v2 0C=000C", "v2 02=0000", "v2 03=2000",
                                             "v2 04=0000", "v2 05=E600", "v2 0A=0000", "v2 0B=2000", "v2 00=0000",  //
                                             "v3 00=0002", "v3 01=02D4", "v3 0C=0004", "v3 02=0001", "v3 03=4C00",
                                             "v3 04=0002", "v3 05=1400", "v3 0A=0000", "v3 0B=E800", "v3 00=0008",  //
                                             "v0 09=EB70", "v1 09=DE00", "v2 09=EB70", "v3 09=EB70"};
  EXPECT_EQ(g.Tick(), expected);
  // A later tick of the row without effects writes the volumes only; the voices play on by themselves.
  EXPECT_EQ(g.Tick(), (std::vector<std::string>{"v0 09=EB70", "v1 09=DE00", "v2 09=EB70", "v3 09=EB70"}));
  EXPECT_EQ(ReadVoiceControl(1) & 0x0B, 0x08);
}

TEST(GusReplay, VolumesAtTheEndOfATickFollowTheMasterVolumeAndTheActiveFlag) {
  ModBuilder b;
  b.samples[0] = ModSample{.lengthWords = 500, .volume = 63, .loopLength = 500};
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428});
  // a sample without a note: the volume is set, the channel stays inactive
  b.Cell({.row = 0, .channel = 1, .sample = 1});
  GusPlay g(b);
  const std::pair<int, const char*> cases[] = {{64, "v0 09=EB28"}, {32, "v0 09=DCF0"}, {0, "v0 09=0000"}};
  for (const auto& [master, value] : cases) {
    SCOPED_TRACE(master);
    PlayerState.masterVolume = static_cast<std::uint16_t>(master);
    EXPECT_EQ(Only(g.Tick(), " 09="), (std::vector<std::string>{value, "v1 09=0000", "v2 09=0000", "v3 09=0000"}));
    EXPECT_EQ(ChannelState[0].volume, 63);
    EXPECT_EQ(ChannelState[1].volume, 63);
  }
}

TEST(GusReplay, SampleOffsetRestartsTheVoiceOfTheCurrentSampleWithinItsData) {
  ModBuilder b;
  b.samples[0] = ModSample{.lengthWords = 500};  // 1000 bytes one-shot: DRAM 16..1015
  // 1000 bytes, loop 200..699: DRAM 1016.., loop 1216..1715, end 1716
  b.samples[1] = ModSample{.lengthWords = 500, .loopStart = 100, .loopLength = 250};
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428});
  b.Cell({.row = 0, .channel = 1, .sample = 2, .period = 428});
  b.Cell({.row = 8, .channel = 0, .effect = 0x9, .parameter = 0x02});  // long after the one-shot sample ended
  b.Cell({.row = 9, .channel = 0, .effect = 0x9});
  b.Cell({.row = 10, .channel = 0, .effect = 0x9, .parameter = 0xFF});  // beyond the last byte
  b.Cell({.row = 8, .channel = 1, .effect = 0x9, .parameter = 0x01});
  GusPlay g(b);
  g.Tick(6 * 8);
  g.pm.m->Delay(200);  // the card plays on: the one-shot voice reaches its end
  EXPECT_EQ(ReadVoiceControl(0) & 0x01, 0x01);
  const auto row = [&] { return Without(g.Tick(6), " 09="); };
  EXPECT_EQ(row(),
            (std::vector<std::string>{
                "v0 02=0000", "v0 03=2000", "v0 04=0007", "v0 05=EE00", "v0 0A=0004", "v0 0B=2000", "v0 00=0000",  //
                "v1 02=0009", "v1 03=8000", "v1 04=000D", "v1 05=6800", "v1 0A=0009", "v1 0B=F000", "v1 00=0008"}));
  EXPECT_EQ(ReadVoiceControl(0) & 0x03, 0x00);  // running again
  const std::vector<std::string> first = row();
  EXPECT_EQ(std::vector(first.begin() + 4, first.begin() + 6), (std::vector<std::string>{"v0 0A=0000", "v0 0B=2000"}));
  const std::vector<std::string> beyond = row();
  EXPECT_EQ(std::vector(beyond.begin() + 4, beyond.begin() + 6),
            (std::vector<std::string>{"v0 0A=0007", "v0 0B=EE00"}));
}

TEST(GusReplay, TempoSetsTheTimerRateAndSpeedTheTicksPerRow) {
  ModBuilder b;
  b.Cell({.row = 0, .channel = 0, .effect = 0xF, .parameter = 0x96});  // 150: 60 ticks a second
  b.Cell({.row = 1, .channel = 2, .effect = 0xF, .parameter = 0x03});  // speed 3, the rate stays
  b.Cell({.row = 2, .channel = 1, .effect = 0xF, .parameter = 0xFF});  // 255: 102 ticks a second
  // 32 asks for 12 a second: the slowest rate the timer has
  b.Cell({.row = 3, .channel = 3, .effect = 0xF, .parameter = 0x20});
  b.Cell({.row = 4, .channel = 0, .effect = 0xF, .parameter = 0x80});  // 128: 51
  GusPlay g(b);
  const std::uint16_t samplesPerTick = PlayerState.samplesPerTick, countdown = PlayerState.tickCountdown;
  const struct {
    int ticks;
    std::uint16_t divisor, speed;
  } rows[] = {{1, 19886, 6}, {6, 19886, 3}, {3, 11697, 3}, {3, 0, 3}, {3, 23395, 3}};
  for (const auto& r : rows) {
    g.Tick(r.ticks);
    SCOPED_TRACE(PlayerState.row);
    EXPECT_EQ(g.pm.m->PitChip().Divisor(), r.divisor);
    EXPECT_EQ(PlayerState.speed, r.speed);
  }
  EXPECT_EQ(PlayerState.samplesPerTick, samplesPerTick);
  EXPECT_EQ(PlayerState.tickCountdown, countdown);
}

// Every effect the engine knows, on looping samples (the card, not the engine, ends a one-shot voice),
// played tick by tick on the port DAC and on the Ultrasound: the song position and every channel field
// the engines share agree, each voice's frequency is the one of the period the mixer steps at, and a
// voice restarts exactly where the mixer's channel starts its sample again.
TEST(GusReplay, TheEngineRunsAsOnTheSoftwareDevicesTickForTick) {
  ModBuilder b;
  b.songLength = 3;
  b.orders[0] = 0;
  b.orders[1] = 1;
  b.orders[2] = 0;
  b.samples[0] = ModSample{.lengthWords = 2000, .volume = 50, .loopLength = 2000};
  b.samples[1] = ModSample{.lengthWords = 1500, .finetune = 5, .volume = 40, .loopStart = 100, .loopLength = 1000};
  b.samples[2] = ModSample{.lengthWords = 1200, .finetune = 13, .loopLength = 1200};
  const int effects[][2] = {{0x0, 0x37}, {0x1, 0x08}, {0x2, 0x0C}, {0x3, 0x10}, {0x4, 0x48}, {0x5, 0x24}, {0x6, 0x30},
                            {0x7, 0x6A}, {0xA, 0x03}, {0xA, 0x40}, {0xC, 0x20}, {0xE, 0x13}, {0xE, 0x24}, {0xE, 0x92},
                            {0xE, 0xA5}, {0xE, 0xB7}, {0xE, 0xC3}, {0xE, 0xD2}, {0xF, 0x04}, {0xF, 0x06}};
  const int periods[] = {428, 381, 320, 254, 214, 170, 143, 907 /* note 1 */};
  for (int row = 0; row < 64; ++row) {
    for (int ch = 0; ch < 4; ++ch) {
      const int k = row * 4 + ch;
      const int* e = effects[(k * 7) % 20];
      const bool note = (k % 3) != 0;
      b.Cell({.row = row,
              .channel = ch,
              .sample = note || k % 5 == 0 ? (k % 3) + 1 : 0,
              .period = note ? periods[k % 8] : 0,
              .effect = e[0],
              .parameter = e[1]});
      b.Cell({.pattern = 1,
              .row = row,
              .channel = ch,
              .sample = note ? (k % 2) + 1 : 0,
              .period = note ? periods[(k + 3) % 8] : 0,
              .effect = effects[(k * 3) % 20][0],
              .parameter = effects[(k * 3) % 20][1]});
    }
  }
  b.Cell({.row = 20, .channel = 1, .effect = 0xE, .parameter = 0x60});
  b.Cell({.row = 24, .channel = 1, .effect = 0xE, .parameter = 0x62});
  b.Cell({.row = 40, .channel = 2, .effect = 0xE, .parameter = 0xE2});
  b.Cell({.pattern = 1, .row = 50, .channel = 3, .effect = 0xD, .parameter = 0x12});
  b.Cell({.pattern = 1, .row = 30, .channel = 0, .effect = 0xB});

  struct TickState {
    std::uint16_t order, row, tick, speed;
    ChannelStateType c[4];
    bool started[4];
    int sounding[4];  // GF1 frequency control value
  };
  const auto fc = [](int period) { return period <= 0 ? 0 : (40960 / period * 2) & 0xFFFF; };
  const int kTicks = 6 * 64 * 4;
  std::vector<TickState> dac, gus;
  {
    PlayerMachine pm(b.Bytes());
    ASSERT_TRUE(pm.Start(DeviceDac, 0x378));
    for (int i = 0; i < kTicks; ++i) {
      for (ChannelStateType& c : ChannelState) c.position = 0x4321;
      PlayerTick();
      TickState t{PlayerState.orderPosition, PlayerState.row, PlayerState.tick, PlayerState.speed, {}, {}, {}};
      for (int ch = 0; ch < 4; ++ch) {
        t.c[ch] = ChannelState[ch];
        t.started[ch] = ChannelState[ch].position == 0;
        t.sounding[ch] = fc(SoundingPeriod(ch));
      }
      dac.push_back(t);
    }
  }
  {
    GusPlay g(b);
    int frequency[4] = {};
    for (int i = 0; i < kTicks; ++i) {
      const std::vector<std::string> w = g.Tick();
      TickState t{PlayerState.orderPosition, PlayerState.row, PlayerState.tick, PlayerState.speed, {}, {}, {}};
      for (const std::string& s : w) {
        const int voice = s[1] - '0';
        if (s.substr(3, 3) == "01=") frequency[voice] = std::stoi(s.substr(6), nullptr, 16);
        if (s.substr(3, 3) == "0A=") t.started[voice] = true;
      }
      for (int ch = 0; ch < 4; ++ch) {
        t.c[ch] = ChannelState[ch];
        t.sounding[ch] = frequency[ch];
      }
      gus.push_back(t);
    }
  }
  int started = 0;
  for (int i = 0; i < kTicks; ++i) {
    const TickState &d = dac[i], &u = gus[i];
    SCOPED_TRACE("tick " + std::to_string(i) + " order " + std::to_string(d.order) + " row " + std::to_string(d.row));
    ASSERT_EQ(std::tie(d.order, d.row, d.tick, d.speed), std::tie(u.order, u.row, u.tick, u.speed));
    for (int ch = 0; ch < 4; ++ch) {
      SCOPED_TRACE(ch);
      const ChannelStateType &x = d.c[ch], &y = u.c[ch];
      ASSERT_EQ(std::tie(x.period, x.volume, x.mixVolume, x.targetPeriod, x.portaSpeed, x.sampleNumber, x.pendingSample,
                         x.note, x.active, x.vibratoPos, x.tremoloPos, x.patternLoopCount),
                std::tie(y.period, y.volume, y.mixVolume, y.targetPeriod, y.portaSpeed, y.sampleNumber, y.pendingSample,
                         y.note, y.active, y.vibratoPos, y.tremoloPos, y.patternLoopCount));
      // At period 0 the mixer's channel stands still and the voice keeps its frequency (a silent channel).
      if (d.sounding[ch] != 0) {
        ASSERT_EQ(d.sounding[ch], u.sounding[ch]);
      }
      ASSERT_EQ(d.started[ch], u.started[ch]);
      started += u.started[ch];
    }
  }
  EXPECT_GT(started, 200);
}

// zubplay's timeline, the same module on the Sound Blaster and on the Ultrasound: the same rows in the
// same order, each device at its own tick rate.
TEST(GusReplay, TimelinesMatchTheSoundBlastersAtTheCardsTickRate) {
  ModBuilder b;
  b.songLength = 3;
  b.orders[0] = 0;
  b.orders[1] = 2;
  b.orders[2] = 1;
  b.samples[0] = ModSample{.lengthWords = 2000, .loopLength = 2000};
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428});
  b.Cell({.row = 0, .channel = 1, .effect = 0xE, .parameter = 0x60});
  b.Cell({.row = 3, .channel = 1, .effect = 0xE, .parameter = 0x61});
  b.Cell({.pattern = 2, .row = 20, .channel = 3, .effect = 0xD, .parameter = 0x30});
  b.Cell({.pattern = 1, .row = 40, .channel = 2, .effect = 0xE, .parameter = 0xE1});
  const auto play = [&](std::uint16_t device, std::uint16_t port) {
    PlayerMachine pm(b.Bytes());
    ZubPlayReset();
    ZubPlaySettings = {device, port, 0};
    EXPECT_EQ(pm.m->Run(ZubPlayMain).exitCode, 0);
    EXPECT_EQ(ZubPlayResult.end, ZubPlaySongLooped);
    return ZubPlayResult.timeline;
  };
  const std::vector<TimelineRow> sb = play(DeviceSoundBlaster, 0x220), gus = play(DeviceUltrasound, 0x240);
  ASSERT_EQ(gus.size(), sb.size());
  ASSERT_EQ(gus.size(), 68u + 21 + 34);
  for (std::size_t i = 0; i < gus.size(); ++i) {
    ASSERT_EQ(std::tie(gus[i].orderPosition, gus[i].row, gus[i].pattern),
              std::tie(sb[i].orderPosition, sb[i].row, sb[i].pattern))
        << i;
  }
  const double tickMs = 23863 * 1000.0 / 1193182;  // 50.001 Hz
  EXPECT_NEAR(gus[1].ms - gus[0].ms, 6 * tickMs, 0.01);
  EXPECT_NEAR(gus.back().ms - gus[0].ms, ((gus.size() - 1) * 6 + 6) * tickMs, 0.1);  // E61 added a row of 6
}

// The corpus of real modules: on the Ultrasound each plays its rows in the Sound Blaster's order, and
// sounds.
TEST(GusReplay, RealModulesPlayTheSoundBlastersRowsAudibly) {
  const std::string dir = CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "no corpus: install tecnoballz-data";
  int played = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".mod") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<TimelineRow> timeline[2];
    double rms = 0;
    for (int i = 0; i < 2; ++i) {
      PlayerMachine pm(file);
      gustest::AudioListener listener(*pm.m);
      ZubPlayReset();
      ZubPlaySettings = {static_cast<std::uint16_t>(i ? DeviceUltrasound : DeviceSoundBlaster),
                         static_cast<std::uint16_t>(i ? 0x240 : 0x220), 40000};
      pm.m->Run(ZubPlayMain);
      timeline[i] = ZubPlayResult.timeline;
      rms = listener.Rms();
    }
    if (timeline[0].empty()) continue;  // refused on both devices alike (a file shorter than its headers)
    ++played;
    ASSERT_GT(timeline[1].size(), 200u);
    // The card's 50.001 Hz is a little slower than the Sound Blaster's 22096 / 440 = 50.218 Hz.
    ASSERT_LE(timeline[1].size(), timeline[0].size());
    for (std::size_t r = 0; r < timeline[1].size(); ++r)
      ASSERT_EQ(std::tie(timeline[1][r].orderPosition, timeline[1][r].row),
                std::tie(timeline[0][r].orderPosition, timeline[0][r].row))
          << r;
    EXPECT_GT(rms, 200);
  }
  EXPECT_GE(played, 13);
}
