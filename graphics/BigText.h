// Text in tall letters: each glyph of an 8x16 font drawn three times as tall, at natural width.
#pragma once
#include <cstdint>
#include <string_view>

#include "graphics/Video.h"

void DrawBigChar(std::uint8_t ch, const std::uint8_t* font, std::int16_t x, std::int16_t y, std::uint8_t colour,
                 Segment target);
void DrawBigText(std::string_view text, const std::uint8_t* font, std::int16_t x, std::int16_t y, std::uint8_t colour,
                 Segment target);
