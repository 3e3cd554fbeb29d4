// compose — synthesises the instruments and composes the song of the intro,
// writing a four-channel ProTracker module.
//
//   compose OUT.mod                  write the module
//   compose --check MOD [LYRICS]     check a module (and the lyric file)
//   compose --stats MOD              list its samples, levels and order
//
// "Fly Away", trance in A minor, speed 6 at tempo 135 (about 136 beats per
// minute, 4 rows a beat, 16 rows a bar, 4 bars a pattern, 7.1 s a pattern).
// Channels: 0 drums (and breakdown stabs), 1 bass (and risers), 2 voice —
// the choir sings the verses, the supersaw lead the choruses — and
// 3 harmony (pad chords, plucked arpeggios).
//
//  pos  section          chords           what plays
//   0   intro a          Am F C G         impact on every bar, bell arpeggio fades in, pad,
//                                         wind (noise) rising
//   1   intro b          Am F C G         four-to-the-floor kick, crash on every bar
//   2   intro c          Am F C G         offbeat hats and bass join, pluck arpeggio
//   3   intro d          Am F C G         claps, rolling bass, clap roll and riser in bar 4
//   4   turn a           F G Am Am        breakdown: crash, stabs on every bar, sub bass,
//                                         choir hums the chorus, trembling pad (tremolo)
//   5   turn b           F G C E          the same on the second half of the chorus
//   6   turn c           F G Am Am        build: kick fades in, pad hits, chip arpeggio chords
//   7   turn d           F G C E          clap roll up to 48ths, noise riser, cut before the drop
//   8-10   verse 1       Am F C G         choir melody, offbeat bass, pad       (pages 1-3)
//   11     pre-chorus    Dm Em F E        rising line, clap roll in bar 4       (page 4)
//   12-13  chorus 1      F G Am Am | F G C E   supersaw hook, pluck arpeggio    (pages 5-6)
//   14-16  verse 2       Am F C G         rolling bass, busier hats             (pages 7-9)
//   17     pre-chorus                                                          (page 10)
//   18-19  chorus 2                                                            (pages 11-12)
//   20-21  bridge        Dm Am F C | Dm Am F E   breakdown, choir, tremolo pad  (pages 13-14)
//   22-23  bridge build  the same        kick returns, riser, countdown roll   (pages 15-16)
//   24-25  chorus 3                                                            (pages 17-18)
//   26-28  verse 3       Am F C G         bell arpeggio instead of the pad     (pages 19-21)
//   29     pre-chorus    up a tone        key change to B minor                 (page 22)
//   30-33  final chorus  in B minor, twice                                     (pages 23-26)
//   34     outro chorus  in B minor       "fly away" once more                  (page 27)
//   35     outro         G A F E          pivot back to A minor                 (page 28)
//   36     coda          Am F C G         the hook on the lead, full groove
//   37     coda          Am F C G         drums thin out, bell arpeggio
//   38-39  coda          Am F C G         kick and then only pad, bells and falling wind,
//                                         fading out; the song loops to position 0
//
// Every lyric line starts a bar (rows 0, 16, 32, 48) and its melody is one
// bar long.  Page n is shown over position 7 + n; if the lyrics start one
// pattern late, each page still sits on whole bars, and position 36 keeps
// the groove under the last page.
#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "compose_mod.h"
#include "compose_synth.h"

using namespace compose;

namespace {

// ------------------------------------------------------------ pitches

// Note names in the MIDI convention: C4 = 60, A4 = 69.
int Midi(const std::string& name) {
  static const int kSemis[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (name.size() < 2 || name[0] < 'A' || name[0] > 'G') throw std::runtime_error("bad note " + name);
  int semis = kSemis[name[0] - 'A'];
  std::size_t at = 1;
  if (name[at] == '#') {
    ++semis;
    ++at;
  } else if (name[at] == 'b') {
    --semis;
    ++at;
  }
  if (at + 1 != name.size() || name[at] < '0' || name[at] > '9') throw std::runtime_error("bad note " + name);
  return 12 * (name[at] - '0' + 1) + semis;
}

// The MIDI note that tracker note C-1 plays on each instrument (see the
// cycle lengths in compose_synth.cpp).
int Base(int instrument) {
  switch (instrument) {
    case kBass: return 24;  // 128 samples per cycle
    case kPadMinor:
    case kPadMajor: return 36;  // 64
    default: return 48;         // 32
  }
}

int TrackerNote(int instrument, int midi) {
  const int note = midi - Base(instrument);
  if (note < 0 || note > 35) throw std::runtime_error("note out of range: " + std::to_string(midi));
  return note;
}

constexpr int kDrumNote = 24;    // C-3: drums are recorded for this rate
constexpr int kImpactNote = 12;  // C-2

struct Chord {
  int pc;  // pitch class, C = 0
  bool minor;
  Chord Up(int semis) const { return {(pc + semis) % 12, minor}; }
  int third() const { return minor ? 3 : 4; }
};

constexpr Chord kAm{9, true}, kDm{2, true}, kEm{4, true}, kF{5, false}, kG{7, false}, kC{0, false}, kE{4, false},
    kA{9, false};

// The lowest note of pitch class pc at or above lo.
int Voice(int pc, int lo) { return lo + ((pc - lo) % 12 + 12) % 12; }

using Progression = std::array<Chord, 4>;
constexpr Progression kVerse{kAm, kF, kC, kG};
constexpr Progression kPre{kDm, kEm, kF, kE};
constexpr Progression kChorusA{kF, kG, kAm, kAm};
constexpr Progression kChorusB{kF, kG, kC, kE};
constexpr Progression kBridgeA{kDm, kAm, kF, kC};
constexpr Progression kBridgeB{kDm, kAm, kF, kE};
constexpr Progression kPivot{kG, kA, kF, kE};

Progression Up(const Progression& p, int semis) {
  return {p[0].Up(semis), p[1].Up(semis), p[2].Up(semis), p[3].Up(semis)};
}

// ----------------------------------------------------------- patterns

class Builder {
 public:
  Pattern pattern;

  Cell& At(int row, int ch) {
    if (row < 0 || row > 63 || ch < 0 || ch > 3) throw std::runtime_error("cell outside the pattern");
    return pattern.rows[row][ch];
  }
  void Note(int row, int ch, int instrument, int note, int effect = 0, int param = 0) {
    Cell& c = At(row, ch);
    if (!c.Empty()) Clash(row, ch);
    c = {instrument, note, effect, param};
  }
  void Effect(int row, int ch, int effect, int param) {
    Cell& c = At(row, ch);
    if (c.effect != 0 || c.param != 0) Clash(row, ch);
    c.effect = effect;
    c.param = param;
  }
  void Clear(int row, int ch) { At(row, ch) = Cell{}; }

 private:
  [[noreturn]] static void Clash(int row, int ch) {
    throw std::runtime_error("two parts in row " + std::to_string(row) + " channel " + std::to_string(ch));
  }
};

std::vector<std::string> Tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string t; in >> t;) {
    if (t != "|") out.push_back(t);
  }
  return out;
}

int Hex(const std::string& s) { return static_cast<int>(std::stoul(s, nullptr, 16)); }

// A melody in tracker shorthand, one token per row from row0 on:
//   .        nothing          A4, C#5, Bb3   a note (MIDI octaves)
//   ~ / ~xy  vibrato 4xy (4 00 continues the last one)
//   /A4      tone portamento to A4, speed `glide`;  /  continues it
//   ^ / ^y   cut now (C00) / cut at tick y (ECy)
//   >x <y    volume slide up / down          :XYZ   any effect, hex
// A note may carry an effect as A4:XYZ.
void Line(Builder& b, int ch, int row0, int instrument, const std::string& text, int transpose = 0, int glide = 0x10) {
  int row = row0;
  for (const std::string& t : Tokens(text)) {
    if (t == ".") {
    } else if (t[0] == '~') {
      b.Effect(row, ch, 0x4, t.size() > 1 ? Hex(t.substr(1)) : 0);
    } else if (t[0] == '^') {
      if (t.size() > 1)
        b.Effect(row, ch, 0xE, 0xC0 | Hex(t.substr(1)));
      else
        b.Effect(row, ch, 0xC, 0);
    } else if (t[0] == '>') {
      b.Effect(row, ch, 0xA, Hex(t.substr(1)) << 4);
    } else if (t[0] == '<') {
      b.Effect(row, ch, 0xA, Hex(t.substr(1)));
    } else if (t[0] == ':') {
      const int fx = Hex(t.substr(1));
      b.Effect(row, ch, fx >> 8, fx & 0xFF);
    } else if (t[0] == '/') {
      if (t.size() == 1)
        b.Effect(row, ch, 0x3, 0);
      else
        b.Note(row, ch, instrument, TrackerNote(instrument, Midi(t.substr(1)) + transpose), 0x3, glide);
    } else {
      const std::size_t colon = t.find(':');
      const int note = TrackerNote(instrument, Midi(t.substr(0, colon)) + transpose);
      if (colon == std::string::npos)
        b.Note(row, ch, instrument, note);
      else {
        const int fx = Hex(t.substr(colon + 1));
        b.Note(row, ch, instrument, note, fx >> 8, fx & 0xFF);
      }
    }
    ++row;
  }
}

// Drums, one character per row:
//   K kick   k soft kick   C kick+clap   S clap   s soft clap
//   R clap retriggered to 32nds (E93)   Q clap in 48ths (E92)
//   o open hat   h closed hat   d closed hat one tick late (ED2)
//   X crash   x soft crash   I impact   T/M/L high/middle/low tom
void Drums(Builder& b, int ch, int row0, const std::string& text) {
  int row = row0;
  for (char c : text) {
    if (c == ' ') continue;
    switch (c) {
      case '.': break;
      case 'K': b.Note(row, ch, kKick, kDrumNote); break;
      case 'k': b.Note(row, ch, kKick, kDrumNote, 0xC, 40); break;
      case 'C': b.Note(row, ch, kKickClap, kDrumNote); break;
      case 'S': b.Note(row, ch, kClap, kDrumNote); break;
      case 's': b.Note(row, ch, kClap, kDrumNote, 0xC, 30); break;
      case 'R': b.Note(row, ch, kClap, kDrumNote, 0xE, 0x93); break;
      case 'Q': b.Note(row, ch, kClap, kDrumNote, 0xE, 0x92); break;
      case 'o': b.Note(row, ch, kOpenHat, kDrumNote); break;
      case 'h': b.Note(row, ch, kClosedHat, kDrumNote); break;
      case 'd': b.Note(row, ch, kClosedHat, kDrumNote, 0xE, 0xD2); break;
      case 'X': b.Note(row, ch, kCrash, kDrumNote); break;
      case 'x': b.Note(row, ch, kCrash, kDrumNote, 0xC, 26); break;
      case 'I': b.Note(row, ch, kImpact, kImpactNote); break;
      case 'T': b.Note(row, ch, kTom, kDrumNote + 7); break;
      case 'M': b.Note(row, ch, kTom, kDrumNote + 2); break;
      case 'L': b.Note(row, ch, kTom, kDrumNote - 3); break;
      default: throw std::runtime_error(std::string("bad drum ") + c);
    }
    ++row;
  }
}

// Bass over one bar, one character per row: R root, O root an octave up,
// F fifth, r soft root, ^ quick fade (A0F: silent by tick 3, softer than a
// cut), - cut now, . nothing.
void Bass(Builder& b, int ch, int row0, const Chord& chord, const std::string& rhythm, int lo = 33) {
  const int root = Voice(chord.pc, lo);
  int row = row0;
  for (char c : rhythm) {
    if (c == ' ') continue;
    switch (c) {
      case '.': break;
      case 'R': b.Note(row, ch, kBass, TrackerNote(kBass, root)); break;
      case 'O': b.Note(row, ch, kBass, TrackerNote(kBass, root + 12)); break;
      case 'F': b.Note(row, ch, kBass, TrackerNote(kBass, root + 7)); break;
      case 'r': b.Note(row, ch, kBass, TrackerNote(kBass, root), 0xC, 36); break;
      case '^': b.Effect(row, ch, 0xA, 0x0F); break;
      case '-': b.Effect(row, ch, 0xC, 0); break;
      default: throw std::runtime_error(std::string("bad bass ") + c);
    }
    ++row;
  }
}

void BassBars(Builder& b, int ch, const Progression& p, const std::string& rhythm, int lo = 33) {
  for (int bar = 0; bar < 4; ++bar) Bass(b, ch, bar * 16, p[bar], rhythm, lo);
}

int PadInstrument(const Chord& c) { return c.minor ? kPadMinor : kPadMajor; }
int PadNote(const Chord& c) { return TrackerNote(PadInstrument(c), Voice(c.pc, 53)); }

// One sustained pad chord per bar.
void PadBars(Builder& b, int ch, const Progression& p, int effect = 0, int param = 0) {
  for (int bar = 0; bar < 4; ++bar) b.Note(bar * 16, ch, PadInstrument(p[bar]), PadNote(p[bar]), effect, param);
}

// Tremolo on every row of the pad: the chords tremble.
void Tremble(Builder& b, int ch, int from, int to, int param) {
  for (int row = from; row < to; ++row) b.Effect(row, ch, 0x7, row == from ? param : 0);
}

// Arpeggio through the chord tones, one digit per row: 0 root, 1 third,
// 2 fifth, 3 octave, 4 octave + third, 5 octave + fifth; accents on beats.
void Arp(Builder& b, int ch, int row0, int instrument, const Chord& chord, const std::string& steps, int loud, int soft,
         int lo = 57) {
  const int root = Voice(chord.pc, lo);
  const int tones[6] = {0, chord.third(), 7, 12, 12 + chord.third(), 19};
  int row = row0;
  for (char c : steps) {
    if (c == ' ') continue;
    if (c != '.') {
      const int note = TrackerNote(instrument, root + tones[c - '0']);
      b.Note(row, ch, instrument, note, 0xC, (row % 4 == 0) ? loud : soft);
    }
    ++row;
  }
}

void ArpBars(Builder& b, int ch, int instrument, const Progression& p, const std::string& steps, int loud, int soft,
             int lo = 57) {
  for (int bar = 0; bar < 4; ++bar) Arp(b, ch, bar * 16, instrument, p[bar], steps, loud, soft, lo);
}

// Chip chords: the square wave cycling root, third and fifth every tick.
void ChipChords(Builder& b, int ch, const Progression& p, const std::string& rhythm) {
  for (int bar = 0; bar < 4; ++bar) {
    const Chord& c = p[bar];
    const int root = TrackerNote(kChip, Voice(c.pc, 57));
    const int param = (c.third() << 4) | 7;
    int row = bar * 16;
    for (char r : rhythm) {
      if (r == ' ') continue;
      if (r == 'x')
        b.Note(row, ch, kChip, root, 0x0, param);
      else if (r == '-')
        b.Effect(row, ch, 0x0, param);
      ++row;
    }
  }
}

// A noise sweep: pitch slides on even rows (1xx up, or 2xx down), volume
// moves from v0 to v1 on odd rows.
void Sweep(Builder& b, int ch, int from, int to, int startNote, int v0, int v1, int slide, int speed) {
  b.Note(from, ch, kNoise, startNote, 0xC, v0);
  for (int row = from + 1; row < to; ++row) {
    if (row % 2)
      b.Effect(row, ch, 0xC, v0 + (v1 - v0) * (row - from) / (to - 1 - from));
    else
      b.Effect(row, ch, slide, speed);
  }
}

void Riser(Builder& b, int ch, int from, int to, int startNote, int v0, int v1, int speed) {
  Sweep(b, ch, from, to, startNote, v0, v1, 0x1, speed);
}

// A clap roll over `rows` rows from row0: 16ths getting louder up to the
// clap's own level, then 32nds (E93), and 48ths (E92) in the last beat.
void Roll(Builder& b, int ch, int row0, int rows, int v0, int fastFrom) {
  const int v1 = kClapVolume;  // the retriggers play at the clap's default volume
  for (int i = 0; i < rows; ++i) {
    const int row = row0 + i;
    if (i >= rows - 4 && rows >= 8)
      b.Note(row, ch, kClap, kDrumNote, 0xE, 0x92);
    else if (i >= fastFrom)
      b.Note(row, ch, kClap, kDrumNote, 0xE, 0x93);
    else
      b.Note(row, ch, kClap, kDrumNote, 0xC, v0 + (v1 - v0) * i / std::max(1, fastFrom - 1));
  }
}

// ------------------------------------------------------------ melodies
// One bar per string, 16 rows.  Seven syllables sit on rows 0, 2, 4, …, 12,
// or dotted on rows 0, 3, 4, 7, 8, 11, 12; the stressed ones fall on beats.
// Every second line ends with a cut (EC4) on its last row: a breath.

const char* const kVerseA[4] = {
    "A4 . A4 . C5 . B4 . A4 . G4 . E4 ~62 ~ ~",
    "F4 . . A4 C5 . . A4 C5 . . D5 C5 ~62 ~ ^4",
    "G4 . G4 . C5 . B4 . C5 . D5 . E5 ~62 ~ ~",
    "D5 . . C5 B4 . . A4 G4 . . A4 B4 ~62 ~ ^4",
};
const char* const kVerseB[4] = {
    "C5 . . C5 E5 . . D5 C5 . . B4 A4 ~62 ~ ~",
    "A4 . A4 . C5 . A4 . F4 . G4 . A4 ~62 ~ ^4",
    "G4 . . G4 E5 . . D5 C5 . . D5 G4 ~62 ~ ~",
    "B4 . B4 . D5 . C5 . B4 . A4 . G4 ~62 ~ ^4",
};
const char* const kPreLine[4] = {
    "A4 . A4 . D5 . C5 . D5 . C5 . A4 ~62 ~ ~",
    "B4 . B4 . E5 . D5 . E5 . D5 . B4 ~62 ~ ^4",
    "C5 . C5 . F5 . E5 . F5 . E5 . C5 ~62 ~ ~",
    "G#4 . B4 . E5 . D5 . B4 . G#4 . B4 ~63 ~ ^4",
};
// "Fly away, fly away" on rows 0, 3, 4 and 8, 11, 12.
const char* const kChorusALine[4] = {
    "E5 . . D5 /C5 / . . E5 . . D5 /C5 / ~52 ~",
    "B4 . C5 . D5 . E5 . D5 . C5 . B4 ~52 ~ ^4",
    "E5 . . D5 /C5 / . . E5 . . D5 /C5 / ~52 ~",
    "A4 . B4 . C5 . B4 . A4 . G4 . A4 ~52 ~ ^4",
};
const char* const kChorusBLine[4] = {
    "C5 . C5 . F5 . E5 . D5 . C5 . C5 ~52 ~ ~",
    "D5 . D5 . G5 . F5 . E5 . D5 . D5 ~52 ~ ^4",
    "E5 . . D5 /C5 / . . E5 . . D5 /C5 / ~52 ~",
    "B4 . C5 . D5 . C5 . B4 . A4 . G#4 ~52 ~ ^4",
};
const char* const kBridgeLine[4] = {
    "F5 . E5 . D5 . C5 . D5 . E5 . A4 ~42 ~ ~",
    "E5 . D5 . C5 . B4 . C5 . D5 . E5 ~42 ~ ^4",
    "F5 . E5 . D5 . C5 . D5 . E5 . C5 ~42 ~ ~",
    "E5 . D5 . C5 . B4 . C5 . D5 . G4 ~42 ~ ^4",
};
const char* const kBridgeEnd = "E5 . D5 . B4 . G#4 . B4 . D5 . E5 ~42 ~ ~";
// The countdown: "Count it down with me tonight … one - we're breaking through".
const char* const kCountdown[4] = {
    "A4 . A4 . D5 . C5 . D5 . E5 . F5 ~62 ~ ~",
    "E5 . E5 . C5 . A4 . C5 . D5 . E5 ~62 ~ ^4",
    "C5 . . . D5 . . . E5 . E5 . F5 ~62 ~ ~",
    "E5 . . . B4 . D5 . E5 . . . E5 ~63 ~ ^4",
};
const char* const kPivotLine[4] = {
    "D5 . D5 . B4 . C5 . D5 . E5 . D5 ~62 ~ ~",
    "C#5 . C#5 . E5 . D5 . C#5 . B4 . A4 ~62 ~ ^4",
    "C5 . A4 . C5 . D5 . F5 . E5 . C5 ~62 ~ ~",
    "E5 . D5 D5 B4 . B4 . G#4 . B4 . E5 ~62 ~ ^4",
};
// The hook without words, for the coda.
const char* const kHookLine[4] = {
    "E5 . . D5 /C5 / . . E5 . . D5 /C5 / ~52 ~",
    "F5 . . E5 /C5 / . . F5 . . E5 /C5 / ~52 ~",
    "G5 . . F5 /E5 / . . G5 . . F5 /E5 / ~52 ~",
    "D5 . . C5 /B4 / . . D5 . . E5 /D5 / ~52 ~",
};

void Melody(Builder& b, int ch, int instrument, const char* const bars[4], int transpose = 0) {
  for (int bar = 0; bar < 4; ++bar) {
    if (Tokens(bars[bar]).size() != 16) throw std::runtime_error(std::string("bar of the wrong length: ") + bars[bar]);
    Line(b, ch, bar * 16, instrument, bars[bar], transpose);
  }
}

// ------------------------------------------------------------ sections

constexpr int kDrums = 0, kBassCh = 1, kVoice = 2, kHarmony = 3;

const std::string kFourFloor = "K...K...K...K...";
const std::string kOffHats = "K.o.K.o.K.o.K.o.";
const std::string kGroove = "K.o.C.o.K.o.C.o.";
const std::string kBusy = "K.ohC.ohK.ohC.oh";
const std::string kSwing = "K.odC.odK.odC.od";
const std::string kOffbeatBass = "..R^..R^..R^..R^";
const std::string kRollingBass = "-RRR-RRR-RRR-RRO";
const std::string kRollingOct = "-RRO-RRO-RRO-ROR";

void DrumBars(Builder& b, const std::string& bar, int bars = 4) {
  for (int i = 0; i < bars; ++i) Drums(b, kDrums, i * 16, bar);
}

Pattern Intro(int part) {
  Builder b;
  switch (part) {
    case 0:
      for (int bar = 0; bar < 4; ++bar) Drums(b, kDrums, bar * 16, "I...............");
      b.Effect(0, kBassCh, 0xF, 135);
      b.Effect(1, kBassCh, 0xF, 6);
      Riser(b, kBassCh, 2, 64, 0, 4, 22, 0x01);  // wind rising under the bells
      for (int bar = 0; bar < 4; ++bar) {
        Arp(b, kVoice, bar * 16, kBell, kVerse[bar], "0.2.3.2.1.2.3.2.", 14 + bar * 8, 8 + bar * 6);
      }
      PadBars(b, kHarmony, kVerse);
      break;
    case 1:
      DrumBars(b, kFourFloor);
      for (int bar = 0; bar < 4; ++bar) Drums(b, kBassCh, bar * 16, "x");
      ArpBars(b, kVoice, kBell, kVerse, "0.2.3.2.1.2.3.2.", 44, 30);
      PadBars(b, kHarmony, kVerse);
      break;
    case 2:
      DrumBars(b, kOffHats);
      BassBars(b, kBassCh, kVerse, kOffbeatBass);
      ArpBars(b, kVoice, kPluck, kVerse, "0231023102310231", 44, 28);
      PadBars(b, kHarmony, kVerse);
      break;
    default:
      DrumBars(b, kGroove, 3);
      Roll(b, kDrums, 48, 16, 24, 8);
      BassBars(b, kBassCh, kVerse, kRollingBass);
      for (int bar = 0; bar < 3; ++bar) {
        Arp(b, kVoice, bar * 16, kPluck, kVerse[bar], "0231023102310231", 48, 30);
      }
      Riser(b, kVoice, 48, 64, 0, 8, 48, 0x0C);
      PadBars(b, kHarmony, kVerse);
      break;
  }
  return b.pattern;
}

// Scene 2: the breakdown and the build back to the verse.
Pattern Turn(int part) {
  Builder b;
  const Progression& p = (part % 2) ? kChorusB : kChorusA;
  if (part < 2) {
    // Crash or stab on every bar, sub bass, choir hums the chorus,
    // the pad trembles.
    for (int bar = 0; bar < 4; ++bar) {
      const int note = TrackerNote(kStab, Voice(p[bar].pc, 57));
      if (bar == 0 && part == 0)
        Drums(b, kDrums, 0, "X");
      else
        b.Note(bar * 16, kDrums, kStab, note);
    }
    if (part == 0) {
      // Bar 1: a falling noise sweep after the crash, then sub bass.
      b.Note(0, kBassCh, kNoise, 30, 0xC, 40);
      for (int row = 1; row < 16; ++row) b.Effect(row, kBassCh, row < 12 ? 0x2 : 0xA, row < 12 ? 0x0C : 0x04);
      for (int bar = 1; bar < 4; ++bar) Bass(b, kBassCh, bar * 16, p[bar], "r...............");
    } else {
      for (int bar = 0; bar < 4; ++bar) Bass(b, kBassCh, bar * 16, p[bar], "r...............");
    }
    Melody(b, kVoice, kChoir, part ? kChorusBLine : kChorusALine);
    PadBars(b, kHarmony, p);
    for (int bar = 0; bar < 4; ++bar) Tremble(b, kHarmony, bar * 16 + 1, bar * 16 + 16, 0x46);
  } else if (part == 2) {
    // The kick comes back, growing louder; pad hits skip their attack.
    for (int bar = 0; bar < 4; ++bar) {
      for (int beat = 0; beat < 4; ++beat) {
        const int row = bar * 16 + beat * 4;
        b.Note(row, kDrums, kKick, kDrumNote, 0xC, 20 + row * 44 / 60);
      }
    }
    BassBars(b, kBassCh, p, kOffbeatBass);
    ChipChords(b, kVoice, p, "x--------------.");
    for (int bar = 0; bar < 4; ++bar) {
      b.Note(bar * 16, kHarmony, PadInstrument(p[bar]), PadNote(p[bar]), 0x9, 0x0C);
      b.Note(bar * 16 + 10, kHarmony, PadInstrument(p[bar]), PadNote(p[bar]), 0x9, 0x0C);
    }
  } else {
    DrumBars(b, "K...C...K...C...", 2);
    Roll(b, kDrums, 32, 31, 20, 16);
    BassBars(b, kBassCh, p, kRollingBass);
    for (int row = 0; row < 4; ++row) b.Clear(60 + row, kBassCh);
    b.Effect(60, kBassCh, 0xC, 0);
    ChipChords(b, kVoice, p, "x-------x------.");
    for (int bar = 0; bar < 2; ++bar) b.Note(bar * 16, kHarmony, PadInstrument(p[bar]), PadNote(p[bar]));
    Riser(b, kHarmony, 32, 63, 0, 8, 56, 0x0A);
    // A breath of silence on the last row before the drop.
    b.Effect(63, kVoice, 0xC, 0);
    b.Effect(63, kHarmony, 0xC, 0);
    b.Effect(63, kDrums, 0xC, 0);
  }
  return b.pattern;
}

enum class Flavour { kFirst, kSecond, kThird };

Pattern Verse(int page, Flavour f) {
  Builder b;
  switch (f) {
    case Flavour::kFirst:
      DrumBars(b, page == 0 ? kOffHats : kGroove);
      if (page == 0) b.Clear(0, kDrums), Drums(b, kDrums, 0, "X");
      BassBars(b, kBassCh, kVerse, kOffbeatBass);
      PadBars(b, kHarmony, kVerse);
      break;
    case Flavour::kSecond:
      DrumBars(b, kBusy);
      BassBars(b, kBassCh, kVerse, kRollingBass);
      PadBars(b, kHarmony, kVerse);
      break;
    case Flavour::kThird:
      DrumBars(b, kSwing);
      BassBars(b, kBassCh, kVerse, kRollingBass);
      ArpBars(b, kHarmony, kBell, kVerse, "0.2.3.2.1.2.3.2.", 40, 26);
      break;
  }
  if (page == 2) {
    // A clap pickup into the pre-chorus.
    for (int row = 60; row < 64; ++row) b.Clear(row, kDrums);
    Drums(b, kDrums, 60, "CsSs");
  }
  Melody(b, kVoice, kChoir, page == 1 ? kVerseB : kVerseA);
  return b.pattern;
}

Pattern Pre(int transpose) {
  Builder b;
  const Progression p = Up(kPre, transpose);
  DrumBars(b, kGroove, 3);
  Drums(b, kDrums, 48, "K.o.C.o.");
  Roll(b, kDrums, 56, 8, 30, 4);
  BassBars(b, kBassCh, p, kRollingBass);
  PadBars(b, kHarmony, p);
  Melody(b, kVoice, kChoir, kPreLine, transpose);
  return b.pattern;
}

// The final choruses (transposed) get a wider arpeggio, up to the tenth.
Pattern Chorus(int half, int transpose, bool fill) {
  Builder b;
  const Progression p = Up(half ? kChorusB : kChorusA, transpose);
  DrumBars(b, kBusy);
  if (half == 0) b.Clear(0, kDrums), Drums(b, kDrums, 0, "X");
  if (fill) {
    for (int row = 56; row < 64; ++row) b.Clear(row, kDrums);
    Drums(b, kDrums, 56, "TTMMLLRR");
  }
  BassBars(b, kBassCh, p, half ? kRollingOct : kRollingBass);
  Melody(b, kVoice, kLead, half ? kChorusBLine : kChorusALine, transpose);
  ArpBars(b, kHarmony, kPluck, p, transpose ? "0342034203420342" : "0231023102310231", 50, 32, 55);
  return b.pattern;
}

Pattern Bridge(int part) {
  Builder b;
  const Progression& p = (part % 2) ? kBridgeB : kBridgeA;
  if (part < 2) {
    for (int bar = 0; bar < 4; ++bar) {
      if (bar == 0 && part == 0)
        Drums(b, kDrums, 0, "X");
      else
        b.Note(bar * 16, kDrums, kStab, TrackerNote(kStab, Voice(p[bar].pc, 57)), 0xC, 32);
      if (part == 1 && bar == 3) Drums(b, kDrums, 56, "s.s.s.s.");
    }
    for (int bar = 0; bar < 4; ++bar) Bass(b, kBassCh, bar * 16, p[bar], "r.......r.......");
    PadBars(b, kHarmony, p);
    for (int bar = 0; bar < 4; ++bar) Tremble(b, kHarmony, bar * 16 + 1, bar * 16 + 16, 0x35);
  } else {
    if (part == 2) {
      DrumBars(b, kFourFloor);
      BassBars(b, kBassCh, p, kOffbeatBass);
      ChipChords(b, kHarmony, p, "x-------x-------");
    } else {
      DrumBars(b, kGroove, 2);
      Roll(b, kDrums, 32, 32, 20, 16);
      BassBars(b, kBassCh, p, kRollingBass);
      Riser(b, kHarmony, 0, 64, 0, 6, 60, 0x06);
    }
  }
  if (part == 3) {
    Melody(b, kVoice, kLead, kCountdown);
  } else {
    for (int bar = 0; bar < 4; ++bar) {
      Line(b, kVoice, bar * 16, kChoir, (bar == 3 && part % 2) ? kBridgeEnd : kBridgeLine[bar]);
    }
  }
  return b.pattern;
}

Pattern Outro(int part) {
  Builder b;
  switch (part) {
    case 0: {  // "fly away" once more, in B minor
      const Progression p = Up(kChorusA, 2);
      DrumBars(b, kBusy);
      b.Clear(0, kDrums);
      Drums(b, kDrums, 0, "X");
      BassBars(b, kBassCh, p, kRollingOct);
      Melody(b, kVoice, kChoir, kChorusALine, 2);
      ArpBars(b, kHarmony, kPluck, p, "0231023102310231", 50, 32, 55);
      break;
    }
    case 1:  // the pivot back to A minor
      DrumBars(b, kGroove);
      BassBars(b, kBassCh, kPivot, kRollingBass);
      Melody(b, kVoice, kChoir, kPivotLine);
      PadBars(b, kHarmony, kPivot);
      break;
    case 2:  // the hook on the lead
      DrumBars(b, kBusy);
      b.Clear(0, kDrums);
      Drums(b, kDrums, 0, "X");
      BassBars(b, kBassCh, kVerse, kRollingOct);
      Melody(b, kVoice, kLead, kHookLine);
      ArpBars(b, kHarmony, kPluck, kVerse, "0231023102310231", 50, 32, 55);
      break;
    case 3:  // drums thin out
      DrumBars(b, kOffHats);
      BassBars(b, kBassCh, kVerse, kOffbeatBass);
      ArpBars(b, kVoice, kBell, kVerse, "0.2.3.2.1.2.3.2.", 44, 30);
      PadBars(b, kHarmony, kVerse);
      break;
    case 4:  // kick alone, then nothing but pad and bells
      DrumBars(b, kFourFloor, 2);
      Drums(b, kDrums, 32, "K...K...K...K...");
      Drums(b, kDrums, 48, "K...............");
      ArpBars(b, kVoice, kBell, kVerse, "0.2.3.2.1.2.3.2.", 40, 26);
      PadBars(b, kHarmony, kVerse);
      break;
    default:  // fade to the loop point, the wind falling away
      Sweep(b, kBassCh, 0, 64, 12, 20, 2, 0x2, 0x01);
      for (int bar = 0; bar < 4; ++bar) {
        Arp(b, kVoice, bar * 16, kBell, kVerse[bar], "0.2.3.2.1.2.3.2.", 36 - bar * 8, 24 - bar * 5);
      }
      PadBars(b, kHarmony, kVerse);
      for (int row = 49; row < 64; row += 2) b.Effect(row, kHarmony, 0xA, 0x01);
      break;
  }
  return b.pattern;
}

std::vector<Pattern> Arrangement() {
  std::vector<Pattern> song;
  for (int i = 0; i < 4; ++i) song.push_back(Intro(i));
  for (int i = 0; i < 4; ++i) song.push_back(Turn(i));
  auto verse = [&](Flavour f) {
    for (int page = 0; page < 3; ++page) song.push_back(Verse(page, f));
  };
  auto chorus = [&](int transpose, bool fill) {
    song.push_back(Chorus(0, transpose, false));
    song.push_back(Chorus(1, transpose, fill));
  };
  verse(Flavour::kFirst);                                 // 8-10
  song.push_back(Pre(0));                                 // 11
  chorus(0, true);                                        // 12-13
  verse(Flavour::kSecond);                                // 14-16
  song.push_back(Pre(0));                                 // 17
  chorus(0, false);                                       // 18-19
  for (int i = 0; i < 4; ++i) song.push_back(Bridge(i));  // 20-23
  chorus(0, true);                                        // 24-25
  verse(Flavour::kThird);                                 // 26-28
  song.push_back(Pre(2));                                 // 29
  chorus(2, false);                                       // 30-31
  chorus(2, true);                                        // 32-33
  for (int i = 0; i < 6; ++i) song.push_back(Outro(i));   // 34-39
  return song;
}

Module BuildModule() {
  Module m;
  m.title = "zub - fly away";
  m.samples = BuildSamples();
  for (const Pattern& p : Arrangement()) {
    const auto it = std::find(m.patterns.begin(), m.patterns.end(), p);
    if (it != m.patterns.end()) {
      m.orders.push_back(static_cast<int>(it - m.patterns.begin()));
    } else {
      m.orders.push_back(static_cast<int>(m.patterns.size()));
      m.patterns.push_back(p);
    }
  }
  return m;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Check(const std::string& modPath, const std::string& lyricsPath) {
  std::vector<std::string> problems = CheckModule(ReadFile(modPath));
  if (!lyricsPath.empty()) {
    const std::vector<std::uint8_t> text = ReadFile(lyricsPath);
    for (const std::string& p : CheckLyrics(std::string(text.begin(), text.end()))) {
      problems.push_back("lyrics: " + p);
    }
  }
  for (const std::string& p : problems) std::cerr << modPath << ": " << p << '\n';
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--check" && (args.size() == 2 || args.size() == 3)) {
      return Check(args[1], args.size() == 3 ? args[2] : "");
    }
    if (args.size() == 2 && args[0] == "--stats") {
      std::cout << DescribeModule(ReadFile(args[1]));
      return 0;
    }
    if (args.size() != 1 || args[0].starts_with("-")) {
      std::cerr << "usage: compose OUT.mod\n       compose --check MOD [LYRICS]\n       compose --stats MOD\n";
      return 2;
    }
    const std::vector<std::uint8_t> bytes = WriteModule(BuildModule());
    std::ofstream out(args[0], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + args[0]);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "compose: " << e.what() << '\n';
    return 1;
  }
}
