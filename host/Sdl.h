// What the live front end's SDL parts share: owning handles, a subsystem held for a scope, the last error.
#pragma once
#include <SDL.h>

#include <memory>
#include <string>

namespace zub {

inline std::string SdlError() { return SDL_GetError(); }

// The pointer's type picks the overload, and unique_ptr skips null handles. Owners must release in
// the order texture, renderer, window: destroying a renderer also frees its textures, so a
// TexturePtr that outlived it would free one twice. Members declared as window, renderer, texture
// are destroyed in that order.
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
  explicit SdlSubsystem(Uint32 flags) : flags_(flags), ok_(SDL_InitSubSystem(flags) == 0) {}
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

}  // namespace zub
