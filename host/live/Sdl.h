// What the live front end's SDL parts share: SDL itself, owning handles, a subsystem held for a scope, the
// last error. SDL is opened when a window or a sound device is first asked for, not at every start: a
// headless run does without its libraries. Every SDL call below goes through the table LoadSdl fills.
#pragma once
#include <SDL.h>

#include <memory>
#include <string>

#include "host/Version.h"

// The SDL functions the front ends call (SDL_BlitSurface is SDL's own name for SDL_UpperBlit).
#define ZUB_SDL_CALLS(X)            \
  X(SDL_CloseAudioDevice)           \
  X(SDL_CreateRGBSurfaceWithFormat) \
  X(SDL_CreateRenderer)             \
  X(SDL_CreateTexture)              \
  X(SDL_CreateWindow)               \
  X(SDL_DestroyRenderer)            \
  X(SDL_DestroyTexture)             \
  X(SDL_DestroyWindow)              \
  X(SDL_FillRect)                   \
  X(SDL_FreeSurface)                \
  X(SDL_GL_GetProcAddress)          \
  X(SDL_GetCurrentDisplayMode)      \
  X(SDL_GetCurrentVideoDriver)      \
  X(SDL_GetDisplayUsableBounds)     \
  X(SDL_GetError)                   \
  X(SDL_GetRendererInfo)            \
  X(SDL_GetRendererOutputSize)      \
  X(SDL_GetVersion)                 \
  X(SDL_GetWindowDisplayIndex)      \
  X(SDL_GetWindowFlags)             \
  X(SDL_GetWindowSurface)           \
  X(SDL_HideWindow)                 \
  X(SDL_InitSubSystem)              \
  X(SDL_LockSurface)                \
  X(SDL_MapRGB)                     \
  X(SDL_OpenAudioDevice)            \
  X(SDL_PauseAudioDevice)           \
  X(SDL_PollEvent)                  \
  X(SDL_PushEvent)                  \
  X(SDL_QuitSubSystem)              \
  X(SDL_RenderClear)                \
  X(SDL_RenderCopy)                 \
  X(SDL_RenderPresent)              \
  X(SDL_SetHint)                    \
  X(SDL_SetRenderDrawColor)         \
  X(SDL_SetRenderTarget)            \
  X(SDL_SetTextureScaleMode)        \
  X(SDL_SetWindowFullscreen)        \
  X(SDL_SetWindowMinimumSize)       \
  X(SDL_SetWindowTitle)             \
  X(SDL_ShowCursor)                 \
  X(SDL_ShowWindow)                 \
  X(SDL_StartTextInput)             \
  X(SDL_UnlockSurface)              \
  X(SDL_UpperBlit)                  \
  X(SDL_UpdateTexture)              \
  X(SDL_UpdateWindowSurface)        \
  X(SDL_WaitEventTimeout)           \
  X(SDL_getenv)

namespace zub {

struct SdlCalls {
#define ZUB_SDL_POINTER(name) decltype(&::name) name = nullptr;
  ZUB_SDL_CALLS(ZUB_SDL_POINTER)
#undef ZUB_SDL_POINTER
};
extern SdlCalls sdl;

// Opens SDL's library once; false (and why, for SdlError) when it cannot be opened.
bool LoadSdl();

}  // namespace zub

#ifndef ZUB_SDL_TABLE_ITSELF
#define SDL_CloseAudioDevice ::zub::sdl.SDL_CloseAudioDevice
#define SDL_CreateRGBSurfaceWithFormat ::zub::sdl.SDL_CreateRGBSurfaceWithFormat
#define SDL_CreateRenderer ::zub::sdl.SDL_CreateRenderer
#define SDL_CreateTexture ::zub::sdl.SDL_CreateTexture
#define SDL_CreateWindow ::zub::sdl.SDL_CreateWindow
#define SDL_DestroyRenderer ::zub::sdl.SDL_DestroyRenderer
#define SDL_DestroyTexture ::zub::sdl.SDL_DestroyTexture
#define SDL_DestroyWindow ::zub::sdl.SDL_DestroyWindow
#define SDL_FillRect ::zub::sdl.SDL_FillRect
#define SDL_FreeSurface ::zub::sdl.SDL_FreeSurface
#define SDL_GL_GetProcAddress ::zub::sdl.SDL_GL_GetProcAddress
#define SDL_GetCurrentDisplayMode ::zub::sdl.SDL_GetCurrentDisplayMode
#define SDL_GetCurrentVideoDriver ::zub::sdl.SDL_GetCurrentVideoDriver
#define SDL_GetDisplayUsableBounds ::zub::sdl.SDL_GetDisplayUsableBounds
#define SDL_GetError ::zub::sdl.SDL_GetError
#define SDL_GetRendererInfo ::zub::sdl.SDL_GetRendererInfo
#define SDL_GetRendererOutputSize ::zub::sdl.SDL_GetRendererOutputSize
#define SDL_GetVersion ::zub::sdl.SDL_GetVersion
#define SDL_GetWindowDisplayIndex ::zub::sdl.SDL_GetWindowDisplayIndex
#define SDL_GetWindowFlags ::zub::sdl.SDL_GetWindowFlags
#define SDL_GetWindowSurface ::zub::sdl.SDL_GetWindowSurface
#define SDL_HideWindow ::zub::sdl.SDL_HideWindow
#define SDL_InitSubSystem ::zub::sdl.SDL_InitSubSystem
#define SDL_LockSurface ::zub::sdl.SDL_LockSurface
#define SDL_MapRGB ::zub::sdl.SDL_MapRGB
#define SDL_OpenAudioDevice ::zub::sdl.SDL_OpenAudioDevice
#define SDL_PauseAudioDevice ::zub::sdl.SDL_PauseAudioDevice
#define SDL_PollEvent ::zub::sdl.SDL_PollEvent
#define SDL_PushEvent ::zub::sdl.SDL_PushEvent
#define SDL_QuitSubSystem ::zub::sdl.SDL_QuitSubSystem
#define SDL_RenderClear ::zub::sdl.SDL_RenderClear
#define SDL_RenderCopy ::zub::sdl.SDL_RenderCopy
#define SDL_RenderPresent ::zub::sdl.SDL_RenderPresent
#define SDL_SetHint ::zub::sdl.SDL_SetHint
#define SDL_SetRenderDrawColor ::zub::sdl.SDL_SetRenderDrawColor
#define SDL_SetRenderTarget ::zub::sdl.SDL_SetRenderTarget
#define SDL_SetTextureScaleMode ::zub::sdl.SDL_SetTextureScaleMode
#define SDL_SetWindowFullscreen ::zub::sdl.SDL_SetWindowFullscreen
#define SDL_SetWindowMinimumSize ::zub::sdl.SDL_SetWindowMinimumSize
#define SDL_SetWindowTitle ::zub::sdl.SDL_SetWindowTitle
#define SDL_ShowCursor ::zub::sdl.SDL_ShowCursor
#define SDL_ShowWindow ::zub::sdl.SDL_ShowWindow
#define SDL_StartTextInput ::zub::sdl.SDL_StartTextInput
#define SDL_UnlockSurface ::zub::sdl.SDL_UnlockSurface
#define SDL_UpperBlit ::zub::sdl.SDL_UpperBlit
#define SDL_UpdateTexture ::zub::sdl.SDL_UpdateTexture
#define SDL_UpdateWindowSurface ::zub::sdl.SDL_UpdateWindowSurface
#define SDL_WaitEventTimeout ::zub::sdl.SDL_WaitEventTimeout
#define SDL_getenv ::zub::sdl.SDL_getenv
#endif

namespace zub {

// SDL's last error, or why SDL could not be opened.
std::string SdlError();
// The SDL of the headers and the one opened (opening it).
LibraryVersions SdlVersions();

struct SdlDeleter {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
  void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
  void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
using WindowPtr = std::unique_ptr<SDL_Window, SdlDeleter>;
using RendererPtr = std::unique_ptr<SDL_Renderer, SdlDeleter>;
using TexturePtr = std::unique_ptr<SDL_Texture, SdlDeleter>;

class SdlSubsystem {
 public:
  explicit SdlSubsystem(Uint32 flags) : flags_(flags), ok_(LoadSdl() && SDL_InitSubSystem(flags) == 0) {}
  ~SdlSubsystem() {
    if (ok_) SDL_QuitSubSystem(flags_);
  }
  SdlSubsystem(const SdlSubsystem&) = delete;
  SdlSubsystem& operator=(const SdlSubsystem&) = delete;
  bool Ok() const { return ok_; }

 private:
  Uint32 flags_;
  bool ok_;
};

// Standard error sent to /dev/null for a scope, then put back (no other thread may write to it meanwhile):
// ALSA tells of every device it tries and cannot open, line after line, where SDL's error says why in one.
class QuietStderr {
 public:
  explicit QuietStderr(bool quiet);
  ~QuietStderr() { Restore(); }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  void Restore();
  int saved_ = -1;
};

}  // namespace zub
