// Video mode, retrace, whole-buffer operations and DAC access. Every buffer is a screen buffer: 320 x 200
// bytes, row-major, passed as the Segment at whose offset 0 it lies (the display is segment 0xA000).
#pragma once
#include <cstddef>
#include <cstdint>

using Segment = std::uint16_t;

constexpr Segment kScreenSegment = 0xA000;
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
constexpr std::uint32_t kScreenBytes = 64000;

void SetGraphicsMode();
void SetVideoMode(std::uint16_t mode);
void WaitRetrace();
void ClearBuffer(std::uint8_t colour, Segment target);
void CopyBuffer(Segment source, Segment destination);
void SetDacEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// `count` entries from `first` on, from `rgb` (three components each), each as SetDacEntry writes it.
void SetDacEntries(std::uint8_t first, const std::uint8_t* rgb, std::size_t count);
void GetDacEntry(std::uint8_t index, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);
