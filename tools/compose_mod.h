// ProTracker "M.K." module: the composer's in-memory song, the writer, and
// the structural checks that the intro relies on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "compose_synth.h"

namespace compose {

// Finetune-0 periods, C-1 .. B-3.
extern const std::array<std::uint16_t, 36> kPeriods;

struct Cell {
  int sample = 0;  // 0 = none, 1..31
  int note = -1;   // -1 = none, 0..35 = C-1 .. B-3
  int effect = 0;  // 0..15
  int param = 0;   // 0..255
  bool Empty() const { return sample == 0 && note < 0 && effect == 0 && param == 0; }
  bool operator==(const Cell&) const = default;
};

struct Pattern {
  std::array<std::array<Cell, 4>, 64> rows{};
  bool operator==(const Pattern&) const = default;
};

struct Module {
  std::string title;
  std::vector<Sample> samples;    // slots 1.., at most 31
  std::vector<Pattern> patterns;  // distinct patterns
  std::vector<int> orders;        // pattern number per order position
};

std::vector<std::uint8_t> WriteModule(const Module& module);

// Checks a module file against the rules the intro and its player rely on.
// Returns one message per problem; empty when the file is sound.
std::vector<std::string> CheckModule(const std::vector<std::uint8_t>& file);

// A human-readable summary: samples with their levels, the order list and
// the song's length.
std::string DescribeModule(const std::vector<std::uint8_t>& file);

// Checks the lyric file: 112 quoted entries of the right widths and
// characters, centred at first and left-aligned later.
std::vector<std::string> CheckLyrics(const std::string& text);

}  // namespace compose
