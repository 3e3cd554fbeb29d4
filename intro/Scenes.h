// The steps of the scenes that the sequence calls: the picture loader, the rotating point chain, the decay
// filter and the palette effects, the lyric pages and the credits.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

// --- The appended block ---------------------------------------------------------------------------
// Behind the executable image the program file carries three items back to back: the square-root table,
// the picture (a whole PCX file) and the module. Each is found by its distance from the end of the file,
// so the executable image may have any length. The item sizes come from the build that packed the block.
#include "appended_block.h"

constexpr std::uint32_t kPcxHeaderBytes = 128;
constexpr std::uint32_t kPaletteBytes = 768;
// Item start offsets in a program file of `fileSize` bytes, for a file that holds the whole block.
constexpr std::uint32_t ModuleStart(std::uint32_t fileSize) { return fileSize - ModuleSize; }
constexpr std::uint32_t PictureItemStart(std::uint32_t fileSize) { return ModuleStart(fileSize) - PictureItemSize; }

// The picture and its palette, from the block appended to the program file.
extern std::array<std::uint8_t, kPaletteBytes> Palette;  // 8-bit components, exactly as stored
void LoadPicture(std::string_view fileName);

// --- The rotating point chain ---------------------------------------------------------------------
constexpr int kMaxPoints = 156;

struct TrigEntry {
  std::int16_t sine;  // fixed point, 1.0 = 16384
  std::int16_t cosine;
};
extern std::array<TrigEntry, 361> TrigTable;  // whole degrees 0..360

struct Point3D {
  std::int16_t x, y, z;
  bool operator==(const Point3D&) const = default;
};
struct Point2D {
  std::int16_t x, y;
  bool operator==(const Point2D&) const = default;
};
// Entries 1..156; entry 0 is not used. Only entries 1..min(IntroState.pointCount, 156) take part in the chain.
struct PointCloudType {
  Point3D SourcePoints[kMaxPoints + 1];
  Point3D RotatedPoints[kMaxPoints + 1];
  Point2D ProjectedPoints[kMaxPoints + 1];
};
extern PointCloudType PointCloud;

// The number of chain entries in use: IntroState.pointCount, but never more than the arrays hold.
int ChainLength();
void BuildTrigTable();
void GeneratePoints();
void ClearPoints();
// The 16-bit fixed-point product: bits 14..29 of u * v, as a signed value (it floors).
std::int16_t FixedMul(std::int16_t u, std::int16_t v);
// Turns (x, y, z) about the y axis by b, then the x axis by a, then the z axis by c (whole degrees).
Point3D RotatePoint(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::int16_t x, std::int16_t y, std::int16_t z);
void RotatePoints(std::uint16_t a, std::uint16_t b, std::uint16_t c);
void ProjectPoints();
void DrawChain();
void MoveCentre();

// --- The decay filter and the palette effects -----------------------------------------------------
void DecayFilter();
void DimPalette(std::uint8_t amount);
void FadeOut();

// --- Scene 3 and the closing text -----------------------------------------------------------------
void ShowLyricPages();
void ShowCredits();
