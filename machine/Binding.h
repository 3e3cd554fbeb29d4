// The front end's and the tests' side of the program's services: which machine answers them.
#pragma once
#include "machine/Audio.h"
#include "machine/Machine.h"
#include "machine/SoundCards.h"

void BindMachine(zub::Machine* machine);
zub::Machine& CurrentMachine();
