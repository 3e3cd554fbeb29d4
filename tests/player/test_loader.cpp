// The module loader through its file: format tags, header conversions, cell decoding, the failures it
// reports, and the limits it keeps a module inside.
#include <gtest/gtest.h>

#include "tests/player/PlayerKit.h"

namespace {

const PatternCell& CellAt(int pattern, int row, int ch) {
  return reinterpret_cast<const PatternCell*>(
      SegmentPtr(ModuleData.patterns[pattern]))[row * PlayerState.channelCount + ch];
}

std::vector<std::uint8_t> Retagged(ModBuilder b, const char* tag) {
  std::vector<std::uint8_t> bytes = b.Bytes();
  std::memcpy(bytes.data() + 1080, tag, 4);
  return bytes;
}

}  // namespace

TEST(Loader, PeriodsBecomeTheHighestNoteNotAboveThem) {
  const std::pair<int, int> cases[] = {{856, 1}, {428, 13}, {113, 36}, {907, 1}, {1000, 1},
                                       {830, 2}, {112, 0},  {108, 0},  {0, 0}};
  ModBuilder b;
  for (int i = 0; i < 9; ++i)
    b.Cell({.row = i, .channel = 1, .sample = 3, .period = cases[i].first, .effect = 0x4, .parameter = 0x21});
  // a sample number without a note
  b.Cell({.row = 20, .channel = 0, .sample = 0x1F, .effect = 0xC, .parameter = 0x40});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Load());
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(CellAt(0, i, 1).note, cases[i].second);
    EXPECT_EQ(CellAt(0, i, 1).sample, 3);
    EXPECT_EQ(CellAt(0, i, 1).effect, 4);
    EXPECT_EQ(CellAt(0, i, 1).parameter, 0x21);
  }
  EXPECT_EQ(CellAt(0, 20, 0).sample, 31);
  EXPECT_EQ(CellAt(0, 20, 0).note, 0);
}

TEST(Loader, SampleNumberBitsComeFromByteZeroBitFourAndByteTwosUpperNibble) {
  ModBuilder b;
  std::vector<std::uint8_t> bytes = b.Bytes();
  const std::uint8_t raw[4] = {0x30 | 0x01, 0xAC, 0x1C, 0x99};  // b0 bits 5..7 set, period 0x1AC = 428
  std::memcpy(bytes.data() + 1084, raw, 4);
  PlayerMachine pm(bytes);
  ASSERT_TRUE(pm.Load());
  EXPECT_EQ(CellAt(0, 0, 0).sample, 17);
  EXPECT_EQ(CellAt(0, 0, 0).effect, 12);
  EXPECT_EQ(CellAt(0, 0, 0).note, 13);
  EXPECT_EQ(CellAt(0, 0, 0).parameter, 0x99);
}

TEST(Loader, TheTagDecidesTheSampleCountAndTheChannelsAndRefusesCountsWithoutChannels) {
  struct Case {
    const char* tag;
    std::uint16_t result, sampleCount, channels;
  } cases[] = {{"M.K.", 1, 31, 4}, {"FLT4", 1, 31, 4}, {"M!K!", 1, 31, 4},  {"4CHN", 1, 31, 4},  {"1CHN", 1, 31, 1},
               {"6CHN", 1, 31, 6}, {"8CHN", 1, 31, 8}, {"FLT8", 1, 31, 8},  {"CD81", 1, 31, 8},  {"OKTA", 1, 31, 8},
               {"OCTA", 1, 31, 8}, {"TDZ3", 1, 31, 3}, {"10CH", 1, 31, 10}, {"32CH", 1, 31, 32}, {"0CHN", 0, 0, 0},
               {"33CH", 0, 0, 0},  {"00CH", 0, 0, 0},  {"m.k.", 1, 15, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    ModBuilder b;
    b.tag = c.tag;
    b.channels = c.channels ? c.channels : 4;
    b.samples[0] = ModSample{.lengthWords = 100, .volume = 40, .loopStart = 10, .loopLength = 20};
    b.Cell({.row = 63, .channel = b.channels - 1, .sample = 1, .period = 428, .effect = 0xC, .parameter = 0x21});
    PlayerMachine pm(Retagged(b, c.tag));
    PlayerOptions.shortFileFails = 1;  // misread as 15 samples, this file is far too short for what it then announces
    const bool loaded = pm.Load();
    if (c.sampleCount != 15) {
      EXPECT_EQ(loaded, c.result != 0);
    }
    EXPECT_EQ(PlayerState.sampleCount, c.sampleCount);
    if (!c.result) {
      EXPECT_EQ(LoadFailure.kind, LoadUnsupportedTag);
      EXPECT_EQ(std::string(LoadFailure.tag, 4), c.tag);
    } else if (c.sampleCount == 31) {
      // The last cell of the block is the last channel's at row 63, wherever the file keeps it.
      EXPECT_EQ(PlayerState.channelCount, c.channels);
      const auto* cell = reinterpret_cast<const PatternCell*>(SegmentPtr(ModuleData.patterns[0]));
      EXPECT_EQ(cell[64 * c.channels - 1].note, 13);
      EXPECT_EQ(cell[64 * c.channels - 1].parameter, 0x21);
      EXPECT_EQ(ModuleData.samples[0].loopStart, 20);
    }
  }
}

// Startrekker's eight channels: each pattern is two four-channel halves in the file, the order table
// counts halves.
TEST(Loader, FltEightJoinsTheTwoHalvesOfEachPatternAndHalvesTheOrders) {
  ModBuilder b;
  b.tag = "FLT8";
  b.channels = 8;
  b.songLength = 2;
  b.orders[0] = 1;
  b.orders[1] = 0;
  for (int ch = 0; ch < 8; ++ch) {
    b.Cell({.pattern = 0, .row = 2, .channel = ch, .sample = 1, .period = PeriodTable[ch]});
    b.Cell({.pattern = 1, .row = 5, .channel = ch, .sample = 2, .period = PeriodTable[ch + 8]});
  }
  std::vector<std::uint8_t> bytes = b.Bytes();
  EXPECT_EQ(bytes[952], 2);  // the file's order entry for pattern 1
  PlayerMachine pm(bytes);
  ASSERT_TRUE(pm.Load());
  EXPECT_EQ(ModuleData.orders[0], 1);
  EXPECT_EQ(ModuleData.highestPattern, 1);
  for (int ch = 0; ch < 8; ++ch) {
    SCOPED_TRACE(ch);
    const auto* p0 = reinterpret_cast<const PatternCell*>(SegmentPtr(ModuleData.patterns[0]));
    const auto* p1 = reinterpret_cast<const PatternCell*>(SegmentPtr(ModuleData.patterns[1]));
    EXPECT_EQ(p0[2 * 8 + ch].note, ch + 1);
    EXPECT_EQ(p1[5 * 8 + ch].note, ch + 9);
    EXPECT_EQ(p1[5 * 8 + ch].sample, 2);
  }
}

TEST(Loader, AFifteenSampleModuleReadsPatternsFromSixHundredAndLoopsInBytes) {
  ModBuilder b;
  b.tag = "none";
  b.samples[0] = ModSample{.lengthWords = 500, .volume = 30, .loopStart = 100, .loopLength = 3};
  b.samples[1] = ModSample{.lengthWords = 100, .volume = 30, .loopLength = 2};
  b.Cell({.row = 0, .channel = 0, .sample = 2, .period = 428, .effect = 0xF, .parameter = 3});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Load());
  EXPECT_EQ(PlayerState.sampleCount, 15);
  EXPECT_EQ(CellAt(0, 0, 0).sample, 2);
  EXPECT_EQ(CellAt(0, 0, 0).effect, 0xF);
  const SampleInfo& s = ModuleData.samples[0];
  EXPECT_EQ(s.loopStart, 100);  // not doubled
  EXPECT_EQ(s.loopLength, 3);
  EXPECT_EQ(s.loops, 1);
  EXPECT_EQ(s.length, 103);
  EXPECT_EQ(ModuleData.samples[1].loops, 0);
  // The data of sample 1 follows the single pattern.
  EXPECT_EQ(static_cast<std::int8_t>(SegmentPtr(s.dataSegment)[5]), 5);
}

TEST(Loader, SampleHeadersConvert) {
  ModBuilder b;
  // bytes 1000/200/300
  b.samples[0] = ModSample{.lengthWords = 500, .finetune = 5, .volume = 65, .loopStart = 100, .loopLength = 150};
  b.samples[1] = ModSample{.lengthWords = 50, .finetune = 15, .volume = 255, .loopLength = 1};
  b.samples[2] = ModSample{.lengthWords = 50, .loopLength = 2};
  b.samples[3] = ModSample{.lengthWords = 0, .volume = 12};
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Load());
  const SampleInfo* s = ModuleData.samples;
  EXPECT_EQ(s[0].finetune, 5);
  EXPECT_EQ(s[0].volume, 64);
  EXPECT_EQ(s[0].loopStart, 200);
  EXPECT_EQ(s[0].loopLength, 300);
  EXPECT_EQ(s[0].loops, 1);
  EXPECT_EQ(s[0].length, 500);  // loop start + loop length
  EXPECT_NE(s[0].dataSegment, 0);
  EXPECT_EQ(s[1].volume, 64);
  EXPECT_EQ(s[1].finetune, 15);
  EXPECT_EQ(s[1].loops, 0);  // loop length 1 word: 2 bytes, no loop
  EXPECT_EQ(s[1].length, 100);
  EXPECT_EQ(s[2].loops, 1);  // 2 words: 4 bytes, a loop
  EXPECT_EQ(s[2].length, 4);
  EXPECT_EQ(s[3].length, 1);  // an empty sample: no data block
  EXPECT_EQ(s[3].dataSegment, 0);
  EXPECT_EQ(s[3].volume, 12);
  EXPECT_EQ(s[4].length, 1);
  // The data lies back to back behind the patterns, each in its own block.
  EXPECT_EQ(static_cast<std::int8_t>(SegmentPtr(s[1].dataSegment)[99]), 99);
  EXPECT_EQ(SegmentPtr(s[0].dataSegment)[999], 999 & 0x7F);
}

TEST(Loader, EveryOrderEntryCountsForTheHighestPattern) {
  ModBuilder b;
  b.songLength = 2;
  b.orders[0] = 0;
  b.orders[1] = 1;
  b.orders[2] = 2;
  b.orders[100] = 5;
  b.samples[0] = ModSample{.lengthWords = 10};
  b.Cell({.pattern = 5, .row = 63, .channel = 3, .sample = 1, .period = 214});
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Load());
  EXPECT_EQ(ModuleData.highestPattern, 5);
  for (int p = 0; p <= 5; ++p) EXPECT_NE(ModuleData.patterns[p], 0) << p;
  EXPECT_EQ(ModuleData.patterns[6], 0);
  EXPECT_EQ(CellAt(5, 63, 3).note, 25);
  EXPECT_EQ(ModuleData.songLength, 2);
}

TEST(Loader, RefusalsAreReportedWithTheirReason) {
  ModBuilder b;
  b.songLength = 0;
  PlayerMachine songLength(b.Bytes());
  EXPECT_FALSE(songLength.Load());
  EXPECT_EQ(LoadFailure.kind, LoadSongLengthZero);

  PlayerMachine noFile;
  EXPECT_FALSE(noFile.Load());
  EXPECT_EQ(LoadFailure.kind, LoadCannotOpen);

  // 20 KiB of free memory: patterns 0..19 fit, pattern 20 does not (the file image is not in it).
  ModBuilder many;
  many.orders[0] = 40;
  zub::MachineConfig small;
  small.freeMemoryKb = 20;
  PlayerMachine patterns(many.Bytes(), small);
  EXPECT_FALSE(patterns.Load());
  EXPECT_EQ(LoadFailure.kind, LoadPatternMemory);
  EXPECT_EQ(LoadFailure.item, 20);  // 20 KiB hold patterns 0..19

  ModBuilder big;
  big.samples[0] = ModSample{.lengthWords = 4000};
  big.samples[1] = ModSample{.lengthWords = 30000};
  PlayerMachine samples(big.Bytes(), small);
  EXPECT_FALSE(samples.Load());
  EXPECT_EQ(LoadFailure.kind, LoadSampleMemory);
  EXPECT_EQ(LoadFailure.item, 2);
  EXPECT_EQ(LoadFailure.needed, 60000u);
}

TEST(Loader, AFileShorterThanItsHeadersAnnounceIsARuntimeErrorOrAReportedFailure) {
  ModBuilder b;
  b.samples[0] = ModSample{.lengthWords = 1000};
  std::vector<std::uint8_t> bytes = b.Bytes();
  bytes.resize(bytes.size() - 1);

  // As the intro loads it: runtime error 100.
  PlayerMachine intro(bytes);
  const zub::RunResult r = intro.m->Run([] {
    PlayerInit(DeviceDac, 0x378);
    PlayerLoad("ZUB.EXE");
  });
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_NE(intro.m->TextScreen().find("Runtime error 100"), std::string::npos);

  // As zubplay loads it: a failure that names the sizes.
  PlayerMachine tool(bytes);
  PlayerOptions.shortFileFails = 1;
  EXPECT_FALSE(tool.Load());
  EXPECT_EQ(LoadFailure.kind, LoadShortFile);
  EXPECT_EQ(LoadFailure.available, bytes.size());
  EXPECT_EQ(LoadFailure.needed, bytes.size() + 1);
}

TEST(Loader, TheModuleIsTheLastModuleSizeBytesOfTheFile) {
  ModBuilder b;
  b.samples[0] = ModSample{.lengthWords = 8, .volume = 33};
  std::vector<std::uint8_t> module = b.Bytes();
  std::vector<std::uint8_t> file(5000 + module.size(), 0xEE);
  std::copy(module.begin(), module.end(), file.begin() + 5000);
  PlayerMachine pm(file);
  PlayerOptions.moduleSize = static_cast<std::uint32_t>(module.size());
  ASSERT_TRUE(pm.Load());
  EXPECT_EQ(ModuleData.samples[0].volume, 33);
  EXPECT_EQ(PlayerState.sampleCount, 31);
}

// Values outside what the format's own tools write stay inside the player's tables and blocks.
TEST(Loader, OutOfRangeModuleValuesStayInsideTheTables) {
  ModBuilder b;
  b.songLength = 200;  // only 128 order positions exist
  b.orders[1] = 104;   // pattern 104 has no slot, but its bytes lie in the file
  b.samples[0] = ModSample{.lengthWords = 40000, .loopStart = 100, .loopLength = 60000};  // 80000 bytes, loop to 120200
  // loop beyond the data
  b.samples[1] = ModSample{.lengthWords = 10, .finetune = 0x35, .loopStart = 50, .loopLength = 10};
  b.samples[2] = ModSample{.lengthWords = 10, .loopStart = 3, .loopLength = 100};  // loop end beyond the data
  b.samples[3] = ModSample{.lengthWords = 0, .loopLength = 100};                   // a loop without data
  b.samples[1].data.assign(20, 7);
  PlayerMachine pm(b.Bytes());
  ASSERT_TRUE(pm.Load());
  EXPECT_EQ(ModuleData.songLength, 128);
  EXPECT_EQ(ModuleData.highestPattern, 104);
  EXPECT_NE(ModuleData.patterns[99], 0);
  const SampleInfo* s = ModuleData.samples;
  EXPECT_EQ(s[0].length, 0xFFFE);  // the first 65534 bytes
  EXPECT_EQ(s[0].loops, 1);
  EXPECT_EQ(s[1].finetune, 5);
  EXPECT_EQ(s[1].loops, 0);  // the loop starts after the data: none
  EXPECT_EQ(s[1].length, 20);
  EXPECT_EQ(SegmentPtr(s[1].dataSegment)[0], 7);  // found behind the long sample's whole data
  EXPECT_EQ(s[2].loops, 1);
  EXPECT_EQ(s[2].length, 20);  // the loop ends with the data
  EXPECT_EQ(s[3].loops, 0);
  EXPECT_EQ(s[3].length, 1);
}
