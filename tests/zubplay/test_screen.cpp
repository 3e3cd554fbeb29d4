// zubplay's player screen as the VGA's text cells show it, and the channels' mute: what a headless run's
// frames hold at a chosen time, the audio with and without the screen, and a muted channel against the
// same module with that channel's notes taken out.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>

#include "player/Engine.h"
#include "tests/player/PlayerKit.h"
#include "zubplay/Screen.h"
#include "zubplay/ZubPlay.h"

namespace {

constexpr std::uint8_t kPlayingAttribute = 0x1F;
constexpr int kCellColumns = 19;  // four channels share the 77 columns after the row numbers

// Takes the audio over at every frame, and the text cells of the first frame from a given time on.
class ScreenTap final : public zub::HostLink {
 public:
  ScreenTap(zub::Machine& m, double atMs) : m_(m), at_(static_cast<zub::Time>(atMs * zub::kNsPerMs)) {}
  void OnFrame(const zub::Frame& f) override {
    if (taken || f.time < at_ || !f.text) return;
    std::copy(f.text, f.text + cells.size(), cells.begin());
    frameMs = static_cast<double>(f.time) / zub::kNsPerMs;
    taken = true;
  }
  void Pace(zub::Time) override { m_.Audio().Drain(audio); }
  std::string Line(int row, int column, int count) const {
    std::string s;
    for (int c = column; c < column + count; ++c) s += static_cast<char>(cells[2 * (row * 80 + c)]);
    return s;
  }
  std::uint8_t Attribute(int row, int column) const { return cells[2 * (row * 80 + column) + 1]; }

  std::array<std::uint8_t, 4000> cells{};
  bool taken = false;
  double frameMs = 0;
  std::vector<std::int16_t> audio;

 private:
  zub::Machine& m_;
  zub::Time at_;
};

struct ScreenRun {
  std::vector<std::int16_t> audio;
  ZubPlayResultType play;
  ScreenTap* tap = nullptr;
};

// Plays `file` for `playMs` on `device`, with the screen drawn or not, a few keys typed, and a channel
// muted from the start (-1: none).
struct Player {
  Player(std::vector<std::uint8_t> file, std::uint16_t device, std::uint32_t playMs, bool screen, double captureMs = 0,
         const std::vector<std::pair<double, std::uint8_t>>& keys = {}, int mutedFromStart = -1)
      : pm(std::move(file)), tap(*pm.m, captureMs) {
    ZubPlayReset();
    ZubPlaySettings = {device,
                       static_cast<std::uint16_t>(device == DeviceDac          ? 0x378
                                                  : device == DeviceUltrasound ? 0x240
                                                                               : 0x220),
                       playMs};
    ZubPlaySettings.screen = screen;
    ZubPlaySettings.meters = screen;
    ZubPlaySettings.fileName = "TEST.MOD";
    ZubPlaySettings.fileNumber = 2;
    ZubPlaySettings.fileCount = 5;
    if (mutedFromStart >= 0) ChannelState[mutedFromStart].muted = 1;
    for (const auto& [ms, key] : keys) pm.m->Keys().TypeAt(static_cast<zub::Time>(ms * zub::kNsPerMs), key);
    pm.m->ScheduleKeys();
    pm.m->SetHost(&tap);
    result = pm.m->Run(ZubPlayMain);
    pm.m->SetHost(nullptr);
    pm.m->Audio().Drain(tap.audio);
    play = ZubPlayResult;
  }
  PlayerMachine pm;
  ScreenTap tap;
  zub::RunResult result;
  ZubPlayResultType play;
};

// Channel 0 a note on every row (C-2 sample 1 on even rows, C-3 sample 2 on odd ones), channel 1 empty,
// channel 2 the speed at row 0, channel 3 a volume equal to the row number.
std::vector<std::uint8_t> RowsModule() {
  ModBuilder b;
  b.samples[0] = ModSample{.lengthWords = 1000, .loopLength = 1000};
  b.samples[1] = ModSample{.lengthWords = 1000, .loopLength = 1000};
  for (int row = 0; row < 64; ++row) {
    b.Cell({.row = row, .channel = 0, .sample = row % 2 ? 2 : 1, .period = row % 2 ? 214 : 428});
    b.Cell({.row = row, .channel = 3, .effect = 0xC, .parameter = row});
  }
  b.Effect(0, 0, 2, 0xF, 6);
  std::vector<std::uint8_t> bytes = b.Bytes();
  const char title[] = "screen test";
  std::copy(title, title + sizeof title - 1, bytes.begin());
  return bytes;
}

std::string Expected(int row, int channel) {
  char text[16];
  switch (channel) {
    case 0: std::snprintf(text, sizeof text, "%s 0%d ...", row % 2 ? "C-3" : "C-2", row % 2 ? 2 : 1); break;
    case 2: std::snprintf(text, sizeof text, "--- .. %s", row == 0 ? "F06" : "..."); break;
    case 3: std::snprintf(text, sizeof text, "--- .. C%02X", row); break;
    default: std::snprintf(text, sizeof text, "--- .. ..."); break;
  }
  return text;
}

// The row playing at `ms`, from the run's timeline.
int RowAt(const ZubPlayResultType& play, double ms) {
  int row = -1;
  for (const TimelineRow& r : play.timeline)
    if (r.ms <= ms) row = r.row;
  return row;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The module with one channel's notes, samples and sounding effects taken out; the effects that move the
// song (position jump, pattern break, speed and tempo, pattern loop and delay) stay, so it plays the same.
std::vector<std::uint8_t> WithoutChannel(std::vector<std::uint8_t> mod, int channel) {
  const std::size_t songLength = mod[950];
  std::size_t patterns = 0;
  for (std::size_t i = 0; i < 128; ++i) patterns = std::max<std::size_t>(patterns, mod[952 + i] + 1u);
  for (std::size_t p = 0; p < patterns; ++p) {
    for (int row = 0; row < 64; ++row) {
      std::uint8_t* c = mod.data() + 1084 + p * 1024 + row * 16 + channel * 4;
      const int effect = c[2] & 0x0F, parameter = c[3];
      const bool moves = effect == 0xB || effect == 0xD || effect == 0xF ||
                         (effect == 0xE && ((parameter >> 4) == 6 || (parameter >> 4) == 0xE));
      c[0] = c[1] = 0;
      c[2] = static_cast<std::uint8_t>(moves ? effect : 0);
      c[3] = static_cast<std::uint8_t>(moves ? parameter : 0);
    }
  }
  EXPECT_GT(songLength, 0u);
  return mod;
}

}  // namespace

TEST(ZubPlayScreen, TheTextScreenShowsTheTitleThePlayingRowAndItsCellsAsTheModuleHasThem) {
  for (const double at : {1000.0, 2345.0, 4321.0}) {
    Player p(RowsModule(), DeviceSoundBlaster, 6000, true, at);
    const ScreenTap& t = p.tap;
    ASSERT_TRUE(t.taken);
    EXPECT_EQ(t.Line(0, 10, 11), "screen test");
    EXPECT_EQ(t.Line(0, 68, 11), "file 2 of 5");
    EXPECT_EQ(t.Line(1, 1, 13), "file TEST.MOD");
    EXPECT_EQ(t.Line(1, 57, 22), "Sound Blaster at 0x220");
    // The playing row is highlighted in the middle of the pattern view; the frame shows what the
    // foreground drew at its last look before the retrace, a frame (14.3 ms) and a look (5 ms) back at most.
    const int line = kScreenPlayingRow;
    EXPECT_EQ(t.Attribute(line, 5), kPlayingAttribute);
    EXPECT_NE(t.Attribute(line - 1, 5), kPlayingAttribute);
    const int row = std::stoi(t.Line(line, 0, 2));
    const int before = RowAt(p.play, t.frameMs - 20), now = RowAt(p.play, t.frameMs);
    EXPECT_TRUE(row == before || row == now) << row << " " << before << " " << now << " at " << at;
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(t.Line(line, 3 + ch * kCellColumns + 1, 10), Expected(row, ch)) << "channel " << ch;
      if (row + 1 < 64) {
        EXPECT_EQ(t.Line(line + 1, 3 + ch * kCellColumns + 1, 10), Expected(row + 1, ch));
      }
    }
    EXPECT_EQ(std::stoi(t.Line(line - 1, 0, 2)), row - 1);
    // The meters: channel 1 sounds, channel 2 has nothing to play.
    EXPECT_EQ(t.Line(kScreenHeaderRow, 3, 2),
              "\xB3"
              "1");
    EXPECT_NE(t.Line(kScreenHeaderRow, 6, 12).find('\xDB'), std::string::npos);
    EXPECT_EQ(t.Line(kScreenHeaderRow, 3 + kCellColumns + 3, 12), std::string(12, ' '));
  }
}

TEST(ZubPlayScreen, KeysMuteSoloAndShowTheSamplesAndTheHelp) {
  // 1 mutes channel 1, # plays channel 3 alone, u unmutes all; s the sample list, h the help.
  const struct {
    std::vector<std::pair<double, std::uint8_t>> keys;
    std::array<bool, 4> muted;
    std::uint16_t view;
    const char* seen;  // at the start of line 5
  } cases[] = {
      {{{500, '1'}}, {true, false, false, false}, ScreenPattern, nullptr},
      {{{500, '1'}, {600, '1'}}, {false, false, false, false}, ScreenPattern, nullptr},
      {{{500, '#'}}, {true, true, false, true}, ScreenPattern, nullptr},
      {{{500, '#'}, {600, '#'}}, {false, false, false, false}, ScreenPattern, nullptr},
      {{{500, '2'}, {600, '4'}, {700, 'u'}}, {false, false, false, false}, ScreenPattern, nullptr},
      {{{500, 's'}}, {false, false, false, false}, ScreenSamples, "#  name"},
      {{{500, 'h'}}, {false, false, false, false}, ScreenHelp, "  Keys"},
      // Escape leaves the help, and does not end the module.
      {{{500, '?'}, {600, 27}}, {false, false, false, false}, ScreenPattern, nullptr},
  };
  for (const auto& c : cases) {
    Player p(RowsModule(), DeviceDac, 1500, true, 1200, c.keys);
    EXPECT_EQ(p.play.end, ZubPlayTimeUp);
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(ChannelState[ch].muted != 0, c.muted[ch]) << ch;
      EXPECT_EQ(p.tap.Line(kScreenHeaderRow, 3 + ch * kCellColumns + 3, 5) == "muted", c.muted[ch]) << ch;
    }
    EXPECT_EQ(ScreenState.view, c.view);
    if (c.seen) {
      EXPECT_EQ(p.tap.Line(kScreenFirstCellRow, 0, static_cast<int>(std::strlen(c.seen))), c.seen);
    }
  }
}

TEST(ZubPlayScreen, TheAudioIsTheSameWithAndWithoutTheScreen) {
  const std::string corpus = CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  const std::vector<std::uint8_t> mod = ReadBytes(corpus + "/tecnoballz.mod");
  for (const std::uint16_t device : {DeviceDac, DeviceSoundBlaster, DeviceUltrasound}) {
    Player without(mod, device, 8000, false);
    Player with(mod, device, 8000, true, 4000);
    EXPECT_TRUE(with.tap.taken);
    EXPECT_FALSE(without.tap.audio.empty());
    EXPECT_TRUE(with.tap.audio == without.tap.audio) << "device " << device;
  }
}

TEST(ZubPlayMute, AMutedChannelIsSilentAndTheOthersPlayAsTheyWouldWithoutIt) {
  const std::string corpus = CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  for (const char* name : {"tecnoballz.mod", "mon-lapin_reg-zbb.mod"}) {
    const std::vector<std::uint8_t> mod = ReadBytes(corpus + "/" + name);
    for (const int channel : {2, 3}) {
      const std::vector<std::uint8_t> without = WithoutChannel(mod, channel);
      for (const std::uint16_t device : {DeviceDac, DeviceSoundBlaster}) {
        Player muted(mod, device, 10000, false, 0, {}, channel);
        Player taken(without, device, 10000, false);
        Player all(mod, device, 10000, false);
        EXPECT_TRUE(muted.tap.audio == taken.tap.audio) << name << " channel " << channel << " device " << device;
        EXPECT_FALSE(muted.tap.audio == all.tap.audio) << name << " channel " << channel;
        // The engine ran the muted channel as ever: the song went the same way.
        ASSERT_EQ(muted.play.timeline.size(), all.play.timeline.size());
      }
    }
  }
  // The Ultrasound mixes on the card: every channel muted, it is silent, while the song plays as ever.
  const std::vector<std::uint8_t> mod = ReadBytes(corpus + "/tecnoballz.mod");
  Player all(mod, DeviceUltrasound, 6000, false);
  Player silent(mod, DeviceUltrasound, 6000, false, 0, {{0, '!'}, {0, '1'}});
  EXPECT_EQ(silent.play.timeline.size(), all.play.timeline.size());
  std::size_t loud = 0;
  // The first look (5 ms) takes the keys; from then on nothing sounds.
  for (std::size_t i = 44100 / 20; i < silent.tap.audio.size(); ++i) loud += silent.tap.audio[i] != 0;
  EXPECT_EQ(loud, 0u);
  std::size_t allLoud = 0;
  for (std::int16_t s : all.tap.audio) allLoud += s != 0;
  EXPECT_GT(allLoud, all.tap.audio.size() / 2);
}

TEST(ZubPlayScreen, ManyChannelsNarrowTheCellsThenComeInPages) {
  const struct {
    const char* tag;
    int channels;
    int width;         // columns of a channel
    const char* cell;  // channel 1's cell on row 0
    int shown;         // channels on the first page
  } cases[] = {
      {"6CHN", 6, 12, "C-2 01 C20", 6},
      {"8CHN", 8, 7, "C-2 01", 8},
      {"16CH", 16, 4, "C-2", 16},
      {"32CH", 32, 4, "C-2", 19},
  };
  for (const auto& c : cases) {
    ModBuilder b;
    b.tag = c.tag;
    b.channels = c.channels;
    b.samples[0] = ModSample{.lengthWords = 1000, .loopLength = 1000};
    for (int ch = 0; ch < c.channels; ++ch)
      b.Cell({.row = 0, .channel = ch, .sample = 1, .period = 428, .effect = 0xC, .parameter = 0x20});
    b.Cell({.row = 0, .channel = c.channels - 1, .sample = 1, .period = 214});
    // The first page at 1 s, the next one (]) at 2 s, channel 10 muted (0) at 1.5 s.
    Player p(b.Bytes(), DeviceSoundBlaster, 2600, true, 1000, {{1500, '0'}, {2000, ']'}});
    const ScreenTap& t = p.tap;
    ASSERT_TRUE(t.taken) << c.tag;
    EXPECT_EQ(t.Line(kScreenHeaderRow, 3, 2),
              "\xB3"
              "1")
        << c.tag;
    const int last = c.shown - 1;
    EXPECT_EQ(std::stoi(t.Line(kScreenHeaderRow, 3 + last * c.width + 1, 2)), c.shown) << c.tag;
    // Row 0 lies 13 - 5 = 8 lines above the playing row, once the song has gone past row 8.
    const int row = std::stoi(t.Line(kScreenPlayingRow, 0, 2));
    ASSERT_GE(row, 0);
    if (row <= kScreenPlayingRow - kScreenFirstCellRow) {
      const int line = kScreenPlayingRow - row;
      EXPECT_EQ(t.Line(line, 4, static_cast<int>(std::strlen(c.cell))), c.cell) << c.tag;
    }
    EXPECT_EQ(ChannelState[9].muted != 0, c.channels >= 10) << c.tag;
    // The last frame: the second page where there is one.
    EXPECT_EQ(ScreenState.firstChannel, c.shown < c.channels ? c.shown : 0) << c.tag;
  }
}
