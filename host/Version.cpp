#include "host/Version.h"

#include "host/Sdl.h"
#include "host/Video.h"
#include "zub_version.h"

namespace zub {

std::string VersionText(const std::string& program, bool withVideo) {
  std::string text = program + " " + ZUB_VERSION;
  if (*ZUB_COMMIT) text += std::string(" (commit ") + ZUB_COMMIT + ")";
  LibraryVersions sdl = SdlVersions();
  LibraryVersions video = withVideo ? FfmpegVersions() : LibraryVersions{};
  text += "\nbuilt against: " + sdl.built + (withVideo ? ", " + video.built : "");
  text += "\nfound: " + sdl.found + (withVideo ? ", " + video.found : "") + "\n";
  return text;
}

}  // namespace zub
