// The intro: the start-up dialogue, the set-up in its fixed order, the frame loops of scenes 1 and 2, scene
// 3, the fade-out and the credits. Scenes change on the music's order position and rows, or on a key.
#include <cstring>
#include <string>

#include "appended_block.h"
#include "font_table.h"
#include "graphics/BigText.h"
#include "graphics/Video.h"
#include "intro/Intro.h"
#include "intro/Scenes.h"
#include "machine/Services.h"
#include "player/Loader.h"
#include "player/Player.h"

IntroStateType IntroState;

namespace {

// A full 64 KiB, more than the 64000 pixels of a frame: LoadPicture's wrapping 16-bit offset can
// reach every byte of it.
constexpr std::uint32_t kBufferBytes = 65536;
constexpr std::uint16_t kMixRate = 22000;
constexpr char kProgramFile[] = "zub.exe";

// True on rows 0, 16, 32 and 48, and for every frame drawn while such a row lasts, hence the
// beatArmed latch in the scenes.
bool IsBeatRow() { return PlayerState.row % 16 == 0; }

// Keys outside first..last are read and dropped.
char WaitForKey(char first, char last) {
  for (;;) {
    const char key = ReadKey();
    if (key >= first && key <= last) return key;
  }
}

void StartupDialogue(std::uint16_t& kind, std::uint16_t& port) {
  IntroState.pointCount = 8;
  ClrScr();
  WriteLn("Pick a source:");
  WriteLn("1 - Sound blaster");
  WriteLn("2 - Gravis Ultrasound");
  const char device = WaitForKey('1', '2');
  ClrScr();
  WriteLn("Choose your port number:");
  for (char k = '1'; k <= '8'; ++k) WriteLn(std::string{k} + " - $2" + k + "0");
  const char portKey = WaitForKey('1', '8');
  ClrScr();
  WriteLn("spliff the light...");
  kind = static_cast<std::uint16_t>(device - '0');
  // Key '2' gives 0x200 + 16 * 2 = 0x220, the "$220" of its menu line.
  port = static_cast<std::uint16_t>(0x200 + 16 * (portKey - '0'));
}

std::string PortText(std::uint16_t port) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string{'$', kHex[port >> 8 & 15], kHex[port >> 4 & 15], kHex[port & 15]};
}

// Turns, projects and draws with the current angles and centre; the advanced values show from the
// next frame on.
void ChainStep() {
  RotatePoints(IntroState.angleX, IntroState.angleY, IntroState.angleZ);
  IntroState.angleX = static_cast<std::uint16_t>((IntroState.angleX + 1) % 360);
  IntroState.angleY = static_cast<std::uint16_t>((IntroState.angleY + 4) % 360);
  IntroState.angleZ = static_cast<std::uint16_t>((IntroState.angleZ + 2) % 360);
  ProjectPoints();
  DrawChain();
  MoveCentre();
}

// What a frame of scenes 1 and 2 begins with: chain, retrace, filter, the name on beat rows, copy back.
void FrameStart(std::string_view name) {
  ChainStep();
  WaitRetrace();
  DecayFilter();
  if (IsBeatRow()) {
    // Two statements fix the order of the draws, x before y; as call arguments their order would
    // be unspecified.
    const auto x = static_cast<std::int16_t>(Random(200));
    const auto y = static_cast<std::int16_t>(Random(120));
    DrawBigText(name, FontTable, x, y, IntroState.pointCount, kScreenSegment);
  }
  // The filter reads workBuffer and writes the screen, so its result and the name must go back
  // here to decay further next frame.
  CopyBuffer(kScreenSegment, IntroState.workBuffer);
}

// The key is only tested, not read. One press in scene 1 therefore also ends scene 2 after a
// single frame and scene 3 after its first page.
bool SceneOver(std::uint16_t endPosition) { return KeyPressed() || PlayerState.orderPosition == endPosition; }

void SceneOne() {
  do {
    FrameStart("VaLLoRiaX");
    if (IntroState.beatArmed && IsBeatRow()) {
      // Counts once per beat row, 8 to 16 on the first; 248 + 8 wraps to 0, which empties the
      // chain.
      IntroState.pointCount = static_cast<std::uint8_t>(IntroState.pointCount + 8);
      GeneratePoints();
      IntroState.beatArmed = false;
    }
    if (!IsBeatRow()) IntroState.beatArmed = true;
  } while (!SceneOver(4));
}

void SceneTwo() {
  // Scene 1 may have ended on a beat row it had already counted; arming again lets scene 2 count
  // that row too.
  IntroState.beatArmed = true;
  do {
    FrameStart("post-xr9");
    if (IntroState.beatArmed && IsBeatRow()) {
      ClearPoints();
      IntroState.pointCount = static_cast<std::uint8_t>(IntroState.pointCount - 8);
      GeneratePoints();
      IntroState.beatArmed = false;
    }
    if (!IsBeatRow()) IntroState.beatArmed = true;
    GeneratePoints();  // fresh random offsets every frame: the chain trembles
  } while (!SceneOver(8));
}

}  // namespace

Segment AllocBuffer() {
  const Segment block = GetBlock(kBufferBytes);
  ClearBuffer(0, block);
  return block;
}

void FreeBuffer(Segment block) { FreeBlock(block, kBufferBytes); }

// Frees nothing: the buffer segments in IntroState are simply overwritten, so FreeBuffer has to
// come first.
void IntroReset() {
  IntroState = {};
  Palette = {};
  TrigTable = {};
  PointCloud = {};
  PlayerReset();
}

void ZubMain() {
  std::uint16_t kind = 0, port = 0;
  StartupDialogue(kind, port);

  if (!PlayerInit(kind, port)) {
    WriteLn(std::string("No ") + (kind == DeviceUltrasound ? "Gravis Ultrasound" : "Sound Blaster") +
            " answers at port " + PortText(port) + ".");
    Halt(1);
  }
  PlayerOptions.moduleSize = ModuleSize;
  if (!PlayerLoad(kProgramFile)) {
    WriteLn("The music could not be loaded from " + std::string(kProgramFile) + ".");
    Halt(1);
  }
  IntroState.workBuffer = AllocBuffer();
  IntroState.pictureBuffer = AllocBuffer();
  BuildTrigTable();
  GeneratePoints();
  IntroState.angleX = IntroState.angleY = IntroState.angleZ = 0;
  IntroState.centreX = 160;
  IntroState.centreY = 100;
  IntroState.beatArmed = true;
  SetGraphicsMode();
  std::memset(SegmentPtr(IntroState.workBuffer), 0, kBufferBytes);
  ClearBuffer(0, kScreenSegment);
  PlayerStart(kMixRate);
  // Needs pictureBuffer allocated, and sets the DAC, so the picture's palette also colours scenes
  // 1 and 2.
  LoadPicture(kProgramFile);
  // Until the first beat row calls GeneratePoints, the chain is just the offsets RotatePoints
  // adds, a straight diagonal.
  ClearPoints();

  IntroState.scene = IntroScene::kSceneOne;
  SceneOne();
  IntroState.scene = IntroScene::kSceneTwo;
  SceneTwo();
  IntroState.scene = IntroScene::kPicture;
  CopyBuffer(IntroState.pictureBuffer, kScreenSegment);
  ShowLyricPages();

  // Takes the key that cut the scenes short.
  if (KeyPressed()) ReadKey();
  IntroState.scene = IntroScene::kFade;
  FadeOut();
  FreeBuffer(IntroState.workBuffer);
  FreeBuffer(IntroState.pictureBuffer);
  // Only after FadeOut, which lowers the volume of the music while it plays.
  PlayerStop();
  SetVideoMode(3);
  IntroState.scene = IntroScene::kCredits;
  ClrScr();
  ShowCredits();
  Halt(0);
}
