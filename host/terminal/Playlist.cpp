/*
 * Turns the names it is given into one flat list of files, then steps through such a list by
 * index. Expand sends a name to the folder scan or the playlist reader, or keeps it as it is; the
 * playlist reader calls Expand again for its entries, one level deeper, and they all append to the
 * same two vectors. ListWalk keeps a failed flag for each index, and Played and Failed both move
 * on through Step. Ask Done before using Current, which can equal the list's size.
 */
#include "host/terminal/Playlist.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace zub {

namespace {

namespace fs = std::filesystem;

constexpr int kDeepestPlaylist = 8;  // playlists naming playlists: no further, so that a cycle ends

std::string Lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which bytes from 0x80 up can be where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool IsPlaylistName(const std::string& name) {
  const std::string extension = Lower(fs::path(name).extension().string());
  return extension == ".m3u" || extension == ".m3u8";
}

void Expand(const std::string& name, int depth, std::vector<std::string>& files, std::vector<std::string>& problems);

void ExpandFolder(const std::string& folder, std::vector<std::string>& files, std::vector<std::string>& problems) {
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    // With its own error code, a file whose type cannot be read is skipped without ending the
    // walk.
    if (it->is_regular_file(kind) && IsModuleName(it->path().filename().string())) found.push_back(it->path().string());
  }
  // A walk that breaks off adds nothing, not even the modules found before the error.
  if (ec) {
    problems.push_back("cannot read the folder " + folder + ": " + ec.message());
    return;
  }
  if (found.empty()) {
    problems.push_back(folder + ": no modules in the folder (NAME.mod or mod.NAME)");
    return;
  }
  // Directory iteration has no set order. Only this folder's files are sorted, so the order of the
  // names given stays.
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
}

void ExpandPlaylistFile(const std::string& list, int depth, std::vector<std::string>& files,
                        std::vector<std::string>& problems) {
  std::ifstream in(list, std::ios::binary);
  if (!in) {
    std::error_code ec(errno, std::generic_category());
    problems.push_back("cannot read the playlist " + list + ": " + ec.message());
    return;
  }
  // Names given by the caller have depth 0, so playlists at depths 0 to 7 are read and one at 8 is
  // reported.
  if (depth >= kDeepestPlaylist) {
    problems.push_back(list + ": playlists within playlists " + std::to_string(kDeepestPlaylist) + " deep");
    return;
  }
  const fs::path base = fs::path(list).parent_path();
  std::string line;
  bool firstLine = true;
  while (std::getline(in, line)) {
    // Left in place, the mark would hide a leading '#' and turn that comment into a file name.
    if (firstLine && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a UTF-8 byte order mark
    firstLine = false;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    line.erase(0, start);
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("file://", 0) == 0) line.erase(0, 7);
    const fs::path entry(line);
    // In "sets/a.m3u" the entry "x.mod" becomes "sets/x.mod".
    Expand(entry.is_absolute() || base.empty() ? entry.string() : (base / entry).string(), depth + 1, files, problems);
  }
}

void Expand(const std::string& name, int depth, std::vector<std::string>& files, std::vector<std::string>& problems) {
  std::error_code ec;
  // Tested first, so a folder named "x.m3u" is scanned as a folder.
  if (fs::is_directory(name, ec)) return ExpandFolder(name, files, problems);
  if (IsPlaylistName(name)) return ExpandPlaylistFile(name, depth, files, problems);
  files.push_back(name);
}

}  // namespace

bool IsModuleName(const std::string& fileName) {
  const std::string name = Lower(fileName);
  return (name.size() > 4 && name.compare(name.size() - 4, 4, ".mod") == 0) ||
         (name.size() > 4 && name.compare(0, 4, "mod.") == 0);
}

std::vector<std::string> ExpandPlaylist(const std::vector<std::string>& names, std::vector<std::string>& problems) {
  std::vector<std::string> files;
  for (const std::string& name : names) Expand(name, 0, files, problems);
  return files;
}

bool ListWalk::Done() const {
  return done_ || at_ >= failed_.size() || std::all_of(failed_.begin(), failed_.end(), [](bool f) { return f; });
}

bool ListWalk::AnyFailed() const {
  return std::any_of(failed_.begin(), failed_.end(), [](bool f) { return f; });
}

void ListWalk::Played(bool back) {
  direction_ = back ? -1 : 1;
  Step(direction_);
}

void ListWalk::Failed() {
  if (at_ < failed_.size()) failed_[at_] = true;
  Step(direction_);
}

// To the next file not known to fail in `direction`. Going back from the first: the first playable file
// from the front on (the one p was pressed in, at worst).
void ListWalk::Step(int direction) {
  if (direction > 0) {
    do ++at_;
    while (at_ < failed_.size() && failed_[at_]);
    if (at_ >= failed_.size()) done_ = true;
    return;
  }
  std::size_t i = at_;
  while (i > 0) {
    --i;
    if (!failed_[i]) {
      at_ = i;
      return;
    }
  }
  // Nothing playable before: forward again from the front.
  direction_ = 1;
  // With file 0 failed and p pressed in file 1, this stops at 1 again.
  at_ = 0;
  while (at_ < failed_.size() && failed_[at_]) ++at_;
  if (at_ >= failed_.size()) done_ = true;
}

}  // namespace zub
