// The Ultrasound's GF1 through its ports, the way the module player's driver programs it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <tuple>
#include <vector>

#include "machine/Machine.h"
#include "tests/CardPorts.h"
#include "tests/Signal.h"
#include "tests/TestMachine.h"
#include "tests/machine/AudioReference.h"

namespace {

using zub::Machine;
using zub::MachineConfig;
using zub::Time;

constexpr std::uint16_t kBase = 0x240;

// The machine's sound, collected at every retrace and at the end.
using Capture = AudioCapture;

// The driver's register access (select, then data; 16-bit registers with one 16-bit OUT), and the card
// started and a voice played as a driver would.
struct Driver : cards::MachineGf1 {
  explicit Driver(Machine& machine) : cards::MachineGf1(machine, kBase), m(machine) {}
  Machine& m;
  // Running, DAC on, every voice stopped and silent.
  void Start(int activeVoices = 14) {
    Byte(0x4C, 0);
    m.Out(base, 0x09);
    Byte(0x4C, 3);
    Byte(0x0E, static_cast<std::uint8_t>(activeVoices - 1));
  }
  // What Play sets up: a voice on [start, end] (end is the address of the last byte) with these controls.
  // Unless told otherwise, voice 0 loops the 100-byte sine that UploadSine puts at 16, one byte per
  // output sample, loud and in the middle.
  struct Setup {
    int voice = 0;
    std::uint32_t start = 16, loopStart = 16, end = 116;
    std::uint16_t fc = 1024;
    std::uint16_t volume = 0xF000;
    std::uint8_t pan = 7;
    bool loop = true;
  };
  void Play(const Setup& s) {
    Voice(s.voice);
    Byte(0x00, 0x02);
    Word(0x01, s.fc);
    Byte(0x0C, s.pan);
    Word(0x09, s.volume);
    Address(0x02, s.loopStart);
    Address(0x04, s.end);
    Address(0x0A, s.start);
    Byte(0x00, s.loop ? 0x08 : 0x00);
  }
};

// `periods` whole periods of a sine of `length` bytes, amplitude 100, from `address` on.
void UploadSine(Driver& d, std::uint32_t address, int length, int periods = 1) {
  for (int i = 0; i < length * periods; ++i)
    d.Poke(address + static_cast<std::uint32_t>(i),
           static_cast<std::uint8_t>(std::lround(100 * std::sin(2 * std::numbers::pi * i / length))));
}

TEST(Gus, DramTestAtAddressZeroAndAcrossA64KiBBoundary) {
  Machine m;
  Driver d{m};
  d.Start();
  d.Poke(0, 0x42);
  EXPECT_EQ(d.Peek(0), 0x42);
  // The player's upload writes both address registers for every byte.
  const std::uint8_t bytes[] = {0x11, 0x22, 0x33};
  for (std::uint32_t i = 0; i < 3; ++i) d.Poke(0x0FFFF + i, bytes[i]);
  EXPECT_EQ(d.Peek(0x0FFFF), 0x11);
  EXPECT_EQ(d.Peek(0x10000), 0x22);
  EXPECT_EQ(d.Peek(0x10001), 0x33);
  EXPECT_EQ(d.Peek(0x00000), 0x42);  // nothing wrapped into the first bank
  EXPECT_EQ(d.Peek(0x00001), 0x00);
}

TEST(Gus, MemoryBeyondTheFittedDramReadsZeroAndKeepsNothing) {
  for (const std::uint32_t kb : {256u, 512u, 1024u}) {
    MachineConfig config;
    config.gusDramKb = kb;
    Machine m(config);
    Driver d{m};
    d.Start();
    const std::uint32_t last = kb * 1024 - 1;
    d.Poke(last, 0x5A);
    d.Poke(0, 0x42);
    EXPECT_EQ(d.Peek(last), 0x5A) << kb;
    if (kb < 1024) {
      d.Poke(last + 1, 0x77);
      EXPECT_EQ(d.Peek(last + 1), 0x00) << kb;
      EXPECT_EQ(d.Peek(0), 0x42) << kb;  // the write went nowhere, not into a lower bank
    }
  }
}

TEST(Gus, TheLastByteOfTheMemoryInterpolatesTowardsTheFirst) {
  // The address wraps at 1 MiB: between the last byte (0) and the next, byte 0 (100 or 0), the sound comes
  // from byte 0 alone, for a voice moving a 512th of a byte a sample and for one standing half-way.
  constexpr std::uint32_t kLast = 0xFFFFF;
  for (const bool moving : {true, false}) {
    for (const std::uint8_t first : {100, 0}) {
      MachineConfig config;
      config.gusDramKb = 1024;
      Machine m(config);
      Capture cap(m);
      Driver d{m};
      d.Start();
      d.Poke(kLast, 0);
      d.Poke(0, first);
      d.Play({.start = kLast, .loopStart = kLast, .end = kLast, .fc = 2, .loop = false});
      d.Voice(0);
      if (moving) {
        d.Word(0x05, static_cast<std::uint16_t>(kLast << 9 | 0x1FF));  // on to the end's last fraction
      } else {
        d.Byte(0x00, 0x03);
        d.Word(0x0B, static_cast<std::uint16_t>(kLast << 9 | 0x100));
      }
      const double t0 = static_cast<double>(m.Now()) / zub::kNsPerSecond;
      m.AdvanceTo(m.Now() + zub::kNsPerSecond / 10);
      const auto& s = cap.Take();
      const double rms = Rms(s, 0, t0 + 0.002, t0 + 0.1);
      if (first) {
        EXPECT_GT(rms, 1000) << moving;
      } else {
        EXPECT_EQ(rms, 0.0) << moving;
      }
    }
  }
}

TEST(Gus, PortsWithoutACardReadFF) {
  MachineConfig config;
  config.gusPort.reset();
  Machine m(config);
  Driver d{m};
  d.Start();
  d.Poke(0, 0x42);
  EXPECT_EQ(d.Peek(0), 0xFF);
  EXPECT_EQ(m.In(kBase + 0x102), 0xFF);
  EXPECT_EQ(d.ReadWord(0x81), 0xFFFF);
}

TEST(Gus, VoiceRegistersReadBackAtTheirNumberOr80) {
  Machine m;
  Driver d{m};
  d.Start();
  d.Voice(5);
  d.Word(0x01, 190);
  d.Address(0x02, 0x12345);
  d.Address(0x04, 0x54321);
  d.Address(0x0A, 0x00010);
  d.Word(0x09, 0xEB70);
  d.Byte(0x0C, 12);
  d.Byte(0x00, 0x03);
  EXPECT_EQ(d.ReadWord(0x81), 190);
  EXPECT_EQ(d.ReadWord(0x82), 0x0246);  // address bits 19-7
  EXPECT_EQ(d.ReadWord(0x83), 0x8A00);  // address bits 6-0 in 15-9
  EXPECT_EQ(d.ReadWord(0x84), 0x54321 >> 7);
  EXPECT_EQ(d.ReadWord(0x85), (0x54321 << 9) & 0xFFFF);
  EXPECT_EQ(d.ReadWord(0x8A), 0x0000);
  EXPECT_EQ(d.ReadWord(0x8B), 0x2000);
  EXPECT_EQ(d.ReadWord(0x89), 0xEB70);
  EXPECT_EQ(d.ReadByte(0x8C), 12);
  EXPECT_EQ(d.ReadByte(0x80), 0x03);
  d.Voice(6);
  EXPECT_EQ(d.ReadWord(0x81), 0);  // each voice has its own
}

TEST(Gus, LoopingVoiceSoundsAtThePitchOfItsFrequencyControlAndVoiceCount) {
  // A 100-byte sine looped; the loop length is not a multiple of the step, so the pitch is only right if
  // the overshoot past the end carries into the loop.
  struct Case {
    int voices;
    std::uint16_t fc;
    double rateHz;
  };
  for (const Case c : {Case{14, 1024, 44100.0}, Case{14, 2430, 44100.0}, Case{28, 2430, 22050.0},
                       Case{32, 3000, 19293.75}, Case{1, 2430, 44100.0}}) {
    Machine m;
    Capture cap(m);
    Driver d{m};
    d.Start(c.voices);
    UploadSine(d, 16, 100, 3);
    d.Play({.loopStart = 116, .end = 216, .fc = c.fc});
    m.AdvanceTo(m.Now() + zub::kNsPerSecond);
    const auto& s = cap.Take();
    const double expected = c.rateHz * (c.fc >> 1) / 512.0 / 100.0;
    EXPECT_NEAR(Frequency(s, 0, 0.1, 1.0), expected, expected * 0.002) << c.voices << " " << c.fc;
  }
}

TEST(Gus, VolumeRegisterIsLogarithmic) {
  Machine m;
  Capture cap(m);
  Driver d{m};
  d.Start();
  UploadSine(d, 16, 100);
  d.Play({.volume = 0xEB70});
  m.AdvanceTo(m.Now() + zub::kNsPerSecond / 4);
  d.Voice(0);
  d.Word(0x09, 0xDE00);
  m.AdvanceTo(m.Now() + zub::kNsPerSecond / 4);
  d.Word(0x09, 0x0000);
  m.AdvanceTo(m.Now() + zub::kNsPerSecond / 4);
  const auto& s = cap.Take();
  const double loud = Rms(s, 0, 0.05, 0.24), soft = Rms(s, 0, 0.30, 0.49);
  EXPECT_NEAR(loud / soft, (439.0 * 2) / 480.0, 0.01);  // 0.4287 / 0.2344
  EXPECT_EQ(Rms(s, 0, 0.56, 0.74), 0.0);                // 0 is silence
  // At the top volume a full-scale sample comes out near full scale: 0.4287 of 100/128 here, at pan 7.
  EXPECT_NEAR(loud * std::sqrt(2.0), 32768 * 100.0 / 128 * 0.4287 * std::pow(10.0, -116 * 0.0235 / 20), 200);
}

TEST(Gus, PanEndsReachOneSideOnly) {
  struct Case {
    std::uint8_t pan;
    double left, right;  // expected relative levels
  };
  for (const Case c : {Case{0, 1.0, 0.0}, Case{15, 0.0, 1.0}, Case{7, 0.7306, 0.6830}, Case{4, 0.8571, 0.5172}}) {
    Machine m;
    Capture cap(m);
    Driver d{m};
    d.Start();
    UploadSine(d, 16, 100);
    d.Play({.pan = c.pan});
    m.AdvanceTo(m.Now() + zub::kNsPerSecond / 4);
    const auto& s = cap.Take();
    const double full = 32768 * 100.0 / 128 * (256 * 32768.0 / (1 << 24)) / std::sqrt(2.0);
    EXPECT_NEAR(Rms(s, 0, 0.05, 0.25) / full, c.left, 0.005) << int{c.pan};
    EXPECT_NEAR(Rms(s, 1, 0.05, 0.25) / full, c.right, 0.005) << int{c.pan};
  }
}

TEST(Gus, OneShotVoiceStopsAtItsEndAndSetsItsStoppedBit) {
  Machine m;
  Capture cap(m);
  Driver d{m};
  d.Start();
  UploadSine(d, 16, 100, 10);
  d.Poke(16 + 1000, 0);  // the byte after the last: 0, as the sine ends
  // 1001 bytes at one byte per sample: 22.7 ms.
  d.Play({.end = 16 + 1000, .loop = false});
  const Time started = m.Now();
  d.Voice(0);
  m.AdvanceTo(started + 20 * zub::kNsPerMs);
  EXPECT_EQ(d.ReadByte(0x80) & 0x01, 0);
  m.AdvanceTo(started + 25 * zub::kNsPerMs);
  EXPECT_EQ(d.ReadByte(0x80) & 0x01, 1);
  EXPECT_EQ(d.ReadWord(0x8A), (16 + 1000) >> 7);  // it stays at its end address
  EXPECT_EQ(d.ReadWord(0x8B), ((16 + 1000) << 9) & 0xFFFF);
  m.AdvanceTo(started + 100 * zub::kNsPerMs);
  const auto& s = cap.Take();
  const double t0 = static_cast<double>(started) / zub::kNsPerSecond;
  EXPECT_GT(Rms(s, 0, t0 + 0.002, t0 + 0.020), 1000);
  EXPECT_LT(Rms(s, 0, t0 + 0.030, t0 + 0.100), 1.0);
}

TEST(Gus, StopBitsHaltTheVoiceWhereItIs) {
  for (const std::uint8_t stop : {0x03, 0x02}) {
    Machine m;
    Driver d{m};
    d.Start();
    d.Play({.end = 100000, .loop = false});
    m.AdvanceTo(m.Now() + 5 * zub::kNsPerMs);
    d.Voice(0);
    d.Byte(0x00, stop);
    const std::uint16_t at = d.ReadWord(0x8B);
    m.AdvanceTo(m.Now() + 5 * zub::kNsPerMs);
    EXPECT_EQ(d.ReadWord(0x8B), at) << int{stop};
    EXPECT_NE(at, 16 << 9) << int{stop};
    EXPECT_EQ(d.ReadByte(0x80) & 0x03, stop) << int{stop};
  }
}

TEST(Gus, OnlyTheFirstActiveVoicesSound) {
  Machine m;
  Capture cap(m);
  Driver d{m};
  d.Start(14);
  UploadSine(d, 16, 100);
  d.Play({.voice = 14, .pan = 0});  // the fifteenth voice
  m.AdvanceTo(m.Now() + zub::kNsPerSecond / 10);
  d.Byte(0x0E, 14);  // 15 voices
  m.AdvanceTo(m.Now() + zub::kNsPerSecond / 10);
  const auto& s = cap.Take();
  const double switched = static_cast<double>(m.Now()) / zub::kNsPerSecond - 0.1;
  EXPECT_EQ(Rms(s, 0, 0.0, switched), 0.0);
  EXPECT_GT(Rms(s, 0, switched + 0.01, switched + 0.09), 1000);
}

TEST(Gus, ResetAndTheDacEnableSilenceTheCard) {
  Machine m;
  Capture cap(m);
  Driver d{m};
  d.Start();
  UploadSine(d, 16, 100);
  d.Play({});
  m.AdvanceTo(m.Now() + zub::kNsPerSecond / 10);
  const Time dacOff = m.Now();
  d.Byte(0x4C, 1);  // running, DAC off: the voice still moves
  const std::uint16_t before = d.ReadWord(0x8B);
  m.AdvanceTo(m.Now() + zub::kNsPerSecond / 10);
  EXPECT_NE(d.ReadWord(0x8B), before);
  d.Byte(0x4C, 3);
  m.AdvanceTo(m.Now() + zub::kNsPerSecond / 10);
  const Time reset = m.Now();
  d.Byte(0x4C, 0);  // reset clears the voices
  d.Voice(0);
  EXPECT_EQ(d.ReadWord(0x89), 0);
  EXPECT_EQ(d.ReadByte(0x80) & 0x03, 0x03);
  d.Byte(0x4C, 3);
  m.AdvanceTo(m.Now() + zub::kNsPerSecond / 10);
  const auto& s = cap.Take();
  const double off = static_cast<double>(dacOff) / zub::kNsPerSecond,
               on = static_cast<double>(reset) / zub::kNsPerSecond;
  EXPECT_GT(Rms(s, 0, off - 0.05, off), 1000);
  EXPECT_EQ(Rms(s, 0, off + 0.001, off + 0.099), 0.0);
  EXPECT_GT(Rms(s, 0, on - 0.05, on), 1000);
  EXPECT_EQ(Rms(s, 0, on + 0.001, on + 0.099), 0.0);
}

TEST(Gus, ARegisterWriteOrADramByteLandsAtItsOwnTime) {
  // Two runs alike but for the value of one write: the sound is the same up to the moment of the write
  // and differs soon after it (a volume at once, a byte of the looped sine once the voice comes to it).
  struct Case {
    const char* name;
    void (*write)(Driver& d, int run);
    std::size_t within;  // frames after the write
  };
  const Case kCases[] = {
      {"the volume",
       [](Driver& d, int run) {
         d.Voice(0);
         d.Word(0x09, run == 0 ? 0xF000 : 0xC000);
       },
       3},
      {"a byte of the sine the voice plays", [](Driver& d, int run) { d.Poke(16 + 25, run == 0 ? 100 : 0x80); }, 120},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int16_t> runs[2];
    Time writtenAt = 0;
    for (int run = 0; run < 2; ++run) {
      Machine m;
      Capture cap(m);
      Driver d{m};
      d.Start();
      UploadSine(d, 16, 100);
      d.Play({});
      m.AdvanceTo(m.Now() + 50 * zub::kNsPerMs + 12'345);
      c.write(d, run);
      writtenAt = m.Now();
      m.AdvanceTo(m.Now() + 10 * zub::kNsPerMs);
      runs[run] = cap.Take();
    }
    const std::size_t firstAfter = static_cast<std::size_t>(zub::TicksAt(writtenAt - 1, 48000)) + 1;
    ASSERT_GT(runs[0].size(), 2 * (firstAfter + c.within));
    for (std::size_t i = 0; i < 2 * firstAfter; ++i) ASSERT_EQ(runs[0][i], runs[1][i]) << i / 2;
    bool differs = false;
    for (std::size_t i = 2 * firstAfter; i < 2 * (firstAfter + c.within); ++i) differs |= runs[0][i] != runs[1][i];
    EXPECT_TRUE(differs);
  }
}

TEST(Gus, ResamplingLeavesNoAudibleImages) {
  // A 1 kHz sine at 44.1 kHz: its image at 43.1 kHz would fold to 4.9 kHz in a 48 kHz capture.
  Machine m;
  Capture cap(m);
  Driver d{m};
  d.Start();
  UploadSine(d, 16, 441, 2);  // 100 Hz at one byte per sample; fc 10240 gives 1 kHz
  d.Play({.end = 16 + 882, .fc = 10240, .pan = 0});
  m.AdvanceTo(m.Now() + zub::kNsPerSecond / 2);
  const auto& s = cap.Take();
  const double tone = Tone(s, 0, 1000, 0.05, 0.5);
  EXPECT_GT(tone, 10000);
  EXPECT_LT(Tone(s, 0, 48000 - 43100, 0.05, 0.5), tone * 1e-3);  // below -60 dB
}

}  // namespace

namespace {

// A driver's sample upload as one sequence of OUTs: per byte the DRAM address (low word, high byte) and
// the byte; the addresses from `from` on, or all at `from` (`step` 0).
std::vector<zub::PortWrite16> Pokes(std::uint32_t from, std::size_t count, std::uint8_t seed, std::uint32_t step = 1) {
  std::vector<zub::PortWrite16> w;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t a = from + static_cast<std::uint32_t>(i) * step;
    w.push_back({kBase + cards::kGusRegisterSelect, 0x43});
    w.push_back({kBase + cards::kGusDataWord, static_cast<std::uint16_t>(a & 0xFFFF), true});
    w.push_back({kBase + cards::kGusRegisterSelect, 0x44});
    w.push_back({kBase + cards::kGusDataByte, static_cast<std::uint16_t>(a >> 16)});
    w.push_back({kBase + cards::kGusDram, static_cast<std::uint8_t>(seed + i * 37)});
  }
  return w;
}

}  // namespace

TEST(Gus, AnUploadAsOneSequenceSoundsAsItsWritesOneByOne) {
  // The same program on a machine that takes each sequence whole and on one that makes every write on
  // its own. A voice that stands still plays the byte under it at every sample, so a byte poked there
  // while it is heard shows the very sample it lands before; bytes poked while no voice is heard go in
  // runs, across a gap and up to the end of the fitted memory (and apart, in no run), and are played
  // afterwards; a voice heard again by its volume alone makes the next bytes land at their own time
  // again. The one-by-one run's port accesses, played into the card's plain reference, give the same
  // sound too.
  std::vector<std::int16_t> runs[2];
  std::vector<zub::PortAccess> trace;
  for (int run = 0; run < 2; ++run) {
    MachineConfig config;
    config.stepwise = run == 1;
    config.gusDramKb = 256;
    Machine m(config);
    m.Bus().SetTracing(run == 1);
    Capture cap(m);
    Driver d{m};
    d.Start();
    UploadSine(d, 16, 100);
    d.Play({.fc = 700});
    d.Play({.voice = 1, .start = 30, .loopStart = 30, .end = 31, .fc = 0});
    for (int k = 0; k < 12; ++k) {
      m.AdvanceTo(m.Now() + 1'000'000 + 777 * k);
      const std::vector<zub::PortWrite16> heard = Pokes(30, 40, static_cast<std::uint8_t>(k), 0);
      m.OutSequence(heard.data(), heard.size());
    }
    for (int v = 0; v < 2; ++v) {
      d.Voice(v);
      d.Word(0x09, 0);  // nobody heard
      d.Byte(0x0C, 7);  // and the card asked anew
    }
    // In runs, and bytes poked three addresses apart, which are no run.
    for (const auto& [from, count, step] :
         {std::tuple{1000u, 300u, 1u}, {1400u, 40u, 1u}, {256u * 1024 - 20, 30u, 1u}, {1100u, 30u, 3u}}) {
      const std::vector<zub::PortWrite16> quiet = Pokes(from, count, static_cast<std::uint8_t>(from), step);
      m.OutSequence(quiet.data(), quiet.size());
    }
    d.Voice(1);
    d.Word(0x09, 0xF000);  // heard again, by its volume alone
    for (int k = 0; k < 12; ++k) {
      m.AdvanceTo(m.Now() + 1'000'000 + 555 * k);
      const std::vector<zub::PortWrite16> heard = Pokes(30, 40, static_cast<std::uint8_t>(100 + k), 0);
      m.OutSequence(heard.data(), heard.size());
    }
    d.Play({.start = 999, .loopStart = 999, .end = 1440, .fc = 900});
    m.AdvanceTo(m.Now() + 30 * zub::kNsPerMs);
    runs[run] = cap.Take();
    trace = m.Bus().Trace();
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  reference::Gf1Card ref(kBase, 256);
  ref.Replay(trace);
  std::vector<float> mix(runs[0].size(), 0.0f);
  ref.Render(0, mix.size() / 2, mix.data());
  std::size_t fromReference = 0;
  for (std::size_t i = 0; i < mix.size(); ++i) fromReference += runs[0][i] != reference::ToSample(mix[i]);
  EXPECT_EQ(fromReference, 0u) << "samples differ from the reference's, of " << mix.size();
  std::size_t differing = 0, sounding = 0;
  for (std::size_t i = 0; i < runs[0].size(); ++i) {
    differing += runs[0][i] != runs[1][i];
    sounding += runs[1][i] != 0;
  }
  EXPECT_GT(sounding, runs[1].size() / 2);
  EXPECT_EQ(differing, 0u) << "of " << runs[0].size();
}
