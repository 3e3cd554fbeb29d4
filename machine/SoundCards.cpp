#include "machine/SoundCards.h"

#include "machine/Machine.h"

namespace zub {
// No sound devices yet: their ports read 0xFF like empty slots.
void InstallSoundCards(Machine&) {}
}  // namespace zub
