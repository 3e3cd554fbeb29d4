// The key map of the live front end: what the window's key events put into the PC's keyboard buffer, and
// the keys the front end keeps for itself.
#pragma once
#include <SDL.h>

#include <cstdint>
#include <vector>

namespace zub {

// What a key that gives no text puts into the BIOS keyboard buffer: a control character, or 0 and the
// key's scan code for the keys a PC calls extended. Empty for keys the program never sees.
std::vector<std::uint8_t> BufferBytesFor(SDL_Keycode key);
// F11, or Alt+Enter.
bool IsFullscreenToggle(const SDL_KeyboardEvent& k);
// Ctrl+Break (which most keyboards send as Ctrl+Pause), and Ctrl+C as DOS also takes it.
bool IsBreak(const SDL_KeyboardEvent& k);
// Keys that only change others, and alone are no key press.
bool IsModifier(SDL_Keycode key);

}  // namespace zub
