// widen: a many-channel module made from a four-channel one, for testing players on the family's wider
// kinds with real music. The four channels keep their cells and are spread over the wider row (for 6:
// channels 0, 1, 3, 4; for 8: 0, 2, 4, 6), so that the song's jumps, breaks and tempo sit in the high
// channels too; each new channel plays the cells of one of the four half a pattern later, without the
// effects that move the song or its clock (Bxx, Dxx, Fxx, E6x, EEx), so that the song keeps its timeline.
// The samples stay the same.
//
//   widen TAG IN.mod OUT.mod     TAG: xCHN, xxCH (up to 32CH), TDZx, FLT8, CD81, OKTA or OCTA, 4 to 32
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "WriteFile.h"

namespace {

constexpr std::size_t kTagOffset = 1080, kPatternsOffset = 1084, kOrdersOffset = 952, kRowBytes = 16;

int Channels(const std::string& tag) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (tag.size() != 4) return 0;
  if (tag == "FLT8" || tag == "CD81" || tag == "OKTA" || tag == "OCTA") return 8;
  if (digit(tag[0]) && tag.substr(1) == "CHN") return tag[0] - '0';
  if (tag.substr(0, 3) == "TDZ" && digit(tag[3])) return tag[3] - '0';
  if (digit(tag[0]) && digit(tag[1]) && tag.substr(2) == "CH") return (tag[0] - '0') * 10 + tag[1] - '0';
  return 0;
}

// A cell whose effect moves the song or its clock, without its effect.
void Quiet(std::uint8_t* cell) {
  const int effect = cell[2] & 0x0F, x = cell[3] >> 4;
  if (effect == 0xB || effect == 0xD || effect == 0xF || (effect == 0xE && (x == 0x6 || x == 0xE))) {
    cell[2] &= 0xF0;
    cell[3] = 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: widen TAG IN.mod OUT.mod\n";
    return 2;
  }
  const std::string tag = argv[1];
  const int channels = Channels(tag);
  if (channels < 4 || channels > 32) {
    std::cerr << "widen: " << tag << ": not a tag of 4 to 32 channels\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<std::uint8_t> mod{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (mod.size() < kPatternsOffset ||
      (std::memcmp(&mod[kTagOffset], "M.K.", 4) && std::memcmp(&mod[kTagOffset], "FLT4", 4))) {
    std::cerr << "widen: " << argv[2] << ": not a 31-sample four-channel module\n";
    return 1;
  }
  int patterns = 0;
  for (std::size_t i = 0; i < 128; ++i) patterns = std::max(patterns, mod[kOrdersOffset + i] + 1);
  const std::size_t dataAt = kPatternsOffset + std::size_t{64} * kRowBytes * patterns;
  if (mod.size() < dataAt) {
    std::cerr << "widen: " << argv[2] << ": cut short\n";
    return 1;
  }
  std::vector<int> place(4);
  for (int k = 0; k < 4; ++k) place[k] = k * channels / 4;
  std::vector<std::uint8_t> out(mod.begin(), mod.begin() + kPatternsOffset);
  std::memcpy(&out[kTagOffset], tag.data(), 4);
  const bool split = tag == "FLT8";
  if (split)
    for (std::size_t i = 0; i < 128; ++i)
      out[kOrdersOffset + i] = static_cast<std::uint8_t>(mod[kOrdersOffset + i] * 2);
  for (int p = 0; p < patterns; ++p) {
    const std::uint8_t* from = &mod[kPatternsOffset + std::size_t{64} * kRowBytes * p];
    std::vector<std::uint8_t> wide(std::size_t{64} * 4 * channels);
    for (int row = 0; row < 64; ++row) {
      std::uint8_t* to = &wide[static_cast<std::size_t>(row) * 4 * channels];
      int extra = 0;
      for (int ch = 0; ch < channels; ++ch) {
        const auto at = std::find(place.begin(), place.end(), ch);
        if (at != place.end()) {
          std::memcpy(to + ch * 4, from + row * kRowBytes + (at - place.begin()) * 4, 4);
        } else {
          std::memcpy(to + ch * 4, from + ((row + 32) % 64) * kRowBytes + (extra++ % 4) * 4, 4);
          Quiet(to + ch * 4);
        }
      }
    }
    if (!split) {
      out.insert(out.end(), wide.begin(), wide.end());
      continue;
    }
    for (int half = 0; half < 2; ++half)
      for (int row = 0; row < 64; ++row) {
        const std::uint8_t* cells = &wide[static_cast<std::size_t>(row) * 32 + half * 16];
        out.insert(out.end(), cells, cells + 16);
      }
  }
  out.insert(out.end(), mod.begin() + static_cast<std::ptrdiff_t>(dataAt), mod.end());
  return WriteFile(argv[3], std::string(out.begin(), out.end())) ? 0 : 1;
}
