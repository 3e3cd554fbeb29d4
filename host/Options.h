// The command line shared by the front ends: machine options, headless options, scripted keys.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/Machine.h"

namespace zub {

// The latest virtual time an option may name (--until, a key's time): one day.
constexpr double kMaxRunSeconds = 86400;
constexpr const char* kMaxRunSecondsText = "86400";

// The most bytes an input may have, and what is that large ("a DOS file can hold").
struct ReadLimit {
  std::uint64_t bytes;
  const char* what;
  const char* why = nullptr;  // what makes that the limit, said after the figure
};
// DOS keeps a file's size and position in 32 bits.
constexpr ReadLimit kDosFileLimit{0xFFFFFFFFu, "a DOS file can hold"};

struct ScriptedKey {
  std::optional<Time> at;  // none: in the keyboard buffer from the start
  std::uint8_t key = 0;
};

// What the program tells a video of its run: the file's metadata, the run's length as far as it is known
// before the run (for the progress bar), and at every frame the part of the run on screen and the words
// standing on it, read from the program's published state (for chapters and subtitles).
struct VideoMarks {
  int part = -1;      // an index into `parts`, or -1
  std::string words;  // the words on screen, lines parted by '\n'; empty: none
};
struct VideoProgram {
  std::string title, artist, date, comment;
  double expectedSeconds = 0;      // 0: not known
  std::vector<std::string> parts;  // the chapters' names
  VideoMarks (*marks)() = nullptr;
};

// --video: the file, the picture size, the frame rate (none: every retrace one frame), the final screen's
// hold, the encoder's quality or a bit rate, the lyrics' sidecar file; what the program says of itself.
struct VideoOptions {
  std::string file;
  int width = 1600, height = 1200;
  std::int64_t fpsNum = 0, fpsDen = 1;
  double holdSeconds = 6;
  int quality = -1;           // --video-quality: the encoder's rate factor; -1: the format's own default
  std::int64_t bitRate = 0;   // --video-bitrate: a mean in bits a second instead; 0: none
  std::string subtitlesFile;  // --video-srt: the words on screen as SubRip
  VideoProgram program;
};

struct Options {
  MachineConfig machine;
  std::string programPath;  // --program; empty: the running executable
  ReadLimit programLimit = kDosFileLimit;
  std::vector<ScriptedKey> keys;
  bool headless = false;
  std::optional<double> untilSeconds;
  std::string framesDir;
  int frameStep = 1;
  std::string textFile, wavFile, summaryFile;
  VideoOptions video;
  int scale = 0;  // live: 0 picks a size from the screen
  bool fullscreen = false;
  bool libraryMessages = false;  // what the sound libraries say while a live run opens the device
  bool help = false;
  bool version = false;  // --version
  std::vector<std::string> positional;
};

// Parses argv; on a bad option returns false with a one-line message in `error`.
// `extraWithValue` lists further option names (with their argument) that a program accepts for itself,
// handed back in `extras` as name and value; `refused` lists shared options that it does not honour.
bool ParseOptions(int argc, char** argv, Options& out, std::string& error,
                  const std::vector<std::string>& extraWithValue = {},
                  std::vector<std::pair<std::string, std::string>>* extras = nullptr,
                  const std::vector<std::string>& refused = {});
bool ParseKeys(const std::string& script, std::vector<ScriptedKey>& keys, std::string& error);
std::string MachineHelp(bool withProgram = true);
std::string HeadlessHelp();
// One of the --video options with its value; false with a one-line message on a bad value.
bool ParseVideoOption(const std::string& name, const std::string& value, VideoOptions& video, std::string& error);
// Reads a whole file (what the virtual drive serves as ZUB.EXE); on failure `error` names the file and
// the reason. A larger file is refused by its size before any of it is read; a device or a pipe is read
// only up to the limit.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path, std::string& error,
                                        const ReadLimit& limit = kDosFileLimit);
// The name where a write to `path` lands: its symbolic links followed one by one (relative ones from the
// link's folder) to what the last names, which need not exist yet; `path` itself after too many links (a
// loop), where opening it then reports the loop.
std::string FollowLinks(const std::string& path);

// Two outputs named to one file (the later would silently replace the earlier): false, with `error`
// naming both options. `outputs`: each option with its file, empty where not given.
bool DistinctOutputs(const std::vector<std::pair<std::string, std::string>>& outputs, std::string& error);
// The executable file of the running process.
std::string SelfExecutablePath();

}  // namespace zub
