// The intro's entry point, its scene sequence and the program state they share.
#pragma once
#include <cstdint>

#include "graphics/Video.h"

// The parts of the run, in order, as the sequence enters them.
enum class IntroScene : std::uint8_t { kDialogue, kSceneOne, kSceneTwo, kPicture, kFade, kCredits };

// The intro's global record: every value of the sequence and the scenes that lives from one call to the
// next. The initialisers are the values at program start, so `IntroState = {}` begins a new run.
struct IntroStateType {
  std::uint8_t pointCount = 8;  // points in the chain; also the colour of the chain and the name texts
  bool beatArmed = true;        // lets pointCount change once per beat row
  Segment workBuffer = 0;       // the chain is drawn here; the decay filter reads it
  Segment pictureBuffer = 0;    // the decoded picture
  // The chain's motion.
  std::uint16_t angleX = 0, angleY = 0, angleZ = 0;  // whole degrees
  std::uint8_t centreAngle = 0;                      // whole radians, wrapping at 256
  std::int16_t centreX = 0, centreY = 0;
  // Scene 3.
  std::uint16_t lyricIndex = 0;  // first couplet of the page being shown: 1, 3, ..., 55
  bool lyricsDone = false;       // set once lyricIndex has passed 56
  // What is on screen, for the front ends that mark it (a video's chapters and subtitles); nothing in the
  // program reads these.
  IntroScene scene = IntroScene::kDialogue;
  std::uint16_t lyricCouplet = 0;  // the couplet whose lines stand on the picture (from 1), 0: none
  std::uint8_t lyricLines = 0;     // of them: 1 the upper line, 2 both
};
extern IntroStateType IntroState;

// The program: dialogue, set-up, the three scenes, the fade-out and the credits.
void ZubMain();

Segment AllocBuffer();
void FreeBuffer(Segment block);

// Puts the intro's globals (IntroState and the scenes' tables) and the player's back to their state at
// program start, for a new run.
void IntroReset();
