// Turns what the VGA hands over into pictures, and the text screen into text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/OutputFile.h"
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
// The text screen as UTF-8 (code page 437), 25 lines with trailing spaces trimmed.
std::string TextScreenUtf8(const std::string& cp437Lines);
// PNG into a file opened by the caller, who commits it.
bool WritePng(OutputFile& out, const Image& image);

}  // namespace zub
