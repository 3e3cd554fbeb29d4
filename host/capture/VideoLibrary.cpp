/*
 * Opens FFmpeg's libraries at run time and fills the table `ff` that the video code calls through.
 * LoadFfmpeg has to succeed before anything uses the table, AvError included. FfmpegVersions does
 * without the table and opens each library itself, so it can still report on a system where one is
 * absent.
 */
#include "host/capture/VideoLibrary.h"

#include <dlfcn.h>

#include "host/Version.h"
#include "host/capture/Video.h"

namespace zub {

FfmpegCalls ff;

bool LoadFfmpeg(std::string& error) {
  static bool loaded = false;
  if (loaded) return true;
  // The major version of the headers is part of the file name, because structure layouts may
  // change between majors. libavutil comes first, as the other two depend on it.
  for (const char* library :
       {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
        "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)}) {
    // RTLD_GLOBAL lets the lookups through RTLD_DEFAULT below find the calls. The handles are not
    // closed, so the pointers stay valid.
    if (!dlopen(library, RTLD_NOW | RTLD_GLOBAL)) {
      error = std::string("cannot load FFmpeg: ") + dlerror();
      return false;
    }
  }
  // Filled apart and copied only when complete, so a missing call leaves `ff` as it was.
  FfmpegCalls calls;
#define ZUB_FFMPEG_RESOLVE(name)                                                   \
  calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(RTLD_DEFAULT, #name)); \
  if (!calls.name) {                                                               \
    error = "cannot load FFmpeg: no " #name;                                       \
    return false;                                                                  \
  }
  ZUB_FFMPEG_CALLS(ZUB_FFMPEG_RESOLVE)
#undef ZUB_FFMPEG_RESOLVE
  ff = calls;
  loaded = true;
  return true;
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ff.av_strerror(code, text, sizeof text);
  return text;
}

LibraryVersions FfmpegVersions() {
  const auto text = [](const char* name, unsigned v) {
    // A version packs its three parts into one number: 0x010203 becomes "1.2.3".
    return std::string(name) + " " + std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) +
           "." + std::to_string(AV_VERSION_MICRO(v));
  };
  struct Library {
    const char *name, *file, *call;
    unsigned built;
  };
  static constexpr Library kLibraries[] = {
      {"libavformat", "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), "avformat_version",
       LIBAVFORMAT_VERSION_INT},
      {"libavcodec", "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), "avcodec_version",
       LIBAVCODEC_VERSION_INT},
      {"libavutil", "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), "avutil_version", LIBAVUTIL_VERSION_INT},
  };
  LibraryVersions versions;
  for (const Library& l : kLibraries) {
    const std::string comma = versions.built.empty() ? "" : ", ";
    versions.built += comma + text(l.name, l.built);
    void* handle = dlopen(l.file, RTLD_NOW | RTLD_LOCAL);
    // Read at once, as a later dl call would replace the message. Where the library opens but
    // lacks the call, the call's name stands in for the reason.
    const char* why = handle ? nullptr : dlerror();
    const auto version = handle ? reinterpret_cast<unsigned (*)()>(dlsym(handle, l.call)) : nullptr;
    versions.found +=
        comma + (version ? text(l.name, version()) : std::string("no ") + l.name + " (" + (why ? why : l.call) + ")");
  }
  return versions;
}

}  // namespace zub
