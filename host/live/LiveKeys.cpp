/*
 * Sorts the window's key presses: bytes for the program's keyboard buffer, keys the front end acts
 * on itself, and bare modifiers. The pump asks for the full screen toggle and the break before the
 * buffer bytes, since Alt+Enter would otherwise also reach the program as a 13.
 */
#include "host/live/LiveKeys.h"

namespace zub {

std::vector<std::uint8_t> BufferBytesFor(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return {13};
    case SDLK_ESCAPE: return {27};
    case SDLK_BACKSPACE: return {8};
    case SDLK_TAB: return {9};
    case SDLK_HOME: return {0, 0x47};
    case SDLK_UP: return {0, 0x48};
    case SDLK_PAGEUP: return {0, 0x49};
    case SDLK_LEFT: return {0, 0x4B};
    case SDLK_RIGHT: return {0, 0x4D};
    case SDLK_END: return {0, 0x4F};
    case SDLK_DOWN: return {0, 0x50};
    case SDLK_PAGEDOWN: return {0, 0x51};
    case SDLK_INSERT: return {0, 0x52};
    case SDLK_DELETE: return {0, 0x53};
    default: break;
  }
  // The ten keycodes are consecutive, as are their scan codes from 0x3B: F5 is 4 past F1 and gives
  // 0, 0x3F.
  if (key >= SDLK_F1 && key <= SDLK_F10) return {0, static_cast<std::uint8_t>(0x3B + (key - SDLK_F1))};
  return {};
}

bool IsFullscreenToggle(const SDL_KeyboardEvent& k) {
  return k.keysym.sym == SDLK_F11 ||
         ((k.keysym.mod & KMOD_ALT) && (k.keysym.sym == SDLK_RETURN || k.keysym.sym == SDLK_KP_ENTER));
}

bool IsBreak(const SDL_KeyboardEvent& k) {
  if (!(k.keysym.mod & KMOD_CTRL)) return false;
  // The scancode test catches the Pause key whatever keycode the layout gives it.
  return k.keysym.sym == SDLK_PAUSE || k.keysym.scancode == SDL_SCANCODE_PAUSE || k.keysym.sym == SDLK_CANCEL ||
         k.keysym.sym == SDLK_c;
}

bool IsModifier(SDL_Keycode key) {
  switch (key) {
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK: return true;
    default: return false;
  }
}

}  // namespace zub
