// The sound devices of the virtual PC, created from the machine settings and attached to its port bus
// and its audio mixer.
#pragma once

namespace zub {
class Machine;
void InstallSoundCards(Machine& machine);
}  // namespace zub
