// The module loader: reads a ProTracker module (or one of the family's many-channel kinds) from the end of a file into
// pattern blocks and sample memory (or the Ultrasound's DRAM) and decodes every pattern cell in place.
//
// A module is outside input. Where its values would take a read or write out of a table or a block, the
// loader keeps them inside: pattern numbers of 100 or more are read past (the engine plays an empty
// pattern for them), a song length above 128 plays the 128 order positions there are, a finetune byte
// above 15 uses its low nibble as ProTracker does, a sample longer than one segment keeps its first
// 65534 bytes, and a loop that reaches past the sample's data ends with the data.
#include <cstring>

#include "player/Loader.h"

#include "player/GusLoader.h"

ModuleDataType ModuleData;
LoadFailureType LoadFailure;

// A braced list that ends in a comma would be laid out one number to a line by the formatter.
// clang-format off
const std::uint16_t PeriodTable[16 * kNotes] = {
    // finetune 0
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240,
    226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
    // finetune +1
    850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 239,
    225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113,
    // finetune +2
    844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237,
    224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112,
    // finetune +3
    838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235,
    222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111,
    // finetune +4
    832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233,
    220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110,
    // finetune +5
    826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232,
    219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109,
    // finetune +6
    820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230,
    217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109,
    // finetune +7
    814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228,
    216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108,
    // finetune -8
    907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254,
    240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120,
    // finetune -7
    900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253,
    238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119,
    // finetune -6
    894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251,
    237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118,
    // finetune -5
    887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249,
    235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118,
    // finetune -4
    881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247,
    233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117,
    // finetune -3
    875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245,
    232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116,
    // finetune -2
    868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244,
    230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115,
    // finetune -1
    862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242,
    228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114,
};
// clang-format on

namespace {

constexpr std::uint16_t kTagOffset = 1080;
constexpr std::uint16_t kTitleBytes = 20;
constexpr std::uint16_t kSampleHeaderBytes = 30;
constexpr std::uint16_t kLoopingLength = 3;  // loops of 0..2 bytes are ProTracker's "no loop"
constexpr std::uint8_t kFullVolume = 64;

struct LoadContext {
  FileRec file;
  std::uint32_t fileSize;
  std::uint32_t storedLength[kSampleSlots];  // each sample's bytes in the file, which may exceed a segment
  std::uint32_t storedLoopStart[kSampleSlots];
  std::uint32_t storedLoopLength[kSampleSlots];
  bool split;  // FLT8: each pattern is two four-channel blocks in the file, channels 0-3, then 4-7
};
LoadContext load;

std::uint16_t Fail(LoadFailureKind kind, std::uint16_t item = 0) {
  LoadFailure.kind = kind;
  LoadFailure.item = item;
  return 0;
}

std::uint16_t ShortFile(std::uint32_t needed, std::string_view name) {
  if (!PlayerOptions.shortFileFails) RunError(100, name);
  LoadFailure.needed = needed;
  LoadFailure.available = load.fileSize;
  return Fail(LoadShortFile);
}

// Reads the next count bytes, or reports a file that ends before them.
std::uint16_t ReadModule(void* destination, std::uint16_t count) {
  const std::uint32_t end = load.file.position + count;
  if (PlayerOptions.shortFileFails && end > load.fileSize) return ShortFile(end, load.file.name);
  FileRead(load.file, destination, count);
  return 1;
}

std::uint16_t BigEndianWord(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Whether the tag is one of the family's, with the channels it names. A 15-sample module has no tag: its
// patterns begin there. `split`: Startrekker's FLT8 keeps each pattern as two four-channel halves.
bool TagChannels(const char* tag, std::uint16_t& channels, bool& split) {
  auto is = [&](const char* name) { return std::memcmp(tag, name, 4) == 0; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  split = is("FLT8");
  if (is("M.K.") || is("M!K!") || is("FLT4"))
    channels = 4;
  else if (split || is("CD81") || is("OKTA") || is("OCTA"))
    channels = 8;
  else if (digit(tag[0]) && std::memcmp(tag + 1, "CHN", 3) == 0)
    channels = static_cast<std::uint16_t>(tag[0] - '0');
  else if (std::memcmp(tag, "TDZ", 3) == 0 && digit(tag[3]))
    channels = static_cast<std::uint16_t>(tag[3] - '0');
  else if (digit(tag[0]) && digit(tag[1]) && tag[2] == 'C' && tag[3] == 'H')
    channels = static_cast<std::uint16_t>((tag[0] - '0') * 10 + tag[1] - '0');
  else
    return false;
  return true;
}

// The format tag decides between 31 and 15 sample headers and gives the channel count; a count the player
// has no channels for (0CHN, 33CH and up) is refused.
std::uint16_t ReadFormatTag(std::uint32_t moduleStart) {
  FileSeek(load.file, moduleStart + kTagOffset);
  char tag[4];
  if (!ReadModule(tag, 4)) return 0;
  std::uint16_t channels = 4;
  const bool named = TagChannels(tag, channels, load.split);
  if (channels == 0 || channels > kMaxChannels) {
    std::memcpy(LoadFailure.tag, tag, 4);
    return Fail(LoadUnsupportedTag, channels);
  }
  PlayerState.sampleCount = named ? 31 : 15;
  PlayerState.channelCount = channels;
  return 1;
}

void ConvertSampleHeader(const std::uint8_t* h, std::uint16_t i) {
  SampleInfo& s = ModuleData.samples[i];
  const bool wordLoops = PlayerState.sampleCount == 31;  // 15-sample modules store loops in bytes
  load.storedLength[i] = BigEndianWord(h + 22) * 2u;
  load.storedLoopStart[i] = BigEndianWord(h + 26) * (wordLoops ? 2u : 1u);
  load.storedLoopLength[i] = BigEndianWord(h + 28) * (wordLoops ? 2u : 1u);
  s.length = static_cast<std::uint16_t>(load.storedLength[i] > kLongestSample ? kLongestSample : load.storedLength[i]);
  s.finetune = h[24] & 0x0F;
  s.volume = h[25] > kFullVolume ? kFullVolume : h[25];
  s.loopStart = static_cast<std::uint16_t>(load.storedLoopStart[i]);
  s.loopLength = static_cast<std::uint16_t>(load.storedLoopLength[i]);
}

// Steps 3 to 6: title, sample headers, song length, order table.
std::uint16_t ReadHeaders(std::uint32_t moduleStart) {
  FileSeek(load.file, moduleStart);
  std::uint8_t headers[kSampleSlots * kSampleHeaderBytes];
  if (!ReadModule(headers, kTitleBytes)) return 0;
  if (!ReadModule(headers, static_cast<std::uint16_t>(kSampleHeaderBytes * PlayerState.sampleCount))) return 0;
  for (std::uint16_t i = 0; i < PlayerState.sampleCount; ++i) ConvertSampleHeader(headers + i * kSampleHeaderBytes, i);
  std::uint8_t songLength = 0, restart = 0, tag[4];
  if (!ReadModule(&songLength, 1)) return 0;
  if (songLength == 0) return Fail(LoadSongLengthZero);
  ModuleData.songLength = songLength > kOrderSlots ? kOrderSlots : songLength;
  if (!ReadModule(&restart, 1) || !ReadModule(ModuleData.orders, kOrderSlots)) return 0;
  if (PlayerState.sampleCount == 31 && !ReadModule(tag, 4)) return 0;
  // FLT8's order table counts the four-channel halves: its entries are even, two for each pattern.
  if (load.split)
    for (std::uint8_t& order : ModuleData.orders) order = static_cast<std::uint8_t>(order / 2);
  ModuleData.highestPattern = 0;
  for (std::uint8_t order : ModuleData.orders)
    if (order > ModuleData.highestPattern) ModuleData.highestPattern = order;
  return 1;
}

// A four-channel half of a split pattern into channels `first` to `first` + 3 of its block.
std::uint16_t ReadHalfPattern(std::uint8_t* block, std::uint16_t first) {
  std::uint8_t half[kFourChannelPatternBytes];
  if (!ReadModule(half, kFourChannelPatternBytes)) return 0;
  for (std::uint16_t row = 0; row < kRows; ++row)
    std::memcpy(block + row * RowBytes() + first * kCellBytes, half + row * 4 * kCellBytes, 4 * kCellBytes);
  return 1;
}

// Each pattern into a block of its own. Patterns that have no slot are read past, so that the sample data
// is found where it lies.
std::uint16_t ReadPatterns() {
  const std::uint16_t bytes = PatternBytes();
  for (std::uint16_t p = 0; p <= ModuleData.highestPattern; ++p) {
    if (p >= kPatternSlots) {
      if (load.file.position + bytes > load.fileSize && PlayerOptions.shortFileFails)
        return ShortFile(load.file.position + bytes, load.file.name);
      FileSeek(load.file, load.file.position + bytes);
      continue;
    }
    if (MaxAvail() < bytes) return Fail(LoadPatternMemory, p);
    ModuleData.patterns[p] = GetBlock(bytes);
    std::uint8_t* block = SegmentPtr(ModuleData.patterns[p]);
    if (load.split ? !ReadHalfPattern(block, 0) || !ReadHalfPattern(block, 4) : !ReadModule(block, bytes)) return 0;
  }
  return 1;
}

// The end of playback for the mixer: the whole sample, or the end of its loop, never past the data.
void SetSampleEnd(SampleInfo& s, std::uint16_t i, std::uint32_t dataLength) {
  if (load.storedLoopLength[i] < kLoopingLength) {
    s.loops = 0;
    return;
  }
  std::uint32_t end = load.storedLoopStart[i] + load.storedLoopLength[i];
  if (end > dataLength) end = dataLength;
  if (load.storedLoopStart[i] >= end) {
    s.loops = 0;
    return;
  }
  s.loops = 1;
  s.length = static_cast<std::uint16_t>(end);
}

// For the software devices: each sample's data into a block of its own.
std::uint16_t ReadSamplesIntoMemory() {
  for (std::uint16_t i = 0; i < PlayerState.sampleCount; ++i) {
    SampleInfo& s = ModuleData.samples[i];
    if (MaxAvail() < s.length) {
      LoadFailure.needed = s.length;
      return Fail(LoadSampleMemory, static_cast<std::uint16_t>(i + 1));
    }
    const std::uint16_t dataLength = s.length;
    if (s.length != 0) {
      s.dataSegment = GetBlock(s.length);
      if (!ReadModule(SegmentPtr(s.dataSegment), s.length)) return 0;
      if (load.storedLength[i] > s.length) FileSeek(load.file, load.file.position + (load.storedLength[i] - s.length));
    } else {
      s.length = 1;
    }
    SetSampleEnd(s, i, dataLength);
  }
  // The last sample's data must be there in full, also when its tail was read past.
  if (load.file.position > load.fileSize) return ShortFile(load.file.position, load.file.name);
  return 1;
}

void ConvertCell(std::uint8_t* cell) {
  const std::uint16_t period = static_cast<std::uint16_t>((cell[0] & 0x0F) << 8 | cell[1]);
  const std::uint8_t sample = static_cast<std::uint8_t>((cell[0] & 0x10) + (cell[2] >> 4));
  const std::uint8_t effect = cell[2] & 0x0F;
  cell[0] = sample;
  cell[1] = NoteOfPeriod(period);
  cell[2] = effect;
}

// Once the file is closed: every cell of every pattern block in place, from the file's four bytes to a
// PatternCell.
void ConvertPatterns() {
  for (std::uint16_t p = 0; p <= ModuleData.highestPattern && p < kPatternSlots; ++p) {
    std::uint8_t* block = SegmentPtr(ModuleData.patterns[p]);
    for (std::uint16_t c = 0; c < PatternBytes() / kCellBytes; ++c) ConvertCell(block + c * kCellBytes);
  }
}

}  // namespace

std::uint8_t NoteOfPeriod(std::uint16_t period) {
  if (period == 0) return 0;
  for (std::uint16_t k = 0; k < kNotes; ++k)
    if (PeriodTable[k] <= period) return static_cast<std::uint8_t>(k + 1);
  return 0;
}

std::uint16_t PlayerLoad(std::string_view fileName) {
  LoadFailure = LoadFailureType{};
  load.file = FileRec{};
  if (!TryOpenFile(load.file, fileName)) return Fail(LoadCannotOpen);
  load.fileSize = FileSize(load.file);
  if (load.fileSize < PlayerOptions.moduleSize) return ShortFile(PlayerOptions.moduleSize, fileName);
  const std::uint32_t moduleStart = load.fileSize - PlayerOptions.moduleSize;
  if (!ReadFormatTag(moduleStart) || !ReadHeaders(moduleStart) || !ReadPatterns()) return 0;
  if (PlayerState.deviceKind == DeviceUltrasound) {
    if (!GusLoadSamples(load.file, load.storedLength, load.storedLoopStart, load.storedLoopLength)) return 0;
  } else if (!ReadSamplesIntoMemory()) {
    return 0;
  }
  CloseFile(load.file);
  ConvertPatterns();
  return 1;
}

namespace {

std::string TagText() {
  std::string tag;
  for (char c : LoadFailure.tag) tag += c >= 0x20 && c < 0x7F ? c : '?';
  return tag;
}

}  // namespace

std::string LoadFailureText() {
  switch (LoadFailure.kind) {
    case LoadCannotOpen: return "cannot open the file";
    case LoadUnsupportedTag:
      return "a module of " + std::to_string(LoadFailure.item) + " channels (tag " + TagText() + ")";
    case LoadSongLengthZero: return "song length 0";
    case LoadPatternMemory: return "not enough memory for pattern " + std::to_string(LoadFailure.item);
    case LoadTransferMemory: return "not enough memory for the transfer block";
    case LoadSampleMemory:
      return "not enough memory for sample " + std::to_string(LoadFailure.item) + " (" +
             std::to_string(LoadFailure.needed) + " bytes)";
    case LoadShortFile:
      return "the file ends after " + std::to_string(LoadFailure.available) + " bytes, before the " +
             std::to_string(LoadFailure.needed) + " that its headers announce";
    case LoadUltrasound:
      return "the samples need " + std::to_string(LoadFailure.needed) +
             " bytes of the Ultrasound's memory, the card has " + std::to_string(LoadFailure.available);
    default: return "the module could not be loaded";
  }
}
