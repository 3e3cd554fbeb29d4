// The front end's and the tests' side of the program's services: which machine answers them.
#pragma once
#include "machine/Machine.h"

void BindMachine(zub::Machine* machine);
zub::Machine& CurrentMachine();
