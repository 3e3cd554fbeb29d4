// A program file that reaches past the border to a sound card: the build must refuse it.
#include "machine/Services.h"
#include "machine/SoundBlaster.h"
#include "player/Mixer.h"
