// Placeholder drawing until the real primitives are in place: nothing is drawn.
#include "graphics/BigText.h"
#include "graphics/Draw.h"

void FillSpan(std::int16_t, std::int16_t, std::int16_t, std::uint8_t, Segment) {}
void FillQuad(std::int16_t, std::int16_t, std::int16_t, std::int16_t, std::int16_t, std::int16_t, std::int16_t,
              std::int16_t, std::uint8_t, Segment) {
  // Filling a quad still takes time though nothing appears: the call returns at the start of the
  // next vertical retrace, so a loop that fills one quad per pass stays paced by the display.
  WaitRetrace();
}
void DrawLine(std::int16_t, std::int16_t, std::int16_t, std::int16_t, std::uint8_t, Segment) {}
void DrawBigChar(std::uint8_t, const std::uint8_t*, std::int16_t, std::int16_t, std::uint8_t, Segment) {}
void DrawBigText(std::string_view, const std::uint8_t*, std::int16_t, std::int16_t, std::uint8_t, Segment) {}
