// zubplay's list of modules as people keep them: files, folders (every module in them, recursively, in
// name order), and .m3u / .m3u8 playlists (their entries relative to the playlist's folder); and the
// walk through the list that the keys ask for.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace zub {

// The files the command line's names stand for, in order. A name that cannot be read as a folder or a
// playlist gives a message in `problems` (the rest goes on); a plain file stays as it is, for the player
// to open or refuse.
std::vector<std::string> ExpandPlaylist(const std::vector<std::string>& names, std::vector<std::string>& problems);
// Whether a file in a folder is taken for a module: NAME.mod, or mod.NAME as Amiga collections have it.
bool IsModuleName(const std::string& fileName);

// The walk through a list of `count` files: forward after a file ends, back after p. A file that failed
// is passed over both ways and not tried again; back from the first playable file the same one plays
// again. Done past the last file, or when every file has failed.
class ListWalk {
 public:
  explicit ListWalk(std::size_t count) : failed_(count, false) {}
  std::size_t Current() const { return at_; }
  bool Done() const;
  // The file at Current() played and ended; `back`: p was pressed.
  void Played(bool back);
  // The file at Current() could not be played: on in the direction the walk was going.
  void Failed();
  bool AnyFailed() const;

 private:
  void Step(int direction);
  std::vector<bool> failed_;
  std::size_t at_ = 0;
  int direction_ = 1;
  bool done_ = false;
};

}  // namespace zub
