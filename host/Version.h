// What --version prints: the program's version (and the commit it was built from), the libraries it
// was built against, and those that it opens at run time as this system has them.
#pragma once
#include <string>

namespace zub {

// One library's or a group's versions: as built against ("SDL 2.26.5"), and as opened here ("SDL
// 2.26.5", or "no SDL (why)").
struct LibraryVersions {
  std::string built, found;
};

// "zub 1.0.0 (commit 0123456789ab)" and the library lines: SDL for the window and the sound, FFmpeg's
// libraries for the video writer.
std::string VersionText(const std::string& program);

}  // namespace zub
