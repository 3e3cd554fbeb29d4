// What the player sounds like, measured in its output: small modules of one sounding channel whose samples
// are one sine period per loop, played on the timer as in the intro, the pitch counted from the rising zero
// crossings of the audio over the rows in question and compared with the rate that the period and each
// device's step arithmetic give; and the row lengths a pattern delay gives, from the row start times.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/Signal.h"
#include "tests/player/PlayerKit.h"

namespace {

constexpr double kPitClock = 1193182;

std::vector<zub::Time> rowStarts;
void RecordRowStart(std::uint16_t) { rowStarts.push_back(CurrentMachine().Now()); }

// One period of a sine over `bytes` bytes, repeated to `total` bytes.
std::vector<std::int8_t> Sine(int bytes, int total) {
  std::vector<std::int8_t> data(static_cast<std::size_t>(total));
  for (int k = 0; k < total; ++k) data[k] = static_cast<std::int8_t>(std::lround(100 * std::sin(2 * M_PI * k / bytes)));
  return data;
}

// A sample of `bytes` bytes that loops over all of them.
ModSample LoopedSine(int bytes, std::uint8_t finetune = 0) {
  const auto words = static_cast<std::uint16_t>(bytes / 2);
  return ModSample{.lengthWords = words, .finetune = finetune, .loopLength = words, .data = Sine(bytes, bytes)};
}

struct CellAt {
  int row, sample, period, effect, parameter;
};

// The cells on channel 0.
ModBuilder Phrase(const std::vector<CellAt>& cells) {
  ModBuilder b;
  for (const CellAt& c : cells)
    b.Cell({.row = c.row, .sample = c.sample, .period = c.period, .effect = c.effect, .parameter = c.parameter});
  return b;
}

// The module played on the device by its timer until `rows` rows have begun: the audio, and the time each
// row began.
struct Heard {
  std::vector<std::int16_t> audio;  // interleaved left and right, 48 kHz from power-on
  std::vector<zub::Time> rowStarts;
  int gusActiveVoices = 0;  // the GF1's register 0x8E as it plays: 0xC0 | voices - 1

  // The frequency on the left from a little after row `from` begins to a little before row `to` begins.
  double Frequency(int from, int to) const {
    const auto seconds = [](zub::Time t) { return static_cast<double>(t) / 1e9; };
    return ::Frequency(audio, 0, seconds(rowStarts[from]) + 0.002, seconds(rowStarts[to]) - 0.002);
  }
  // The same, counting a rising crossing only once the signal has been below -threshold: the port DAC's
  // steps ring around zero.
  double SteadyFrequency(int from, int to, int threshold = 1000) const {
    const auto frame = [&](zub::Time t) { return CaptureFrame(static_cast<double>(t) / 1e9); };
    const std::size_t first = frame(rowStarts[from]) + 96, last = frame(rowStarts[to]) - 96;
    std::size_t at = 0, end = 0;
    int crossings = 0;
    bool low = false;
    for (std::size_t i = first; i < last; ++i) {
      const int v = audio[2 * i];
      if (v < -threshold) low = true;
      if (low && v >= 0) {
        low = false;
        if (crossings++ == 0) at = i;
        end = i;
      }
    }
    return (crossings - 1) * static_cast<double>(zub::kAudioRateHz) / static_cast<double>(end - at);
  }
  double RowMs(int row) const { return static_cast<double>(rowStarts[row + 1] - rowStarts[row]) / 1e6; }
};

Heard Listen(const ModBuilder& b, std::uint16_t device, int rows) {
  PlayerMachine pm(b.Bytes());
  AudioCapture capture(*pm.m);
  EXPECT_TRUE(pm.Start(device, device == DeviceUltrasound ? 0x240 : device == DeviceDac ? 0x378 : 0x220));
  rowStarts.clear();
  PlayerOptions.rowHook = RecordRowStart;
  while (static_cast<int>(rowStarts.size()) <= rows) pm.m->Delay(20);
  PlayerOptions.rowHook = nullptr;
  Heard heard{capture.Take(), rowStarts};
  if (device == DeviceUltrasound) {
    PortOut(0x240 + 0x103, 0x8E);
    heard.gusActiveVoices = PortIn(0x240 + 0x105);
  }
  PlayerStop();
  return heard;
}

// The Sound Blaster steps by the table built for the 22000 Hz asked for, and outputs at the 22096 Hz
// that PIT divisor 54 gives.
double SoundBlasterHz(int period, int loopBytes) {
  const std::uint64_t step = std::uint64_t{3546836} / period * 65536 / 22000;
  return static_cast<double>(step) / 65536 * (kPitClock / 54) / loopBytes;
}

// The GF1 plays 617400 / voices samples a second (44100 at 14 voices, the fewest) and advances fc / 2 in
// 1/512 bytes per sample.
double UltrasoundHz(int period, int loopBytes, int voices = 14) {
  const int rate = 617400 / voices;
  const int fc = 3546836 / rate * 512 / period * 2;
  return (fc >> 1) / 512.0 * rate / loopBytes;
}

double ExpectedHz(std::uint16_t device, int period, int loopBytes, int channels = 4) {
  return device == DeviceUltrasound ? UltrasoundHz(period, loopBytes, std::max(channels, 14))
                                    : SoundBlasterHz(period, loopBytes);
}

double Cents(double heard, double expected) { return 1200 * std::log2(heard / expected); }

const char* Name(std::uint16_t device) {
  return device == DeviceUltrasound ? "Ultrasound" : device == DeviceDac ? "port DAC" : "Sound Blaster";
}

constexpr std::uint16_t kDevices[] = {DeviceSoundBlaster, DeviceUltrasound};

}  // namespace

// Both devices loop a sample over all its bytes, and the software mixer keeps the step's overshoot when it
// wraps, so a short loop at a high note is not flat.
TEST(Pitch, ALoopSoundsAtTheRateDividedByItsLength) {
  const struct {
    std::uint16_t device;
    int loopBytes, period;
  } cases[] = {{DeviceSoundBlaster, 32, 428}, {DeviceSoundBlaster, 32, 113}, {DeviceSoundBlaster, 8, 113},
               {DeviceUltrasound, 32, 428},   {DeviceUltrasound, 16, 428},   {DeviceUltrasound, 8, 428}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.device)) + ", " + std::to_string(c.loopBytes) + "-byte loop at period " +
                 std::to_string(c.period));
    ModBuilder b = Phrase({{0, 1, c.period, 0, 0}});
    b.samples[0] = LoopedSine(c.loopBytes);
    const Heard heard = Listen(b, c.device, 4);
    EXPECT_NEAR(Cents(heard.Frequency(1, 4), ExpectedHz(c.device, c.period, c.loopBytes)), 0, 2);
  }
}

// Every tag of the family, on the three devices: a note on the module's last channel sounds at its pitch
// (the cells of a row are read where its tag lays them out, the mixer sums every channel), and on the
// Ultrasound the card runs one voice a channel, at least 14, at the output rate that count gives.
TEST(Pitch, EveryChannelCountPlaysItsLastChannelAtPitchOnEveryDevice) {
  const struct {
    const char* tag;
    int channels;
  } tags[] = {{"1CHN", 1}, {"TDZ3", 3}, {"M.K.", 4},  {"6CHN", 6},  {"8CHN", 8},  {"FLT8", 8},
              {"CD81", 8}, {"OCTA", 8}, {"10CH", 10}, {"16CH", 16}, {"24CH", 24}, {"32CH", 32}};
  for (const auto& t : tags) {
    for (const std::uint16_t device : {DeviceDac, DeviceSoundBlaster, DeviceUltrasound}) {
      SCOPED_TRACE(std::string(t.tag) + " on the " + Name(device));
      ModBuilder b;
      b.tag = t.tag;
      b.channels = t.channels;
      b.Cell({.row = 0, .channel = t.channels - 1, .sample = 1, .period = 428});
      b.samples[0] = LoopedSine(32);
      const Heard heard = Listen(b, device, 4);
      ASSERT_EQ(PlayerState.channelCount, t.channels);
      EXPECT_NEAR(Cents(heard.SteadyFrequency(1, 4), ExpectedHz(device, 428, 32, t.channels)), 0, 2);
      if (device != DeviceUltrasound) continue;
      const int voices = std::max(t.channels, 14);
      EXPECT_EQ(PlayerState.gusRate, 617400 / voices);
      EXPECT_EQ(heard.gusActiveVoices, 0xC0 | (voices - 1));
    }
  }
}

// Every channel of a module on the same full-scale sine at one volume, in phase: the output of any count
// stays within what four channels reach (the headroom halves with each doubling past four), and goes at
// least half as far.
TEST(Pitch, EveryChannelCountStaysWithinTheLevelOfFour) {
  std::vector<std::int8_t> sine(64);
  for (std::size_t k = 0; k < sine.size(); ++k)
    sine[k] = static_cast<std::int8_t>(std::lround(127 * std::sin(2 * M_PI * static_cast<double>(k) / 64)));
  for (const std::uint16_t device : {DeviceDac, DeviceSoundBlaster, DeviceUltrasound}) {
    int fourPeak = 0;
    for (const auto& [tag, channels] : {std::pair{"M.K.", 4}, {"6CHN", 6}, {"8CHN", 8}, {"16CH", 16}, {"32CH", 32}}) {
      SCOPED_TRACE(std::string(tag) + " on the " + Name(device));
      ModBuilder b;
      b.tag = tag;
      b.channels = channels;
      // At half volume: four voices at full volume already reach the GF1's full scale.
      b.samples[0] = ModSample{.lengthWords = 32, .volume = 32, .loopLength = 32, .data = sine};
      for (int ch = 0; ch < channels; ++ch) b.Cell({.row = 0, .channel = ch, .sample = 1, .period = 428});
      const Heard heard = Listen(b, device, 3);
      int peak = 0;
      for (const std::int16_t v : heard.audio) peak = std::max(peak, std::abs(int{v}));
      if (channels == 4) fourPeak = peak;
      EXPECT_LE(peak, fourPeak * 101 / 100);
      EXPECT_GT(peak, fourPeak / 2);
    }
  }
}

// After a row of arpeggio or vibrato, a row without a pitch effect plays the channel's own period.
TEST(Pitch, AnArpeggioOrAVibratoLastsOnlyItsRows) {
  const struct {
    const char* name;
    std::vector<CellAt> cells;
    int from;  // the first row without the effect
  } cases[] = {
      {"arpeggio", {{0, 1, 428, 0x0, 0x37}}, 1},
      {"vibrato", {{0, 1, 428, 0x4, 0x4F}}, 1},  // the last tick looks up sine entry 16: 29 periods off
      {"vibrato and volume slide", {{0, 1, 428, 0x4, 0x4F}, {1, 0, 0, 0x6, 0x00}}, 2},
  };
  for (const std::uint16_t device : kDevices) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(Name(device)) + ", " + c.name);
      ModBuilder b = Phrase(c.cells);
      b.samples[0] = LoopedSine(32);
      const Heard heard = Listen(b, device, c.from + 4);
      EXPECT_NEAR(Cents(heard.Frequency(c.from, c.from + 4), ExpectedHz(device, 428, 32)), 0, 2);
    }
  }
}

// A tone portamento ends on the note in its sample's finetune row; a plain note in between does not take
// the place of a target not yet reached, and a target once reached is done with.
TEST(Pitch, TonePortamentoEndsOnTheNoteInTheSamplesFinetune) {
  const struct {
    const char* name;
    std::uint8_t finetune;
    std::vector<CellAt> cells;
    int from, to, period;
  } cases[] = {
      {"finetune -3", 13, {{0, 1, 428, 0, 0}, {1, 0, 381, 0x3, 0xFF}}, 2, 5, PeriodTable[13 * kNotes + 14]},
      {"finetune +5 with 5xy",
       5,
       {{0, 1, 428, 0, 0}, {1, 0, 339, 0x5, 0x00}, {2, 0, 0, 0x3, 0xFF}},
       3,
       5,
       PeriodTable[5 * kNotes + 16]},
      // D-2 is not reached in row 1; the plain E-2 of row 2 leaves it the target of row 3's 3FF.
      {"a plain note in between",
       0,
       {{0, 1, 428, 0, 0}, {1, 0, 381, 0x3, 0x01}, {2, 0, 339, 0, 0}, {3, 0, 0, 0x3, 0xFF}},
       4,
       6,
       381},
      // Reached in row 1: the 3FF after the plain C-2 of row 2 has nothing to slide to.
      {"a target reached",
       0,
       {{0, 1, 339, 0, 0}, {1, 0, 381, 0x3, 0xFF}, {2, 0, 428, 0, 0}, {3, 0, 0, 0x3, 0xFF}},
       3,
       6,
       428},
  };
  for (const std::uint16_t device : kDevices) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(Name(device)) + ", " + c.name);
      ModBuilder b = Phrase(c.cells);
      b.samples[0] = LoopedSine(32, c.finetune);
      const Heard heard = Listen(b, device, c.to);
      EXPECT_NEAR(Cents(heard.Frequency(c.from, c.to), ExpectedHz(device, c.period, 32)), 0, 2);
    }
  }
}

// A tone portamento that names another sample goes on reading the data playing, and loops it with that
// data's own loop, not with the loop of the sample named.
TEST(Pitch, TonePortamentoToAnotherSampleKeepsTheLoopOfTheDataPlaying) {
  ModBuilder b = Phrase({{0, 1, 428, 0, 0}, {1, 2, 428, 0x3, 0x10}});
  b.samples[0] = ModSample{.lengthWords = 32, .loopStart = 16, .loopLength = 16};  // 64 bytes looping over 32..63
  b.samples[0].data = Sine(32, 64);
  b.samples[1] = ModSample{.lengthWords = 34, .loopStart = 15, .loopLength = 17};  // 68 bytes looping over 30..63
  b.samples[1].data = Sine(34, 68);
  for (const std::uint16_t device : kDevices) {
    SCOPED_TRACE(Name(device));
    const Heard heard = Listen(b, device, 6);
    EXPECT_NEAR(Cents(heard.Frequency(2, 6), ExpectedHz(device, 428, 32)), 0, 2);
  }
}

// A pattern delay makes its row last the row's final speed y + 1 times, whichever channel sets the speed,
// and that speed stays for the rows after it.
TEST(Pitch, APatternDelayLastsTheRowsFinalSpeedTimesItsCount) {
  ModBuilder b;
  b.Cell({.row = 1, .channel = 0, .effect = 0xE, .parameter = 0xE5});
  b.Cell({.row = 1, .channel = 1, .effect = 0xF, .parameter = 0x03});
  b.Cell({.row = 3, .channel = 0, .effect = 0xF, .parameter = 0x02});
  b.Cell({.row = 3, .channel = 1, .effect = 0xE, .parameter = 0xE2});
  const int ticks[] = {6, 3 * 6, 3, 2 * 3, 2, 2};
  for (const std::uint16_t device : kDevices) {
    SCOPED_TRACE(Name(device));
    const double tickMs = device == DeviceUltrasound ? 23863 * 1000 / kPitClock : 440 * 54 * 1000 / kPitClock;
    const Heard heard = Listen(b, device, 6);
    for (int row = 0; row < 6; ++row) EXPECT_NEAR(heard.RowMs(row), ticks[row] * tickMs, 0.01) << "row " << row;
  }
}
