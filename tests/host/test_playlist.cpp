// zubplay's list: folders and playlists read into files, and the walk through them that the keys ask for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/terminal/Playlist.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() : root(fs::temp_directory_path() / ("zub-playlist-" + std::to_string(::getpid()))) {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~Folder() { fs::remove_all(root); }
  std::string Put(const std::string& name, const std::string& text = "x") const {
    const fs::path path = root / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }
  std::string operator/(const std::string& name) const { return (root / name).string(); }
  fs::path root;
};

}  // namespace

TEST(Playlist, FoldersGiveTheirModulesInNameOrderAndPlaylistsTheirEntries) {
  Folder f;
  f.Put("songs/b.mod");
  f.Put("songs/deeper/A.MOD");
  f.Put("songs/mod.amiga");
  f.Put("songs/readme.txt");
  f.Put("songs/a.xm");
  f.Put("lists/x.mod");
  f.Put("lists/list.m3u",
        "\xEF\xBB\xBF#EXTM3U\r\n# a comment\r\nx.mod\r\n\r\n  ../songs/b.mod \r\nmissing.mod\r\n../songs\r\n");
  f.Put("lists/self.m3u8", "self.m3u8\n");
  std::vector<std::string> problems;
  const std::vector<std::string> files =
      zub::ExpandPlaylist({f / "songs", f / "lists/list.m3u", f / "plain.mod"}, problems);
  const std::vector<std::string> expected = {f / "songs/b.mod",
                                             f / "songs/deeper/A.MOD",
                                             f / "songs/mod.amiga",
                                             f / "lists/x.mod",
                                             f / "lists/../songs/b.mod",
                                             f / "lists/missing.mod",
                                             f / "lists/../songs/b.mod",
                                             f / "lists/../songs/deeper/A.MOD",
                                             f / "lists/../songs/mod.amiga",
                                             f / "plain.mod"};
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(problems.empty());

  // A playlist that names itself ends; a folder without modules and an unreadable playlist are told.
  f.Put("empty/notes.txt");
  const std::vector<std::string> none =
      zub::ExpandPlaylist({f / "lists/self.m3u8", f / "empty", f / "gone.m3u"}, problems);
  EXPECT_TRUE(none.empty());
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find("playlists within playlists 8 deep"), std::string::npos) << problems[0];
  EXPECT_EQ(problems[1], f / "empty" + ": no modules in the folder (NAME.mod or mod.NAME)");
  EXPECT_EQ(problems[2], "cannot read the playlist " + f / "gone.m3u" + ": No such file or directory");
}

// Each step: 'f' the file failed, 'e' it played and ended, 'p' p was pressed; after each, the file the
// walk is at (-1 when it is done).
TEST(Playlist, AWalkPassesOverFilesThatFailBothWaysAndEndsWhenNoneIsLeft) {
  auto walk = [](std::size_t count, const std::string& steps) {
    zub::ListWalk w(count);
    std::vector<int> at;
    for (char s : steps) {
      if (s == 'f') w.Failed();
      if (s == 'e') w.Played(false);
      if (s == 'p') w.Played(true);
      at.push_back(w.Done() ? -1 : static_cast<int>(w.Current()));
    }
    return at;
  };
  EXPECT_EQ(walk(3, "eee"), (std::vector<int>{1, 2, -1}));
  EXPECT_EQ(walk(3, "fee"), (std::vector<int>{1, 2, -1}));
  // 0 plays, 1 fails, 2 plays, p: back past the failed 1 to 0.
  EXPECT_EQ(walk(3, "efp"), (std::vector<int>{1, 2, 0}));
  // Going back, a file that fails is passed over on the way back too: 3 plays, p to 2, which fails, on to 1.
  EXPECT_EQ(walk(4, "eeepf"), (std::vector<int>{1, 2, 3, 2, 1}));
  // p on the first plays it again; back from a failed first, forward to the next playable.
  EXPECT_EQ(walk(3, "p"), (std::vector<int>{0}));
  EXPECT_EQ(walk(3, "fepf"), (std::vector<int>{1, 2, 1, 2}));
  // Every file failed: done, also when the last failure came going back.
  EXPECT_EQ(walk(3, "fff"), (std::vector<int>{1, 2, -1}));
  EXPECT_EQ(walk(2, "epff"), (std::vector<int>{1, 0, 1, -1}));
}
