/*
 * Assembles three lines of version text, asking the SDL and FFmpeg parts for their versions anew
 * on each call.
 */
#include "host/Version.h"

#include "host/capture/Video.h"
#include "host/live/Sdl.h"
#include "zub_version.h"

namespace zub {

std::string VersionText(const std::string& program) {
  std::string text = program + " " + ZUB_VERSION;
  // An empty commit string drops the whole parenthesis, leaving just name and version.
  if (*ZUB_COMMIT) text += std::string(" (commit ") + ZUB_COMMIT + ")";
  const LibraryVersions sdl = SdlVersions(), video = FfmpegVersions();
  text += "\nbuilt against: " + sdl.built + ", " + video.built;
  text += "\nfound: " + sdl.found + ", " + video.found + "\n";
  return text;
}

}  // namespace zub
