// The steps of the scenes that the sequence calls.
#pragma once
#include <cstdint>
#include <string_view>

// The picture and its palette, from the block appended to the program file.
extern std::uint8_t Palette[768];
void LoadPicture(std::string_view fileName);

// The rotating point chain.
extern std::uint16_t angleX, angleY, angleZ;
extern std::int16_t centreX, centreY;
void BuildTrigTable();
void GeneratePoints();
void ClearPoints();
void RotatePoints(std::uint16_t a, std::uint16_t b, std::uint16_t c);
void ProjectPoints();
void DrawChain();
void MoveCentre();

// The decay filter and the palette effects.
void DecayFilter();
void DimPalette(std::uint8_t amount);
void FadeOut();

// Scene 3 and the closing text.
void ShowLyricPages();
void ShowCredits();

// Puts the scenes' globals back to their state at program start.
void ScenesReset();
