// The intro's entry point, its scene sequence and the program state they share.
#pragma once
#include <cstdint>

#include "graphics/Video.h"

extern std::uint8_t pointCount;  // points in the chain; also the colour of the chain and the name texts
extern bool beatArmed;           // lets pointCount change once per beat row
extern Segment workBuffer;       // the chain is drawn here; the decay filter reads it
extern Segment pictureBuffer;    // the decoded picture

// The program: dialogue, set-up, the three scenes, the fade-out and the credits.
void ZubMain();

Segment AllocBuffer();
void FreeBuffer(Segment block);

// Puts the intro's globals back to their state at program start, for a new run.
void IntroReset();
