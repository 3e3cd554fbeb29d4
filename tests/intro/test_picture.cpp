// The picture loader on crafted program files: run-length data, the write position that runs on across
// rows and wraps inside the block, the palette from the item's end, and files too short for the block.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "intro/Intro.h"
#include "intro/Scenes.h"
#include "tests/TestMachine.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using PaletteBytes = std::array<std::uint8_t, 768>;

constexpr std::uint8_t kFiller = 0xFF;  // a 63-run of 0xFF: shows at once if the decoder reads too far

// A program file: an executable image, the square-root table, the picture item (a header that states
// nothing sensible, the pixel data, filler, a marker byte and the palette) and a module.
Bytes ProgramFile(const Bytes& pixelData, const PaletteBytes& palette, std::size_t imageBytes = 1000,
                  std::uint8_t marker = 0x0C) {
  Bytes item(PictureItemSize, kFiller);
  std::memset(item.data(), 0xEE, kPcxHeaderBytes);
  if (kPcxHeaderBytes + pixelData.size() > PictureItemSize - 769) {
    ADD_FAILURE() << "pixel data of " << pixelData.size() << " bytes does not fit the picture item";
    return {};
  }
  std::copy(pixelData.begin(), pixelData.end(), item.begin() + kPcxHeaderBytes);
  item[PictureItemSize - 769] = marker;
  std::copy(palette.begin(), palette.end(), item.end() - 768);
  Bytes file(imageBytes, 0x4D);
  file.resize(imageBytes + SqrtTableSize, 0x11);
  file.insert(file.end(), item.begin(), item.end());
  file.resize(file.size() + ModuleSize, 0xC7);
  return file;
}

PaletteBytes SomePalette() {
  PaletteBytes p{};
  for (int i = 0; i < 256; ++i) {
    p[3 * i] = static_cast<std::uint8_t>(i);
    p[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
    p[3 * i + 2] = static_cast<std::uint8_t>(i * 7);
  }
  return p;
}

void AddLiterals(Bytes& data, int count, std::uint8_t value) { data.insert(data.end(), count, value); }
void AddRun(Bytes& data, int count, std::uint8_t value) {
  data.push_back(static_cast<std::uint8_t>(0xC0 | count));
  data.push_back(value);
}
// A row of 320 pixels of one literal value, in 15 bytes.
void AddRow(Bytes& data, std::uint8_t value) {
  for (int k = 0; k < 5; ++k) AddRun(data, 63, value);
  AddLiterals(data, 5, value);
}

// Loads the picture from `file` on a fresh machine and returns the whole 64 KiB picture block.
struct Loaded {
  Bytes block;
  zub::Time took = 0;
};
Loaded Load(Bytes file) {
  zub::MachineConfig config;
  config.programFile = std::move(file);
  TestMachine m(config);
  IntroReset();
  IntroState.pictureBuffer = AllocBuffer();
  std::memset(SegmentPtr(IntroState.pictureBuffer), 0, 65536);
  const zub::Time start = m->Now();
  LoadPicture("zub.exe");
  Loaded out;
  out.took = m->Now() - start;
  out.block.assign(SegmentPtr(IntroState.pictureBuffer), SegmentPtr(IntroState.pictureBuffer) + 65536);
  return out;
}

TEST(LoadPicture, DecodesRowsOfRunsAndLiteralsFoundFromTheFileEnd) {
  // Row r: five 63-runs of r, a one-pixel run of a value that cannot be a literal, four literals.
  Bytes data;
  for (int r = 0; r < 200; ++r) {
    for (int k = 0; k < 5; ++k) AddRun(data, 63, static_cast<std::uint8_t>(r));
    AddRun(data, 1, static_cast<std::uint8_t>(0xF0 + r % 16));
    AddLiterals(data, 4, static_cast<std::uint8_t>(r % 0xC0));
  }
  for (const std::size_t image : {std::size_t{0}, std::size_t{39376}}) {
    const Loaded got = Load(ProgramFile(data, SomePalette(), image));
    for (int r = 0; r < 200; ++r) {
      const std::uint8_t* row = got.block.data() + r * 320;
      for (int x = 0; x < 315; ++x) ASSERT_EQ(row[x], r) << "image " << image << " row " << r << " x " << x;
      EXPECT_EQ(row[315], 0xF0 + r % 16) << r;
      for (int x = 316; x < 320; ++x) EXPECT_EQ(row[x], r % 0xC0) << r;
    }
    // One byte per read: every byte of the pixel data costs a file service call of virtual time, during
    // which the music plays on.
    EXPECT_GE(got.took, static_cast<zub::Time>(data.size()) * zub::kServiceCallNs);
  }
}

TEST(LoadPicture, ACountOfZeroConsumesItsValueAndWritesNothing) {
  Bytes data;
  AddRun(data, 0, 0x55);
  for (int r = 0; r < 200; ++r) AddRow(data, 1);
  const Loaded got = Load(ProgramFile(data, SomePalette()));
  for (int o = 0; o < 64000; ++o) ASSERT_EQ(got.block[o], 1) << o;
  EXPECT_EQ(got.block[64000], 0);
}

TEST(LoadPicture, ARunPastTheRowEndIsWrittenInFullAndShiftsTheRowsBelow) {
  Bytes data;
  AddLiterals(data, 300, 1);
  AddRun(data, 63, 2);  // ends the row at 363: 43 pixels of surplus
  for (int r = 1; r < 200; ++r) AddRow(data, 3);
  const Loaded got = Load(ProgramFile(data, SomePalette()));
  EXPECT_EQ(got.block[299], 1);
  for (int o = 300; o < 363; ++o) ASSERT_EQ(got.block[o], 2) << o;
  // Row 1 starts right behind the surplus, and the last row ends 43 bytes past the frame.
  for (int o = 363; o < 64043; ++o) ASSERT_EQ(got.block[o], 3) << o;
  EXPECT_EQ(got.block[64043], 0);
}

TEST(LoadPicture, TheWritePositionWrapsInsideTheBlock) {
  // 378 pixels a row, 75600 in all: the position passes 65535 in row 173 and starts again at 0.
  Bytes data;
  for (int r = 0; r < 200; ++r)
    for (int k = 0; k < 6; ++k) AddRun(data, 63, static_cast<std::uint8_t>(r + 1));
  const Loaded got = Load(ProgramFile(data, SomePalette()));
  Bytes expected(65536, 0);
  for (int r = 0; r < 200; ++r)
    for (int k = 0; k < 378; ++k) expected[(378 * r + k) & 0xFFFF] = static_cast<std::uint8_t>(r + 1);
  EXPECT_EQ(expected[0], 174);
  EXPECT_EQ(got.block, expected);
}

TEST(LoadPicture, ThePaletteIsTheItemsLast768BytesAndTheDacGetsAQuarterOfIt) {
  Bytes data;
  for (int r = 0; r < 200; ++r) AddRow(data, 9);
  PaletteBytes palette = SomePalette();
  palette[0] = 255;
  palette[1] = 3;
  palette[2] = 4;
  // The marker in front of the palette is not checked.
  zub::MachineConfig config;
  config.programFile = ProgramFile(data, palette, 500, 0x99);
  TestMachine m(config);
  IntroReset();
  IntroState.pictureBuffer = AllocBuffer();
  LoadPicture("zub.exe");
  EXPECT_EQ(0, std::memcmp(Palette.data(), palette.data(), 768));
  for (int i = 0; i < 256; ++i) {
    std::uint8_t r, g, b;
    GetDacEntry(static_cast<std::uint8_t>(i), r, g, b);
    EXPECT_EQ(r, palette[3 * i] >> 2) << i;
    EXPECT_EQ(g, palette[3 * i + 1] >> 2) << i;
    EXPECT_EQ(b, palette[3 * i + 2] >> 2) << i;
  }
  std::uint8_t r, g, b;
  GetDacEntry(0, r, g, b);
  EXPECT_EQ(r, 63);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 1);
}

TEST(LoadPicture, AMissingOrTooShortFileEndsWithTheRuntimeErrorReport) {
  const std::uint32_t block = PictureItemSize + ModuleSize;
  struct Case {
    std::uint32_t bytes;
    int exitCode;
  };
  // Just short of the picture and the module, the offsets would wrap around to the file's start again.
  for (const Case c : {Case{0, 2}, Case{100, 100}, Case{block - 100, 100}, Case{block - 1, 100}}) {
    zub::MachineConfig config;
    config.programFile.assign(c.bytes, 0);
    TestMachine m(config);
    IntroReset();
    const zub::RunResult result = m->Run([] {
      IntroState.pictureBuffer = AllocBuffer();
      LoadPicture("zub.exe");
    });
    EXPECT_EQ(result.exitCode, c.exitCode) << c.bytes;
    EXPECT_NE(m->TextScreen().find("Runtime error " + std::to_string(c.exitCode)), std::string::npos) << c.bytes;
  }
}

}  // namespace
