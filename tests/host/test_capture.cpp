// The headless capture of a test screen: all 256 glyphs in tall letters in mode 0x13, then all 256 codes
// on the text screen, written as PNG frames into the build folder for a person to open.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <unistd.h>
#include <fstream>
#include <iterator>

#include "font_table.h"
#include "graphics/BigText.h"
#include "graphics/Video.h"
#include "host/Render.h"
#include "host/capture/Headless.h"
#include "machine/Services.h"

namespace {

void TestScreenProgram() {
  SetGraphicsMode();
  for (std::uint8_t i = 1; i < 16; ++i) SetDacEntry(i, static_cast<std::uint8_t>(20 + 3 * i), 63, 40);
  // 128 glyphs a page: 4 rows of 32 cells, 10 pixels wide and 48 tall; two retraces show each page.
  for (int page = 0; page < 2; ++page) {
    ClearBuffer(0, kScreenSegment);
    for (int i = 0; i < 128; ++i) {
      const int code = page * 128 + i;
      DrawBigChar(static_cast<std::uint8_t>(code), FontTable, static_cast<std::int16_t>((i % 32) * 10),
                  static_cast<std::int16_t>((i / 32) * 50), static_cast<std::uint8_t>(1 + code % 15), kScreenSegment);
    }
    WaitRetrace();
    WaitRetrace();
  }
  SetVideoMode(3);
  std::uint8_t* text = SegmentPtr(0xB800);
  for (int code = 0; code < 256; ++code) {
    const int cell = (code / 32) * 2 * 80 + 4 + (code % 32) * 2;
    text[2 * cell] = static_cast<std::uint8_t>(code);
    text[2 * cell + 1] = static_cast<std::uint8_t>(code == 0 ? 7 : 9 + code % 7);
  }
  WaitRetrace();
  WaitRetrace();
}

std::size_t Ink(const zub::Image& image) {
  std::size_t lit = 0;
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) lit += image.rgb[i] + image.rgb[i + 1] + image.rgb[i + 2] > 0;
  return lit;
}

}  // namespace

TEST(Capture, TestScreenOfAllGlyphsInBothModes) {
  const std::string dir = std::filesystem::temp_directory_path() / ("zub-test-screen-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  zub::Options options;
  options.framesDir = dir;
  std::string error;
  options.programPath = ZUB_PROGRAM_FILE;
  auto machine = zub::BuildMachine(options, error);
  ASSERT_TRUE(machine) << error;
  const zub::RunReport report = zub::RunHeadless(*machine, options, TestScreenProgram, FontTable);
  EXPECT_EQ(report.result.exitCode, 0);
  // The frames come two per page, then the text screen; copy them where a person finds them.
  std::vector<std::filesystem::path> frames;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) frames.push_back(entry.path());
  std::sort(frames.begin(), frames.end());
  ASSERT_GE(frames.size(), 5u);
  const std::string out = ZUB_BINARY_DIR;
  std::filesystem::copy_file(frames[0], out + "/test-screen-glyphs-00-7f.png",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(frames[2], out + "/test-screen-glyphs-80-ff.png",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(frames.back(), out + "/test-screen-text.png",
                             std::filesystem::copy_options::overwrite_existing);
  auto width = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    const std::vector<char> png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return png.size() > 20 ? (static_cast<unsigned char>(png[18]) << 8) | static_cast<unsigned char>(png[19]) : 0;
  };
  EXPECT_EQ(width(frames[0]), 320);
  EXPECT_EQ(width(frames[2]), 320);
  EXPECT_EQ(width(frames.back()), 720);
  // And the text screen rendered directly: ink where glyphs are, none for the empty codes.
  zub::Image text;
  zub::Frame frame;
  std::vector<std::uint8_t> cells(4000, 0);
  cells[0] = 0xDB;
  cells[1] = 0x0F;
  frame.mode = 3;
  frame.text = cells.data();
  zub::RenderFrame(frame, FontTable, text);
  EXPECT_EQ(Ink(text), 9u * 16);  // a full block fills its 9 x 16 cell, the ninth column included
  cells[0] = 0xFF;
  zub::RenderFrame(frame, FontTable, text);
  EXPECT_EQ(Ink(text), 0u);
}
