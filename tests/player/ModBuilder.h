// Writes small ProTracker modules for the player's tests: sample headers, order table, patterns of cells
// in the file's own form (period, sample number split over two bytes), and the sample data.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct ModSample {
  std::uint16_t lengthWords = 0;
  std::uint8_t finetune = 0;
  std::uint8_t volume = 64;
  std::uint16_t loopStart = 0;         // as stored: words in a 31-sample module, bytes in a 15-sample one
  std::uint16_t loopLength = 0;        // likewise
  std::vector<std::int8_t> data = {};  // padded with a ramp to lengthWords * 2 bytes
};

// One cell of a pattern: the Amiga period of the note (0 none), sample number 1..31 (0 none), effect and
// parameter.
struct ModCell {
  std::size_t pattern = 0;
  int row = 0;
  int channel = 0;
  int sample = 0;
  int period = 0;
  int effect = 0;
  int parameter = 0;
};

struct ModBuilder {
  // A tag of the family writes 31 samples, any other a 15-sample module (without a tag). `channels` is
  // the count of cells in a row as the builder keeps them; set it with the tag that names it. FLT8 writes
  // each pattern as two four-channel halves and order entries twice the pattern number, as Startrekker does.
  std::string tag = "M.K.";
  int channels = 4;
  std::uint8_t songLength = 1;
  std::array<std::uint8_t, 128> orders{};
  std::vector<std::vector<std::uint8_t>> patterns = std::vector<std::vector<std::uint8_t>>(1);
  std::array<ModSample, 31> samples{};

  bool ThirtyOne() const {
    static const char* const kFamily[] = {"M.K.", "M!K!", "FLT4", "FLT8", "CD81", "OKTA", "OCTA"};
    for (const char* t : kFamily)
      if (tag == t) return true;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return tag.size() == 4 &&
           ((digit(tag[0]) && tag.substr(1) == "CHN") || (tag.substr(0, 3) == "TDZ" && digit(tag[3])) ||
            (digit(tag[0]) && digit(tag[1]) && tag.substr(2) == "CH"));
  }
  std::size_t PatternBytes() const { return std::size_t{64} * 4 * channels; }
  std::uint8_t* CellBytes(std::size_t pattern, int row, int channel) {
    if (patterns.size() <= pattern) patterns.resize(pattern + 1);
    patterns[pattern].resize(PatternBytes());
    return patterns[pattern].data() + row * 4 * channels + channel * 4;
  }

  // A cell as the file stores it: b0 = sample bit 4 | period bits 11..8, b1 = period low, b2 = sample bits
  // 3..0 << 4 | effect, b3 = parameter.
  void Cell(const ModCell& cell) {
    std::uint8_t* c = CellBytes(cell.pattern, cell.row, cell.channel);
    c[0] = static_cast<std::uint8_t>((cell.sample & 0x10) | ((cell.period >> 8) & 0x0F));
    c[1] = static_cast<std::uint8_t>(cell.period & 0xFF);
    c[2] = static_cast<std::uint8_t>((cell.sample & 0x0F) << 4 | (cell.effect & 0x0F));
    c[3] = static_cast<std::uint8_t>(cell.parameter);
  }
  // The effect column only, keeping the note and sample of the cell.
  void Effect(std::size_t pattern, int row, int channel, int effect, int parameter) {
    std::uint8_t* c = CellBytes(pattern, row, channel);
    c[2] = static_cast<std::uint8_t>((c[2] & 0xF0) | (effect & 0x0F));
    c[3] = static_cast<std::uint8_t>(parameter);
  }

  std::vector<std::uint8_t> Bytes() const {
    const int count = ThirtyOne() ? 31 : 15;
    std::vector<std::uint8_t> out(20, 0);
    for (int i = 0; i < count; ++i) {
      const ModSample& s = samples[i];
      std::uint8_t h[30] = {};
      std::snprintf(reinterpret_cast<char*>(h), 22, "sample %d", i + 1);
      h[22] = static_cast<std::uint8_t>(s.lengthWords >> 8);
      h[23] = static_cast<std::uint8_t>(s.lengthWords);
      h[24] = s.finetune;
      h[25] = s.volume;
      h[26] = static_cast<std::uint8_t>(s.loopStart >> 8);
      h[27] = static_cast<std::uint8_t>(s.loopStart);
      h[28] = static_cast<std::uint8_t>(s.loopLength >> 8);
      h[29] = static_cast<std::uint8_t>(s.loopLength);
      out.insert(out.end(), h, h + 30);
    }
    const bool split = tag == "FLT8";
    out.push_back(songLength);
    out.push_back(127);
    for (std::uint8_t o : orders) out.push_back(static_cast<std::uint8_t>(split ? o * 2 : o));
    if (ThirtyOne()) out.insert(out.end(), tag.begin(), tag.begin() + 4);
    std::size_t highest = 0;
    for (std::uint8_t o : orders) highest = std::max<std::size_t>(highest, o);
    for (std::size_t p = 0; p <= highest; ++p) {
      std::vector<std::uint8_t> block = p < patterns.size() ? patterns[p] : std::vector<std::uint8_t>{};
      block.resize(PatternBytes());
      if (!split) {
        out.insert(out.end(), block.begin(), block.end());
        continue;
      }
      for (int half = 0; half < 2; ++half)
        for (int row = 0; row < 64; ++row) {
          const auto* cells = block.data() + row * 32 + half * 16;
          out.insert(out.end(), cells, cells + 16);
        }
    }
    for (int i = 0; i < count; ++i) {
      const ModSample& s = samples[i];
      for (std::size_t k = 0; k < std::size_t{s.lengthWords} * 2; ++k)
        out.push_back(static_cast<std::uint8_t>(k < s.data.size() ? s.data[k] : static_cast<std::int8_t>(k & 0x7F)));
    }
    return out;
  }
};
