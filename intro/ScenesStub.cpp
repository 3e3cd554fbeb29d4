// Placeholders for the scene steps, until the real ones are in place. Each does the least that keeps
// the sequence honest: nothing is drawn, scene 3 waits for one page's worth of rows.
#include <cstring>

#include "graphics/Video.h"
#include "intro/Scenes.h"
#include "player/Player.h"

std::uint8_t Palette[768];
std::uint16_t angleX, angleY, angleZ;
std::int16_t centreX, centreY;

void LoadPicture(std::string_view) {}
void BuildTrigTable() {}
void GeneratePoints() {}
void ClearPoints() {}
void RotatePoints(std::uint16_t, std::uint16_t, std::uint16_t) {}
void ProjectPoints() {}
void DrawChain() {}
void MoveCentre() {}
void DecayFilter() {}
void DimPalette(std::uint8_t) {}
void FadeOut() {
  for (int i = 1; i <= 64; ++i) {
    WaitRetrace();
    PlayerState.masterVolume = static_cast<std::uint16_t>(64 - i);
  }
}
void ShowLyricPages() {
  for (int i = 0; i < 64; ++i) WaitRetrace();
}
void ShowCredits() { WriteLn("zub"); }
void ScenesReset() {
  std::memset(Palette, 0, sizeof Palette);
  angleX = angleY = angleZ = 0;
  centreX = centreY = 0;
}
