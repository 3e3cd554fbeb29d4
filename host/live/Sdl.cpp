// The table itself, where the SDL names are the members' and the library's.
#define ZUB_SDL_TABLE_ITSELF
#include "host/live/Sdl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace zub {

// Opens the SDL library at run time and fills one table of function pointers that callers go
// through. Those pointers stay null until LoadSdl has returned true; the error and version queries
// call it themselves and fall back on loadError. QuietStderr works apart from this, on the stderr
// descriptor.
SdlCalls sdl;

namespace {
std::string loadError;
}  // namespace

bool LoadSdl() {
  static bool tried = false, loaded = false;
  // A failure is remembered too: later calls return false without another attempt.
  if (tried) return loaded;
  tried = true;
  void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    loadError = std::string("cannot load SDL: ") + dlerror();
    return false;
  }
  // Filled locally first, so one missing symbol leaves the shared table all null, not half filled.
  SdlCalls calls;
#define ZUB_SDL_RESOLVE(name)                                                 \
  calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(library, #name)); \
  if (!calls.name) {                                                          \
    loadError = "cannot load SDL: no " #name;                                 \
    return false;                                                             \
  }
  ZUB_SDL_CALLS(ZUB_SDL_RESOLVE)
#undef ZUB_SDL_RESOLVE
  sdl = calls;
  loaded = true;
  return true;
}

std::string SdlError() { return LoadSdl() ? sdl.SDL_GetError() : loadError; }

LibraryVersions SdlVersions() {
  const auto text = [](const SDL_version& v) {
    return "SDL " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  };
  SDL_version built;
  SDL_VERSION(&built);
  if (!LoadSdl()) return {text(built), "no SDL (" + loadError + ")"};
  SDL_version found{};
  sdl.SDL_GetVersion(&found);
  return {text(built), text(found)};
}

QuietStderr::QuietStderr(bool quiet) {
  if (!quiet) return;
  std::fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Tested in this order, stderr is redirected only once a copy exists to restore.
  if (saved_ < 0 || null < 0 || dup2(null, STDERR_FILENO) < 0) Restore();
  if (null >= 0) close(null);
}

void QuietStderr::Restore() {
  if (saved_ < 0) return;
  // Flushed before the switch back, so text still buffered goes to /dev/null.
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  saved_ = -1;
}

}  // namespace zub
