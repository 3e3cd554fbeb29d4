// The row and effect engine, tick by tick, on small modules: the song clock, note starts, the effects
// with their tick-0 and later-tick parts, and the limits a module cannot push it past.
#include <gtest/gtest.h>

#include "tests/player/PlayerKit.h"

namespace {

// Sample 1: finetune 0, volume 64; sample 2: finetune +5, volume 40; sample 3: finetune -8, volume 64.
ModBuilder Song(int positions = 1) {
  ModBuilder b;
  b.songLength = static_cast<std::uint8_t>(positions);
  for (int p = 0; p < positions; ++p) b.orders[p] = static_cast<std::uint8_t>(p);
  b.patterns.resize(positions);
  b.samples[0] = ModSample{.lengthWords = 1000};
  b.samples[1] = ModSample{.lengthWords = 1000, .finetune = 5, .volume = 40};
  b.samples[2] = ModSample{.lengthWords = 1000, .finetune = 8};
  return b;
}

std::vector<std::pair<int, int>> rowsBegun;
void RecordRow(std::uint16_t) { rowsBegun.emplace_back(PlayerState.orderPosition, PlayerState.row); }

// Ticks until row `row` has begun (the engine at its tick 0).
void RunToRow(int row) {
  int guard = 0;
  do {
    PlayerTick();
  } while (!(PlayerState.row == row && PlayerState.tick == 0) && ++guard < 100000);
}

}  // namespace

TEST(Engine, StartValuesStepTableAndTheFirstTick) {
  PlayerMachine pm(Song().Bytes());
  ASSERT_TRUE(pm.Start());
  EXPECT_EQ(PlayerState.row, 63);
  EXPECT_EQ(PlayerState.orderPosition, 0xFFFF);
  EXPECT_EQ(PlayerState.samplesPerTick, 440);
  EXPECT_EQ(PlayerState.baseSamplesPerTick, 440);
  const int steps[][3] = {{856, 0, 12341}, {428, 0, 24686}, {113, 1, 27963},
                          {108, 1, 32294}, {1, 161, 14406}, {0, 0, 0}};
  for (const auto& s : steps) {
    EXPECT_EQ(StepTable.integer[s[0]], s[1]) << s[0];
    EXPECT_EQ(StepTable.fraction[s[0]], s[2]) << s[0];
  }
  Ticks(1);
  EXPECT_EQ(PlayerState.row, 0);
  EXPECT_EQ(PlayerState.orderPosition, 0);
  EXPECT_EQ(PlayerState.tick, 0);
  EXPECT_EQ(PlayerState.tickCountdown, 440);
}

TEST(Engine, ArpeggioCyclesThroughItsNotesAndTheNextRowPlaysTheNote) {
  ModBuilder b = Song();
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428, .effect = 0x0, .parameter = 0x37});  // note index 12
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  std::vector<int> heard;
  for (int i = 0; i < 7; ++i) {
    Ticks(1);
    heard.push_back(SoundingPeriod(0));
  }
  // Tick 0 the note; ticks 1..5: notes n+3, n+7, n, n+3, n+7; the next row plays n again.
  EXPECT_EQ(heard, (std::vector<int>{428, 360, 285, 428, 360, 285, 428}));
  EXPECT_EQ(ChannelState[0].period, 428);
}

TEST(Engine, ArpeggioPastTheEndOfARowReadsOnIntoTheNextFinetunesRow) {
  ModBuilder b = Song();
  // note index 34 at finetune 0: +3 and +7 leave the row
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 120, .effect = 0x0, .parameter = 0x37});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  std::vector<int> heard;
  for (int i = 0; i < 3; ++i) {
    Ticks(1);
    heard.push_back(SoundingPeriod(0));
  }
  EXPECT_EQ(heard, (std::vector<int>{120, 802, 637}));  // entries 37 and 41: finetune +1's D-1 and F#-1
}

TEST(Engine, SpeedAndTempoCommands) {
  const std::pair<int, int> tempos[] = {{0x20, 1718}, {0x7D, 440}, {0xFF, 215}};
  for (const auto& [parameter, samples] : tempos) {
    ModBuilder b = Song();
    b.Cell({.row = 0, .channel = 1, .effect = 0xF, .parameter = parameter});
    PlayerMachine pm(b.Bytes());
    ASSERT_TRUE(pm.Start());
    Ticks(1);
    EXPECT_EQ(PlayerState.samplesPerTick, samples) << parameter;
    EXPECT_EQ(PlayerState.tickCountdown, samples) << parameter;
    EXPECT_EQ(PlayerState.speed, 6);
  }
  // F00: every tick begins a row, as with speed 1.
  ModBuilder b = Song();
  b.Cell({.row = 0, .channel = 0, .effect = 0xF});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  Ticks(4);
  EXPECT_EQ(PlayerState.speed, 0);
  EXPECT_EQ(PlayerState.row, 3);
  EXPECT_EQ(PlayerState.tick, 0);
}

TEST(Engine, JumpsAndBreaksMoveTheSongPosition) {
  struct Case {
    const char* name;
    int effect0, parameter0, effect2, parameter2;  // channel 0 and channel 2 of row 5, position 0
    int order, row;                                // where the song goes on
  } cases[] = {
      {"B00", 0xB, 0x00, 0, 0, 0, 0},
      {"B06 = song length", 0xB, 0x06, 0, 0, 0, 0},
      {"B03", 0xB, 0x03, 0, 0, 3, 0},
      {"D10", 0xD, 0x10, 0, 0, 1, 10},
      {"D0A", 0xD, 0x0A, 0, 0, 1, 10},
      {"B05 then D16", 0xB, 0x05, 0xD, 0x16, 5, 16},
      {"D16 then B05", 0xD, 0x16, 0xB, 0x05, 5, 0},
      // Beyond the song or the pattern: order 0, and row 0 of the next position.
      {"B7F past the song", 0xB, 0x7F, 0, 0, 0, 0},
      {"DFF past row 63", 0xD, 0xFF, 0, 0, 1, 0},
      {"D99 past row 63", 0xD, 0x99, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModBuilder b = Song(6);
    b.Cell({.row = 5, .channel = 0, .effect = c.effect0, .parameter = c.parameter0});
    if (c.effect2) b.Cell({.row = 5, .channel = 2, .effect = c.effect2, .parameter = c.parameter2});
    PlayerMachine pm(b.Bytes());
    ASSERT_TRUE(pm.Start());
    Ticks(6 * 6 + 1);  // row 5 begins on tick 31, the row after it on tick 37
    EXPECT_EQ(PlayerState.orderPosition, c.order);
    EXPECT_EQ(PlayerState.row, c.row);
    EXPECT_EQ(PlayerState.pattern, c.order);
  }
}

TEST(Engine, TheLastPositionWrapsToTheFirst) {
  ModBuilder b = Song(2);
  b.Cell({.pattern = 1, .row = 0, .channel = 0, .effect = 0xD});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  Ticks(64 * 6 + 6 + 1);
  EXPECT_EQ(PlayerState.orderPosition, 0);
  EXPECT_EQ(PlayerState.row, 0);
}

TEST(Engine, PatternLoopPlaysItsRowsThreeTimes) {
  ModBuilder b = Song();
  b.Cell({.row = 8, .channel = 1, .effect = 0xE, .parameter = 0x60});
  b.Cell({.row = 15, .channel = 1, .effect = 0xE, .parameter = 0x62});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  rowsBegun.clear();
  PlayerOptions.rowHook = RecordRow;
  Ticks(6 * (16 + 8 + 8 + 1));
  std::vector<int> rows;
  for (const auto& r : rowsBegun) rows.push_back(r.second);
  std::vector<int> expected;
  for (int r = 0; r <= 15; ++r) expected.push_back(r);
  for (int pass = 0; pass < 2; ++pass)
    for (int r = 8; r <= 15; ++r) expected.push_back(r);
  expected.push_back(16);
  EXPECT_EQ(rows, expected);
}

TEST(Engine, PatternDelayStretchesItsRowAndTheLaterTicksRunThroughIt) {
  ModBuilder b = Song();
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428});
  // slides down by 1 on every later tick of the row
  b.Cell({.row = 1, .channel = 0, .effect = 0xA, .parameter = 0x01});
  b.Cell({.row = 1, .channel = 1, .effect = 0xE, .parameter = 0xE2});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  RunToRow(1);
  EXPECT_EQ(PlayerState.speed, 18);
  Ticks(17);
  EXPECT_EQ(PlayerState.row, 1);
  EXPECT_EQ(PlayerState.tick, 17);
  EXPECT_EQ(ChannelState[0].volume, 64 - 17);
  Ticks(1);
  EXPECT_EQ(PlayerState.row, 2);
  EXPECT_EQ(PlayerState.speed, 6);
  EXPECT_EQ(PlayerState.patternDelayActive, 0);
}

TEST(Engine, TwoDelaysInOneRowGiveTheSongItsSpeedBack) {
  // The later delay wins for the row, and the speed before both comes back afterwards.
  ModBuilder b = Song();
  b.Cell({.row = 1, .channel = 0, .effect = 0xE, .parameter = 0xE2});
  b.Cell({.row = 1, .channel = 3, .effect = 0xE, .parameter = 0xE1});
  b.Cell({.row = 3, .channel = 0, .effect = 0xE, .parameter = 0xE1});
  // a speed in a delayed row: the row lasts it twice, and it stays
  b.Cell({.row = 3, .channel = 2, .effect = 0xF, .parameter = 0x03});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  RunToRow(1);
  EXPECT_EQ(PlayerState.speed, 12);
  Ticks(12);
  EXPECT_EQ(PlayerState.row, 2);
  EXPECT_EQ(PlayerState.speed, 6);
  Ticks(6);
  EXPECT_EQ(PlayerState.row, 3);
  Ticks(5);
  EXPECT_EQ(PlayerState.row, 3);
  Ticks(1);
  EXPECT_EQ(PlayerState.row, 4);
  EXPECT_EQ(PlayerState.speed, 3);
}

TEST(Engine, NoteDelayAndNoteCut) {
  ModBuilder b = Song();
  // never starts; the sample still sets the volume
  b.Cell({.row = 0, .channel = 0, .sample = 2, .period = 428, .effect = 0xE, .parameter = 0xD0});
  // 7 >= speed: never starts either
  b.Cell({.row = 0, .channel = 1, .sample = 2, .period = 428, .effect = 0xE, .parameter = 0xD7});
  b.Cell({.row = 0, .channel = 2, .sample = 1, .period = 428, .effect = 0xE, .parameter = 0xD3});  // starts on tick 3
  // sounds on tick 0, cut on tick 1
  b.Cell({.row = 0, .channel = 3, .sample = 1, .period = 428, .effect = 0xE, .parameter = 0xC0});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  Ticks(1);
  EXPECT_EQ(ChannelState[0].active, 0);
  EXPECT_EQ(ChannelState[0].volume, 40);
  EXPECT_EQ(ChannelState[3].mixVolume, 64);
  Ticks(1);
  EXPECT_EQ(ChannelState[3].volume, 0);
  EXPECT_EQ(ChannelState[3].mixVolume, 0);
  EXPECT_EQ(ChannelState[2].active, 0);
  Ticks(2);
  EXPECT_EQ(ChannelState[2].active, 1);
  EXPECT_EQ(ChannelState[2].period, 428);
  Ticks(3);
  EXPECT_EQ(ChannelState[0].active, 0);
  EXPECT_EQ(ChannelState[1].active, 0);
  EXPECT_EQ(ChannelState[1].volume, 40);
}

TEST(Engine, TonePortamentoSlidesToTheFinetuneZeroPeriodWithoutRestarting) {
  ModBuilder b = Song();
  b.Cell({.row = 0, .channel = 0, .sample = 2, .period = 428});  // finetune +5: note 13 plays at 413
  // sample 1 named: its parameters, the data goes on
  b.Cell({.row = 1, .channel = 0, .sample = 1, .period = 428, .effect = 0x3, .parameter = 0x04});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  Ticks(1);
  EXPECT_EQ(ChannelState[0].period, 413);
  const std::uint16_t segment = ChannelState[0].sampleSegment;
  ChannelState[0].position = 700;  // where the mixer would be by now
  RunToRow(1);
  EXPECT_EQ(ChannelState[0].sampleNumber, 0);
  EXPECT_EQ(ChannelState[0].volume, 64);
  EXPECT_EQ(ChannelState[0].sampleSegment, segment);
  EXPECT_EQ(ChannelState[0].position, 700);
  EXPECT_EQ(ChannelState[0].targetPeriod, 428);
  Ticks(1);
  EXPECT_EQ(ChannelState[0].period, 417);
  EXPECT_EQ(SoundingPeriod(0), 417);
  Ticks(3);
  EXPECT_EQ(ChannelState[0].period, 428);  // reached and held
}

TEST(Engine, PortamentosClampAtTheTableEnds) {
  ModBuilder b = Song();
  b.Cell({.row = 0, .channel = 0, .sample = 3, .period = 856});  // finetune -8: note 1 plays at 907
  b.Cell({.row = 1, .channel = 0, .effect = 0x2, .parameter = 200});
  b.Cell({.row = 0, .channel = 1, .sample = 1, .period = 120});
  b.Cell({.row = 1, .channel = 1, .effect = 0x1, .parameter = 0x20});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  Ticks(1);
  EXPECT_EQ(ChannelState[0].period, 907);
  RunToRow(1);
  Ticks(1);
  EXPECT_EQ(ChannelState[0].period, 856);
  EXPECT_EQ(ChannelState[1].period, 113);
  EXPECT_EQ(SoundingPeriod(1), 113);
}

TEST(Engine, VibratoOffsetsTheLookupNotThePeriod) {
  ModBuilder b = Song();
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428, .effect = 0x4, .parameter = 0x48});  // speed 4, depth 8
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  Ticks(1);
  std::vector<int> heard;
  for (int i = 0; i < 5; ++i) {
    Ticks(1);
    heard.push_back(SoundingPeriod(0));
  }
  // 8 x sine[0, 4, 8, 12, 16] / 128 = 0, 6, 11, 14, 15.
  EXPECT_EQ(heard, (std::vector<int>{428, 434, 439, 442, 443}));
  EXPECT_EQ(ChannelState[0].period, 428);
  EXPECT_EQ(ChannelState[0].vibratoPos, 20);
}

TEST(Engine, VolumeEffects) {
  ModBuilder b = Song();
  b.Cell({.row = 0, .channel = 0, .sample = 2, .period = 428, .effect = 0xC, .parameter = 10});
  b.Cell({.row = 1, .channel = 0, .effect = 0x7, .parameter = 0x84});  // tremolo from the sample's 40, not from 10
  b.Cell({.row = 0, .channel = 1, .sample = 1, .period = 428, .effect = 0xC, .parameter = 30});
  b.Cell({.row = 1, .channel = 1, .effect = 0xA, .parameter = 0x23});  // both nibbles: up by 2
  b.Cell({.row = 0, .channel = 2, .sample = 1, .period = 428, .effect = 0xC, .parameter = 0x50});  // above 64: 64
  b.Cell({.row = 1, .channel = 2, .effect = 0xE, .parameter = 0xB5});
  b.Cell({.row = 0, .channel = 3, .sample = 1, .period = 428, .effect = 0xC, .parameter = 60});
  b.Cell({.row = 1, .channel = 3, .effect = 0xE, .parameter = 0xA9});  // not above 64
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  Ticks(1);
  EXPECT_EQ(ChannelState[0].volume, 10);
  EXPECT_EQ(ChannelState[2].volume, 64);
  RunToRow(1);
  EXPECT_EQ(ChannelState[2].volume, 59);
  EXPECT_EQ(ChannelState[3].volume, 64);
  Ticks(1);
  EXPECT_EQ(ChannelState[0].volume, 40);  // 4 x sine[0] / 64 = 0
  EXPECT_EQ(ChannelState[1].volume, 32);
  Ticks(1);
  EXPECT_EQ(ChannelState[0].volume, 40 + 4 * 180 / 64);  // sine[8]
  EXPECT_EQ(ChannelState[1].volume, 34);
}

TEST(Engine, MasterVolumeScalesWhatTheMixerGets) {
  ModBuilder b = Song();
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428, .effect = 0xC, .parameter = 63});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  PlayerState.masterVolume = 32;
  Ticks(1);
  EXPECT_EQ(ChannelState[0].mixVolume, 31);
  PlayerState.masterVolume = 0;
  Ticks(1);
  EXPECT_EQ(ChannelState[0].mixVolume, 0);
  EXPECT_EQ(ChannelState[0].volume, 63);
  EXPECT_EQ(ChannelState[1].mixVolume, 0);  // never started
}

TEST(Engine, RetriggerRestartsOnEveryYthTickAndE90DoesNothing) {
  ModBuilder b = Song();
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428, .effect = 0xE, .parameter = 0x93});
  b.Cell({.row = 0, .channel = 1, .sample = 1, .period = 428, .effect = 0xE, .parameter = 0x90});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  Ticks(1);
  for (int tick = 1; tick < 6; ++tick) {
    ChannelState[0].position = ChannelState[1].position = 500;
    Ticks(1);
    EXPECT_EQ(ChannelState[0].position, tick == 3 ? 0 : 500) << tick;
    EXPECT_EQ(ChannelState[1].position, 500) << tick;
  }
}

TEST(Engine, SampleOffsetStaysInsideTheSample) {
  ModBuilder b = Song();
  b.samples[3] = ModSample{.lengthWords = 100, .loopStart = 10, .loopLength = 20};  // 200 bytes, looping 20..60
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428, .effect = 0x9, .parameter = 0x05});  // 1280 of 2000
  // past the end: its last byte
  b.Cell({.row = 0, .channel = 1, .sample = 1, .period = 428, .effect = 0x9, .parameter = 0xFF});
  // past the loop's end: its last byte
  b.Cell({.row = 0, .channel = 2, .sample = 4, .period = 428, .effect = 0x9, .parameter = 0x01});
  b.Cell({.row = 0, .channel = 3, .effect = 0x9, .parameter = 0x01});  // no note, no sample yet
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  Ticks(1);
  EXPECT_EQ(ChannelState[0].position, 1280);
  EXPECT_EQ(ChannelState[1].position, 1999);
  EXPECT_EQ(ChannelState[2].position, 59);
  EXPECT_EQ(ChannelState[3].sampleSegment, 0);
}

TEST(Engine, PitchLookupsStayInsideTheTables) {
  ModBuilder b = Song();
  b.samples[3] = ModSample{.lengthWords = 100, .finetune = 15};
  // arpeggio past B-3 of finetune row 15
  b.Cell({.row = 0, .channel = 0, .sample = 4, .period = 113, .effect = 0x0, .parameter = 0xFF});
  b.Cell({.row = 0, .channel = 1, .sample = 1, .period = 113});
  b.Cell({.row = 0, .channel = 2, .sample = 1, .period = 856});
  for (int row = 1; row < 40; ++row) {
    b.Cell({.row = row, .channel = 1, .effect = 0xE, .parameter = 0x1F});  // fine slides without a bound
    b.Cell({.row = row, .channel = 2, .effect = 0xE, .parameter = 0x2F});
  }
  // tone portamento before any note: active, but no data
  b.Cell({.row = 0, .channel = 3, .period = 428, .effect = 0x3, .parameter = 0x10});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  Ticks(3);
  EXPECT_EQ(SoundingPeriod(0), 114);
  EXPECT_EQ(ChannelState[3].active, 1);
  EXPECT_EQ(ChannelState[3].sampleSegment, 0);
  RunToRow(39);
  EXPECT_EQ(ChannelState[1].period, 113 - 39 * 15);
  EXPECT_EQ(ChannelState[1].stepInteger, 0);  // below 0: held as at period 0
  EXPECT_EQ(ChannelState[1].stepFraction, 0);
  EXPECT_EQ(ChannelState[2].period, 856 + 39 * 15);
  EXPECT_EQ(SoundingPeriod(2), 1023);
}

TEST(Engine, OrderEntriesWithoutAPatternBlockPlayAsEmptyPatterns) {
  ModBuilder b = Song(2);
  b.orders[1] = 120;
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  Ticks(64 * 6 + 1);
  EXPECT_EQ(PlayerState.orderPosition, 1);
  EXPECT_EQ(PlayerState.pattern, 120);
  Ticks(64 * 6);
  EXPECT_EQ(PlayerState.orderPosition, 0);
  EXPECT_EQ(ChannelState[0].period, 428);
}

// One line per tick of a short phrase at speed 3: a note, a slide up, a tone portamento back to the note,
// then the portamento goes on with a volume slide.
TEST(Engine, GoldenTraceOfAShortPhrase) {
  ModBuilder b = Song();
  b.Cell({.row = 0, .channel = 0, .sample = 1, .period = 428, .effect = 0xF, .parameter = 0x03});
  b.Cell({.row = 1, .channel = 0, .effect = 0x1, .parameter = 0x10});
  b.Cell({.row = 2, .channel = 0, .period = 428, .effect = 0x3, .parameter = 0x04});
  b.Cell({.row = 3, .channel = 0, .effect = 0x5, .parameter = 0x02});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Start());
  EXPECT_EQ(TraceTicks(12),
            "0 0 0 ch0 p428 v64 s0.24686\n"
            "0 0 1 ch0 p428 v64 s0.24686\n"
            "0 0 2 ch0 p428 v64 s0.24686\n"
            "0 1 0 ch0 p428 v64 s0.24686\n"
            "0 1 1 ch0 p412 v64 s0.25642\n"
            "0 1 2 ch0 p396 v64 s0.26679\n"
            "0 2 0 ch0 p396 v64 s0.26679\n"
            "0 2 1 ch0 p400 v64 s0.26413\n"
            "0 2 2 ch0 p404 v64 s0.26151\n"
            "0 3 0 ch0 p404 v64 s0.26151\n"
            "0 3 1 ch0 p408 v62 s0.25895\n"
            "0 3 2 ch0 p412 v60 s0.25642\n");
}
