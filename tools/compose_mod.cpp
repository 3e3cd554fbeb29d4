/*
 * Turns an in-memory module into the bytes of a four-channel M.K. file, and checks or summarises
 * such bytes. The writer takes the structured form; the checker and the summary start again from
 * the raw bytes, so they also work on a file from elsewhere. The checker first settles headers and
 * total size, then sample data, then walks the patterns while tracking speed, tempo and channel
 * state. A separate check covers the lyric text. Both checkers gather messages in a list, and an
 * empty list means nothing was found.
 */
#include "compose_mod.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace compose {

// A note number is an index here, 0 to 35, and twelve steps up halves the period: 856, 428, 214.
// The values strictly fall, so CheckModule can search for a period and get back exactly one note.
const std::array<std::uint16_t, 36> kPeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  // C-1 .. B-1
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  // C-2 .. B-2
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,  // C-3 .. B-3
};

namespace {

constexpr int kSlots = 31;
// 20 title bytes, 31 sample records of 30 bytes, length and restart bytes, 128 orders and the
// 4-byte tag: 20 + 930 + 2 + 128 + 4 = 1084.
constexpr int kHeaderSize = 1084;
// 64 rows of 4 channels at 4 bytes a cell.
constexpr int kPatternSize = 1024;
// Samples go to conventional memory one block each and to a 256 KiB
// Ultrasound through a 65528-byte transfer block; 16 DRAM bytes are taken
// before the first sample.
constexpr int kMaxSampleBytes = 65528;
constexpr int kMaxSampleTotal = 240 * 1024;
constexpr int kLyricPositionsEnd = 37;  // positions 0..36 carry scenes and lyric pages

// High byte first, as Word reads it back. Anything above 65535 loses its upper bits without an
// error.
void PutWord(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Writes exactly size bytes: longer text is cut and shorter text is padded with zeros, which keeps
// every later field at its fixed offset.
void PutText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
  }
}

int Word(const std::vector<std::uint8_t>& f, std::size_t at) { return f[at] * 256 + f[at + 1]; }

}  // namespace

std::vector<std::uint8_t> WriteModule(const Module& module) {
  if (module.samples.size() > kSlots) throw std::runtime_error("too many samples");
  if (module.orders.empty() || module.orders.size() > 128) throw std::runtime_error("bad song length");
  std::vector<std::uint8_t> out;
  PutText(out, module.title, 20);
  for (int slot = 0; slot < kSlots; ++slot) {
    Sample empty;
    const Sample& s = slot < static_cast<int>(module.samples.size()) ? module.samples[slot] : empty;
    // Lengths are stored in 16-bit words. With 4001 bytes the header would say 2000 words, and the
    // one extra byte would shift each later sample.
    if (s.data.size() & 1) throw std::runtime_error("odd sample length: " + s.name);
    PutText(out, s.name, 22);
    PutWord(out, static_cast<int>(s.data.size() / 2));
    out.push_back(0);  // finetune
    out.push_back(static_cast<std::uint8_t>(s.volume));
    PutWord(out, s.loopStart / 2);
    // One word stands for "no loop". Readers see it as 2 bytes, which is why they test for a loop
    // length above 2.
    PutWord(out, s.loopLength > 0 ? s.loopLength / 2 : 1);
  }
  out.push_back(static_cast<std::uint8_t>(module.orders.size()));
  out.push_back(127);
  for (int i = 0; i < 128; ++i) {
    out.push_back(i < static_cast<int>(module.orders.size()) ? static_cast<std::uint8_t>(module.orders[i]) : 0);
  }
  PutText(out, "M.K.", 4);
  for (const Pattern& p : module.patterns) {
    for (const auto& row : p.rows) {
      for (const Cell& c : row) {
        // A negative note becomes period 0, an empty note field. A note above 35 makes at() throw.
        const int period = c.note >= 0 ? kPeriods.at(c.note) : 0;
        // The sample number is split: bit 4 goes in the first byte, the low four bits in the
        // third. Sample 18 with note 0 and effect 12 gives 0x13, 0x58, 0x2C, since period 856 is
        // 0x358.
        out.push_back(static_cast<std::uint8_t>((c.sample & 0x10) | (period >> 8)));
        out.push_back(static_cast<std::uint8_t>(period & 0xFF));
        out.push_back(static_cast<std::uint8_t>(((c.sample & 0x0F) << 4) | (c.effect & 0x0F)));
        out.push_back(static_cast<std::uint8_t>(c.param));
      }
    }
  }
  // No offsets are stored, so the data must follow slot order; readers find a sample by adding up
  // the header lengths before it.
  for (const Sample& s : module.samples) {
    for (std::int8_t b : s.data) out.push_back(static_cast<std::uint8_t>(b));
  }
  return out;
}

std::vector<std::string> CheckModule(const std::vector<std::uint8_t>& f) {
  std::vector<std::string> problems;
  auto fail = [&](const std::string& what) { problems.push_back(what); };
  if (f.size() < kHeaderSize) {
    fail("file shorter than a module header");
    return problems;
  }
  if (std::string(f.begin() + 1080, f.begin() + 1084) != "M.K.") fail("format tag is not M.K.");

  struct Header {
    int length, finetune, volume, loopStart, loopLength;
  };
  std::vector<Header> headers;
  long total = 0;
  for (int i = 0; i < kSlots; ++i) {
    // Skips the title, the earlier records and this record's 22-byte name, landing on the length
    // word. For i = 2 that is 20 + 60 + 22 = 102.
    const std::size_t at = 20 + 30 * i + 22;
    Header h{Word(f, at) * 2, f[at + 2], f[at + 3], Word(f, at + 4) * 2, Word(f, at + 6) * 2};
    const std::string name = "sample " + std::to_string(i + 1);
    if (h.length > kMaxSampleBytes) fail(name + " longer than " + std::to_string(kMaxSampleBytes) + " bytes");
    if (h.finetune != 0) fail(name + " has a finetune");
    if (h.volume > 64) fail(name + " volume above 64");
    if (h.loopLength > 2) {
      if (h.loopLength < 4) fail(name + " loop shorter than 2 words");
      if (h.loopStart + h.loopLength > h.length) fail(name + " loop reaches past the data");
      // A loop from byte 0 would play the two zero bytes again on each pass.
      if (h.loopStart < 2) fail(name + " loop includes the silent first word");
    } else if (h.loopStart != 0) {
      fail(name + " has a loop start without a loop");
    }
    total += h.length;
    headers.push_back(h);
  }
  if (total > kMaxSampleTotal) fail("sample data above 240 KiB: " + std::to_string(total));

  const int songLength = f[950];
  if (songLength < kLyricPositionsEnd || songLength > 128) fail("song length " + std::to_string(songLength));
  if (f[951] != 127 && f[951] != 0) fail("restart byte is neither 0 nor 127");
  int highest = 0;
  // The file holds no pattern count, so it comes from the highest number in all 128 orders,
  // including those past the song length. A highest of 3 means 4 patterns, with samples from 1084
  // + 4096 = 5180.
  for (int i = 0; i < 128; ++i) highest = std::max<int>(highest, f[952 + i]);
  if (highest >= 100) fail("pattern number above 99");
  const std::size_t sampleStart = kHeaderSize + static_cast<std::size_t>(kPatternSize) * (highest + 1);
  // Must hold before going on: the sample loop below indexes by the summed lengths without a
  // bounds test of its own. A written pattern numbered above every order also ends up here.
  if (f.size() != sampleStart + total) {
    fail("file size does not match patterns and samples");
    return problems;
  }

  // Sample data: silent first word, full-scale peaks, no DC, seamless loops.
  std::size_t at = sampleStart;
  std::vector<std::vector<int>> data(kSlots);
  for (int i = 0; i < kSlots; ++i) {
    const Header& h = headers[i];
    const std::string name = "sample " + std::to_string(i + 1);
    for (int k = 0; k < h.length; ++k) data[i].push_back(static_cast<std::int8_t>(f[at + k]));
    at += h.length;
    // An empty slot has no first word to read and would make the mean divide by zero.
    if (h.length == 0) continue;
    const std::vector<int>& d = data[i];
    if (d[0] != 0 || d[1] != 0) fail(name + " does not start with two zero bytes");
    int peak = 0, run = 0;
    for (int v : d) {
      peak = std::max(peak, std::abs(v));
      run = std::abs(v) >= 127 ? run + 1 : 0;
      // Testing for exactly 4 reports each flat run once, however long it lasts.
      if (run == 4) fail(name + " clips");
    }
    if (peak < 118) fail(name + " peaks at only " + std::to_string(peak));
    const bool loops = h.loopLength > 2;
    // A looped sample is judged on its loop alone, as that is the part that repeats while a note
    // is held.
    const int from = loops ? h.loopStart : 0;
    const int to = loops ? h.loopStart + h.loopLength : h.length;
    long sum = 0;
    for (int k = from; k < to; ++k) sum += d[k];
    const double mean = static_cast<double>(sum) / (to - from);
    if (mean > 1.5 || mean < -1.5) fail(name + " has a DC offset");
    if (loops) {
      int step = 0;
      for (int k = from; k + 1 < to; ++k) step = std::max(step, std::abs(d[k + 1] - d[k]));
      // The jump from the last loop byte back to the first may be no larger than the biggest step
      // inside the loop. With a biggest step of 9, an end at 20 and a start at 12 pass.
      if (std::abs(d[from] - d[to - 1]) > step) fail(name + " clicks at its loop point");
    }
  }

  // Patterns, walked in play order with the channel state that matters.
  struct Channel {
    int sample = -1, note = -1;
  };
  std::array<Channel, 4> channels{};
  int speed = 6, tempo = 125;
  // Positions are taken straight through, 64 rows each. Jumps, breaks and pattern loops are not
  // followed, even where they are allowed.
  for (int pos = 0; pos < songLength; ++pos) {
    const int pattern = f[952 + pos];
    for (int row = 0; row < 64; ++row) {
      for (int ch = 0; ch < 4; ++ch) {
        const std::size_t c = kHeaderSize + kPatternSize * pattern + row * 16 + ch * 4;
        // Undoes the split made in WriteModule. The result is at most 31, so sample - 1 stays
        // within the 31 headers.
        const int sample = (f[c] & 0x10) | (f[c + 2] >> 4);
        const int period = (f[c] & 0x0F) * 256 + f[c + 1];
        const int effect = f[c + 2] & 0x0F;
        const int param = f[c + 3];
        const int x = param >> 4, y = param & 0x0F;
        std::ostringstream where;
        where << "position " << pos << " row " << row << " channel " << ch << ": ";
        auto bad = [&](const std::string& what) { fail(where.str() + what); };
        if (f[c] & 0xE0) bad("stray bits in the cell");
        if (sample > 0) {
          if (headers[sample - 1].length == 0) bad("names an empty sample");
          channels[ch].sample = sample - 1;
        }
        int note = -1;
        if (period != 0) {
          const auto it = std::find(kPeriods.begin(), kPeriods.end(), period);
          if (it == kPeriods.end())
            bad("period not in the table");
          else
            note = static_cast<int>(it - kPeriods.begin());
          if (channels[ch].sample < 0) bad("note before any sample");
          // Effects 3 and 5 slide towards the given note instead of starting it, so the channel's
          // earlier note is kept for the arpeggio test.
          if (effect != 3 && effect != 5) channels[ch].note = note;
        }
        switch (effect) {
          case 0x0:
            // The larger nibble is the highest semitone reached. Note 30 with parameter 0x47
            // reaches 37, above the last index 35.
            if (param != 0 && channels[ch].note + std::max(x, y) > 35) bad("arpeggio beyond B-3");
            break;
          case 0x8: bad("effect 8 is not played"); break;
          case 0x9:
            if (note < 0)
              bad("sample offset without a note");
            else if (param * 256 >= headers[channels[ch].sample].length)
              bad("sample offset past the end");
            break;
          case 0xB:
          case 0xD:
            // Positions 0 to 36 must run their full 64 rows in order; later ones may jump or
            // break.
            if (pos < kLyricPositionsEnd) bad("position jump or pattern break");
            break;
          case 0xC:
            if (param > 64) bad("volume above 64");
            break;
          case 0xE:
            switch (x) {
              case 0x1:
              case 0x2:
              case 0xA:
              case 0xB: break;
              case 0x6:
              case 0xE:
                if (pos < kLyricPositionsEnd) bad("pattern loop or pattern delay");
                break;
              case 0x9:
                if (y == 0) bad("retrigger interval 0");
                if (note < 0) bad("retrigger without a note");
                break;
              case 0xC:
              case 0xD:
                // Ticks in a row run from 0 to speed - 1, so at speed 6 the last usable value is
                // 5. A speed change in a lower channel of the same row already counts here.
                if (y >= speed) bad("note cut or delay beyond the row");
                break;
              default: bad("extended effect not played"); break;
            }
            break;
          case 0xF:
            if (param == 0)
              bad("speed 0");
            else if (param < 32)
              speed = param;
            else
              tempo = param;
            break;
          default: break;
        }
      }
      // A lyric line must stand for at least 16 rows of 100 ms.
      const int samplesPerTick = 440 * 125 / tempo;
      const int gusHz = tempo * 50 / 125;
      if (speed * samplesPerTick < 2210 || speed * 10 < gusHz) {
        std::ostringstream m;
        m << "position " << pos << " row " << row << ": row shorter than 100 ms";
        fail(m.str());
      }
    }
  }
  return problems;
}

// Reports on files CheckModule would reject, as it needs only a full header and does not look at
// the tag.
std::string DescribeModule(const std::vector<std::uint8_t>& f) {
  std::ostringstream out;
  if (f.size() < kHeaderSize) return "not a module\n";
  int highest = 0;
  for (int i = 0; i < 128; ++i) highest = std::max<int>(highest, f[952 + i]);
  std::size_t at = kHeaderSize + static_cast<std::size_t>(kPatternSize) * (highest + 1);
  long total = 0;
  out << "slot name                    bytes  loop        vol peak  rms   dc\n";
  for (int i = 0; i < kSlots; ++i) {
    const std::size_t h = 20 + 30 * i;
    const int length = Word(f, h + 22) * 2;
    if (length == 0) continue;
    const int loopStart = Word(f, h + 26) * 2, loopLength = Word(f, h + 28) * 2;
    int peak = 0;
    double sum = 0, squares = 0;
    // Stops at the end of a short file. The averages still divide by the header length, so missing
    // bytes count as zeros.
    for (int k = 0; k < length && at + k < f.size(); ++k) {
      const int v = static_cast<std::int8_t>(f[at + k]);
      peak = std::max(peak, std::abs(v));
      sum += v;
      squares += static_cast<double>(v) * v;
    }
    at += length;
    total += length;
    char line[160];
    // The temporary strings live until the call ends, so their c_str() pointers are valid here.
    // The name stops at its first zero byte.
    std::snprintf(line, sizeof line, "%4d %-22.22s %6d  %-11s %3d %4d %5.1f %5.2f\n", i + 1,
                  std::string(f.begin() + h, f.begin() + h + 22).c_str(), length,
                  loopLength > 2 ? (std::to_string(loopStart) + "+" + std::to_string(loopLength)).c_str() : "-",
                  f[h + 25], peak, std::sqrt(squares / length), sum / length);
    out << line;
  }
  const int songLength = f[950];
  out << "sample data " << total << " bytes (" << total / 1024 << " KiB), " << highest + 1 << " patterns, "
      << songLength << " positions\norders:";
  for (int i = 0; i < songLength; ++i) out << ' ' << static_cast<int>(f[952 + i]);
  out << '\n';
  return out.str();
}

// Entries are known only by their order: each pair is the upper and lower line of one couplet, 56
// couplets in all.
std::vector<std::string> CheckLyrics(const std::string& text) {
  std::vector<std::string> problems;
  std::vector<std::string> entries;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The size test stops a lone quote from passing as both ends, which would make size() - 2 wrap
    // below.
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') {
      problems.push_back("line " + std::to_string(lineNo) + " is not a quoted entry");
      continue;
    }
    entries.push_back(line.substr(1, line.size() - 2));
  }
  // With a wrong count the names and widths would be tied to the wrong entries, so the checks stop
  // here.
  if (entries.size() != 112) {
    problems.push_back("expected 112 entries, found " + std::to_string(entries.size()));
    return problems;
  }
  static const std::string kPunctuation = "!',-.()/:?[\\]_| ";
  for (int i = 0; i < 112; ++i) {
    const std::string& e = entries[i];
    const int couplet = i / 2 + 1;
    const bool lower = i & 1;
    const std::string name = std::string(lower ? "lower[" : "upper[") + std::to_string(couplet) + "]";
    // Only lower[55] and lower[56], entries 109 and 111, are one character shorter.
    const std::size_t width = lower && couplet >= 55 ? 29 : 30;
    if (e.size() != width) problems.push_back(name + " is not " + std::to_string(width) + " characters");
    for (char ch : e) {
      const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                      kPunctuation.find(ch) != std::string::npos;
      if (!ok) problems.push_back(name + " has the character '" + std::string(1, ch) + "'");
    }
    const std::size_t first = e.find_first_not_of(' ');
    // Must come before the trailing count, which needs a non-space character to exist.
    if (first == std::string::npos) {
      problems.push_back(name + " is blank");
      continue;
    }
    const std::size_t trailing = e.size() - 1 - e.find_last_not_of(' ');
    if (couplet <= 24) {
      // Signed, because an unsigned difference would wrap when the right margin is larger. Seven
      // letters in 30 columns leave 23 spaces, split 11 and 12, hence the allowance of one.
      const long diff = static_cast<long>(first) - static_cast<long>(trailing);
      if (diff < -1 || diff > 1) problems.push_back(name + " is not centred");
    } else if (first != 0) {
      problems.push_back(name + " is not left-aligned");
    }
  }
  return problems;
}

}  // namespace compose
