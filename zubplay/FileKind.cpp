#include "zubplay/FileKind.h"

#include <cstring>

namespace {

constexpr std::size_t kTagOffset = 1080;
constexpr std::size_t kFifteenHeadersEnd = 600;  // title, 15 sample headers, song length, restart, orders
constexpr std::size_t kSongLengthOffset = 470;

struct Signature {
  std::size_t offset;
  const char* bytes;
  std::size_t length;
  const char* what;
  bool module;  // another tracker's module, rather than a file of another kind
};

// By their own signatures, which no ProTracker module holds at these places.
constexpr Signature kSignatures[] = {
    {0, "Extended Module: ", 17, "an XM module", true},
    {44, "SCRM", 4, "an S3M module", true},
    {0, "IMPM", 4, "an IT module", true},
    {0, "MTM", 3, "an MTM module", true},
    {0, "MMD0", 4, "a MED module", true},
    {0, "MMD1", 4, "a MED module", true},
    {0, "MMD2", 4, "a MED module", true},
    {0, "MMD3", 4, "a MED module", true},
    {0, "OKTASONG", 8, "an Oktalyzer module", true},
    {20, "!Scream!", 8, "an STM module", true},
    {0, "FAR\xFE", 4, "a Farandole module", true},
    {0, "MAS_UTrack_V00", 14, "an UltraTracker module", true},
    {0, "DBM0", 4, "a DigiBooster module", true},
    {0, "PSM\xFE", 4, "a PSM module", true},
    {0, "PP20", 4, "a PowerPacker-packed file (unpack it first)", false},
    {0, "MThd", 4, "a MIDI file", false},
    {0, "OggS", 4, "an Ogg file", false},
    {0, "fLaC", 4, "a FLAC file", false},
    {0, "ID3", 3, "an MP3 file", false},
    {0, "PK\x03\x04", 4, "a ZIP archive", false},
    {0, "\x1F\x8B", 2, "a gzip file", false},
    {0,
     "\x7F"
     "ELF",
     4, "a program", false},
    {0, "\x89PNG", 4, "a PNG picture", false},
};

bool At(const std::uint8_t* head, std::size_t count, std::size_t offset, const char* bytes, std::size_t length) {
  return offset + length <= count && std::memcmp(head + offset, bytes, length) == 0;
}

// A tag of the family at 1080 (the loader decides what it holds).
bool FamilyTag(const std::uint8_t* head, std::size_t count) {
  if (count < kTagOffset + 4) return false;
  const char* t = reinterpret_cast<const char*>(head + kTagOffset);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (const char* name : {"M.K.", "M!K!", "FLT4", "FLT8", "CD81", "OKTA", "OCTA"})
    if (std::memcmp(t, name, 4) == 0) return true;
  return (digit(t[0]) && std::memcmp(t + 1, "CHN", 3) == 0) || (std::memcmp(t, "TDZ", 3) == 0 && digit(t[3])) ||
         (digit(t[0]) && digit(t[1]) && t[2] == 'C' && t[3] == 'H');
}

// Without a tag the file must read as a 15-sample module: every sample's volume 0..64, its finetune
// byte 0..15, a song length of 1 to 128 and order entries below 128. Text or another kind of file
// hardly ever does.
bool FifteenSampleHeaders(const std::uint8_t* head, std::size_t count) {
  if (count < kFifteenHeadersEnd) return false;
  for (std::size_t i = 0; i < 15; ++i) {
    const std::uint8_t* h = head + 20 + i * 30;
    if (h[24] > 15 || h[25] > 64) return false;
  }
  const std::uint8_t length = head[kSongLengthOffset];
  if (length == 0 || length > 128) return false;
  for (std::size_t i = 0; i < 128; ++i)
    if (head[kSongLengthOffset + 2 + i] >= 128) return false;
  return true;
}

}  // namespace

std::string FileKindProblem(const std::uint8_t* head, std::size_t count, std::uint32_t fileSize) {
  for (const Signature& s : kSignatures) {
    if (!At(head, count, s.offset, s.bytes, s.length)) continue;
    return std::string(s.what) + (s.module ? ": zubplay plays ProTracker modules" : ", not a module");
  }
  if (At(head, count, 0, "RIFF", 4) && At(head, count, 8, "WAVE", 4)) return "a WAV file, not a module";
  if (FamilyTag(head, count) || FifteenSampleHeaders(head, count)) return {};
  if (fileSize < kFifteenHeadersEnd)
    return "not a module: " + std::to_string(fileSize) + " bytes, fewer than the headers of the smallest";
  return "not a module: no ProTracker tag, and its headers are not those of a 15-sample module";
}
