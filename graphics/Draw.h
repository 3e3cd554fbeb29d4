// Spans, filled quads and clipped lines on a screen buffer (Video.h).
#pragma once
#include <cstdint>

#include "graphics/Video.h"

void FillSpan(std::int16_t xa, std::int16_t xb, std::int16_t y, std::uint8_t colour, Segment target);
void FillQuad(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::int16_t x3, std::int16_t y3,
              std::int16_t x4, std::int16_t y4, std::uint8_t colour, Segment target);
void DrawLine(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour, Segment target);
