// Turns what the VGA hands over into pictures, and the text screen into text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/capture/OutputFile.h"
#include "machine/Machine.h"

namespace zub {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows top first
};

// A DAC's six-bit component in eight bits, the full range spread evenly.
inline std::uint8_t DacTo8Bit(std::uint8_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// Mode 0x13: 320 x 200 through the DAC. Text mode: 720 x 400, 9-dot cells drawn with `font`.
void RenderFrame(const Frame& frame, const std::uint8_t* font, Image& out);
// The picture as the largest 4:3 rectangle that fits `width` x `height` (even sides and offsets), centred on
// black. Each output pixel is the average of the source area it covers, so a whole factor gives exact
// blocks (mode 0x13 at 1600 x 1200: 5 x 6 pixels) and another factor blends only the seam between two
// source pixels.
void ScaleToFrame(const Image& in, int width, int height, Image& out);
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
Rect PictureRect(int width, int height);
// Planes of 4:2:0 video that the caller owns: Y at full size, Cb and Cr at half size each way.
struct Yuv420 {
  std::uint8_t* plane[3] = {};
  std::ptrdiff_t stride[3] = {};
};
// A picture of even sides into 4:2:0 in BT.709 limited range (Y from 16 to 235, Cb and Cr from 16 to 240):
// the colour of each two by two pixels is the mean of their colours.
void ToYuv420(const Image& in, const Yuv420& out);
// Mode 0x13 straight from its palette indices into the planes, when the picture is a whole multiple of
// 320 x 200 within `width` x `height` (as 1600 x 1200 is: 5 x 6): the planes are exactly those of
// ToYuv420 of ScaleToFrame of RenderFrame, made without the RGB pictures. False, and nothing written, for
// another mode or size.
bool IndexedToYuv420(const Frame& frame, int width, int height, const Yuv420& out);
// One character of code page 437 as UTF-8, appended to `out` (0 as a space).
void AppendCp437Utf8(std::string& out, std::uint8_t c);
// The text screen as UTF-8 (code page 437), 25 lines with trailing spaces trimmed.
std::string TextScreenUtf8(const std::string& cp437Lines);
// PNG into a file opened by the caller, who commits it.
bool WritePng(OutputFile& out, const Image& image);

}  // namespace zub
