// zubplay: ProTracker modules of 1 to 32 channels through the intro's player on the virtual PC: played in the
// terminal (or a window, or headless), described (--info), or rendered to WAV files (--render).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "font_table.h"
#include "host/Render.h"
#include "host/Version.h"
#include "host/ZubPlayCommand.h"
#include "host/capture/Headless.h"
#include "host/capture/OutputFile.h"
#include "host/capture/Video.h"
#include "host/live/Live.h"
#include "host/terminal/Playlist.h"
#include "host/terminal/Terminal.h"
#include "host/terminal/ZubPlayText.h"
#include "machine/Binding.h"
#include "player/Player.h"
#include "zubplay/FileKind.h"
#include "zubplay/ZubPlay.h"

namespace {

constexpr char kUsage[] =
    "usage: zubplay [options] FILE.mod...\n"
    "       zubplay --info [--json] FILE.mod...\n"
    "       zubplay --render [--out DIR] [options] FILE.mod...\n\n"
    "Plays ProTracker modules (4 channels, and the family's kinds of 1 to 32) one after another through the\n"
    "intro's player on a virtual PC (a folder stands for every NAME.mod and mod.NAME in it and below, in\n"
    "name order; a .m3u or .m3u8 playlist for its entries):\n"
    "each from order 0 until the song first loops back (at most 600 virtual seconds), or for S virtual\n"
    "seconds. Played live in the terminal, unless --window or --headless (or one of its outputs) is given.\n\n"
    "  --device D       sb: the Sound Blaster at the --sb port (default), dac: the port DAC at the --dac\n"
    "                   port, gus: the Gravis Ultrasound at the --gus port\n"
    "  --seconds S      play S virtual seconds of each from its music's start, loops included\n"
    "  --window         play in a window (as zub does) instead of the terminal: one window for the\n"
    "                   list, with the terminal's keys\n"
    "  --no-window      play in the terminal, sound only (the default)\n"
    "  --info           describe each module without playing it: title, format, song length and order,\n"
    "                   patterns, the duration of one pass and how it ends, the speed and tempo at the\n"
    "                   start, the effects used, the 31 sample slots\n"
    "  --json           with --info: one JSON array of one object per module\n"
    "  --render         write each module's audio, as long as it would play, to NAME.wav beside it\n"
    "  --out DIR        with --render: the WAV files go to DIR instead (two modules of one name as\n"
    "                   NAME.wav and NAME-2.wav, in the list's order)\n"
    "  --jobs N         with --render: N modules at once (also -j N), each in a process of its own\n"
    "                   (default: the cores the process may use)\n"
    "  --verbose        what the sound libraries say while the device is opened (ALSA's attempts, say)\n"
    "  --subsong N      play sub-song N (1 on) of each module: the part of the order that a pass from\n"
    "                   position 0 never reaches, as --info lists them; --subsong all plays every one\n"
    "                   in turn (> goes on to the next while one plays)\n"
    "  --repeat N       take the song's own loop N times before the module ends (default 0: it ends at\n"
    "                   its first loop); --repeat forever: never by its loop\n"
    "  --shuffle        play the list in a random order\n"
    "  --timeline FILE  one line per row as the player begins it: virtual milliseconds since the start,\n"
    "                   order position, row, pattern (one module only)\n"
    "  --help           this text\n"
    "  --version        the version, and the libraries it was built against and finds\n\n"
    "The player screen (title, position, the pattern's rows, meters, samples) is drawn on the virtual PC's\n"
    "text screen: the window, a video (FILE.mod --video out.mp4, headless) and the terminal show it.\n"
    "keys: space pause and resume, q or Escape quit, n next file, p previous file, Left and Right the\n"
    "  previous and next order position (at the next row), > the next sub-song, + and - the output\n"
    "  volume, 1-9 and 0 mute or unmute channel 1-10, ! @ # $ % ^ & * ( ) play that channel alone\n"
    "  (again: all), u unmute all, [ and ] page across channels, s the samples, h or ? the help, Ctrl+C\n"
    "  quit, Ctrl+Z suspend.\n"
    "In a terminal of 80x25 or more the screen, else a status line: the title, \"2/5\" in a list, the file,\n"
    "  the device, \"sub-song 2/3\" in a module of several, order position and song length, row, pattern,\n"
    "  speed and tempo, time played and one pass's length, and a level meter per channel; when standard\n"
    "  output is no terminal, one plain line per module instead.\n"
    "A module that cannot be played (not a module, more than 32 channels, cut short) is named with the\n"
    "reason on standard error and the list goes on. Exit status: 0 when every module played, 1 when one\n"
    "could not be, 2 for a bad command line, 74 when an output could not be written, 130 after Ctrl+C,\n"
    "SIGTERM or SIGHUP (the module ended through the player's exit path; a second signal ends at once).\n\n";

// No module of the family is larger: 1084 bytes of title, sample headers and order table, 256 patterns
// (an order byte's reach) of 64 rows of 32 channels, 31 samples of 65535 words. A larger file, or a
// device that gives more, is refused before it is read whole.
constexpr zub::ReadLimit kModuleLimit{1084 + 256 * 64 * 32 * 4 + 31 * 131'070, "any module can be",
                                      "256 patterns of 32 channels, 31 samples of 128 KiB"};

}  // namespace

namespace zubplay {

void Message(const std::string& text) { std::fprintf(stderr, "zubplay: %s\n", text.c_str()); }

// "FILE: why", unless the reason names the file already.
void FileMessage(const std::string& file, const std::string& why) {
  // A reason such as "cannot open a.mod" is printed as it stands, while "the file is empty"
  // becomes "a.mod: the file is empty".
  Message(why.find(file) != std::string::npos ? why : file + ": " + why);
}

// A machine with the module as its program file, and the player's and zubplay's globals fresh.
std::unique_ptr<zub::Machine> MachineFor(const Command& c, const std::string& file, std::string& error) {
  zub::Options options = c.options;
  options.programPath = file;
  options.programLimit = kModuleLimit;
  auto machine = zub::BuildMachine(options, error);
  if (!machine) return nullptr;
  if (machine->Config().programFile.empty()) {
    error = "the file is empty";
    return nullptr;
  }
  // What the file is, from its first bytes, before the player reads it as a module (the machine's time
  // is not spent on it: a module plays as it always has).
  const std::vector<std::uint8_t>& bytes = machine->Config().programFile;
  error =
      FileKindProblem(bytes.data(), std::min(bytes.size(), kFileKindBytes), static_cast<std::uint32_t>(bytes.size()));
  if (!error.empty()) return nullptr;
  PlayerReset();
  ZubPlayReset();
  ZubPlaySettings = c.settings;
  ZubPlaySettings.timeline = !c.timelineFile.empty();
  return machine;
}

// Why a run did not play its module, or empty.
std::string RunFailure(const zub::RunResult& result) {
  // The player's own reason comes first, since it says more than an exit code. A break is no
  // failure here; Render and Play look for that code themselves.
  if (!ZubPlayResult.error.empty()) return ZubPlayResult.error;
  if (result.exitCode != 0 && result.exitCode != kExitBreak)
    return "ended with exit code " + std::to_string(result.exitCode);
  return {};
}

// Where zubplay's WAV begins: at the music's start, not with the loading before it (the Ultrasound's
// sample upload takes up to 0.76 virtual seconds); the video keeps it all, in step with its pictures.
std::optional<zub::Time> MusicStart() {
  if (!ZubPlayResult.musicStarted) return std::nullopt;
  return ZubPlayResult.musicStartNs;
}

}  // namespace zubplay

namespace {

using namespace zubplay;

int Usage(const std::string& text) {
  Message(text);
  return kExitUsage;
}

// The first of the three variables that is set and not empty decides alone, in the order the C
// library looks them up: with LC_ALL=C and LANG=en_US.UTF-8 the answer is false. With none set it
// is false too, and the level bars fall back to '#'.
bool Utf8Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      std::string s = v;
      // tolower is undefined for negative values, so each byte goes through unsigned char first.
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
      return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
  }
  return false;
}

// The outputs given that belong to one module ("--wav, --timeline"), or empty.
std::string OneModuleOutputs(const Command& c) {
  std::string names;
  for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"--timeline", c.timelineFile},
                                    {"--wav", c.options.wavFile},
                                    {"--text", c.options.textFile},
                                    {"--summary", c.options.summaryFile},
                                    {"--frames", c.options.framesDir},
                                    {"--video", c.options.video.file}})
    if (!value.empty()) names += (names.empty() ? "" : ", ") + std::string(name);
  return names;
}

// A whole number from `lowest` to `highest`, or `word` for `wordValue`; false when it is neither.
bool ParseCount(const std::string& value, long lowest, long highest, const char* word, long wordValue, long& n) {
  if (word && value == word) {
    n = wordValue;
    return true;
  }
  char* end = nullptr;
  n = std::strtol(value.c_str(), &end, 10);
  return end != value.c_str() && !*end && n >= lowest && n <= highest;
}

// zubplay's own flags out of argv, the rest into `rest` for the front ends' shared command line.
bool ParseFlags(int argc, char** argv, Command& c, std::vector<char*>& rest, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--info")
      c.info = true;
    else if (a == "--json")
      c.json = true;
    else if (a == "--render")
      c.render = true;
    else if (a == "--window")
      c.window = true;
    else if (a == "--no-window")
      c.window = false;
    else if (a == "--verbose")
      c.verbose = true;
    else if (a == "--shuffle")
      c.shuffle = true;
    else if (a == "-j" || a == "--jobs" || a.rfind("-j", 0) == 0 || a.rfind("--jobs=", 0) == 0) {
      const bool joined = a != "-j" && a != "--jobs";
      if (!joined && i + 1 >= argc) {
        error = "option " + a + " needs a number of jobs";
        return false;
      }
      const std::string value = joined ? a.substr(a[1] == 'j' ? 2 : 7) : std::string(argv[++i]);
      long n = 0;
      if (!ParseCount(value, 1, 1024, nullptr, 0, n)) {
        error = "bad -j '" + value + "' (a number of jobs from 1)";
        return false;
      }
      c.jobs = static_cast<unsigned>(n);
    } else {
      rest.push_back(argv[i]);
    }
  }
  return true;
}

// One of zubplay's options with a value.
bool ParseValue(const std::string& name, const std::string& value, Command& c, std::string& device,
                std::string& error) {
  long n = 0;
  if (name == "--device") {
    device = value;
  } else if (name == "--timeline" || name == "--out") {
    if (value.empty()) {
      error = "option " + name + " needs a " + (name == "--out" ? "folder" : "file") + " name, not an empty one";
      return false;
    }
    (name == "--out" ? c.outDir : c.timelineFile) = value;
  } else if (name == "--repeat") {
    if (!ParseCount(value, 0, kZubPlayRepeatForever - 1, "forever", kZubPlayRepeatForever, n)) {
      error = "bad --repeat '" + value + "' (a count of the song's loops, or forever)";
      return false;
    }
    c.settings.repeat = static_cast<std::uint16_t>(n);
  } else if (name == "--subsong") {
    if (!ParseCount(value, 1, kOrderSlots, "all", kZubPlayAllSubsongs, n)) {
      error = "bad --subsong '" + value + "' (a number from 1, or all)";
      return false;
    }
    c.settings.subsong = static_cast<std::uint16_t>(n);
  } else if (name == "--seconds") {
    char* end = nullptr;
    const double s = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || *end || !std::isfinite(s) || s <= 0 || s > 86400) {
      error = "bad --seconds '" + value + "' (a positive number of seconds)";
      return false;
    }
    c.settings.playMs = static_cast<std::uint32_t>(std::llround(s * 1000));
    if (c.settings.playMs == 0) c.settings.playMs = 1;
  }
  return true;
}

// The card the module plays on, at its port; the machine has that card and no other, which would only
// render its silence.
bool ChooseDevice(Command& c, const std::string& device, std::string& error) {
  zub::MachineConfig& m = c.options.machine;
  if (device == "sb") {
    c.settings.device = DeviceSoundBlaster;
    c.settings.port = m.sbPort.value_or(0x220);
  } else if (device == "dac") {
    c.settings.device = DeviceDac;
    c.settings.port = m.dacPort.value_or(0x378);
  } else if (device == "gus") {
    c.settings.device = DeviceUltrasound;
    c.settings.port = m.gusPort.value_or(0x240);
  } else {
    error = "bad --device '" + device + "' (sb, dac or gus)";
    return false;
  }
  if (c.settings.device != DeviceSoundBlaster) m.sbPort.reset();
  if (c.settings.device != DeviceDac) m.dacPort.reset();
  if (c.settings.device != DeviceUltrasound) m.gusPort.reset();
  return true;
}

// The options that do not go together, and what makes a run headless.
bool CheckCombination(Command& c, std::string& error) {
  // What a headless run writes makes it one: `zubplay M --video out.mp4` is the module's video.
  const zub::Options& o = c.options;
  const bool captures = !o.video.file.empty() || !o.wavFile.empty() || !o.framesDir.empty() || !o.textFile.empty() ||
                        !o.summaryFile.empty();
  if (captures && !c.info && !c.render && !c.window) c.options.headless = true;
  if (captures && (c.info || c.render || c.window))
    error =
        "--video, --wav, --frames, --text and --summary are the outputs of a headless run, not of --info, "
        "--render or --window";
  else if (c.json && !c.info)
    error = "--json goes with --info";
  else if (c.info + c.render + c.window + c.options.headless > 1)
    error = "--info, --render, --window and --headless each play in a way of their own: give one";
  else if (!c.outDir.empty() && !c.render)
    error = "--out goes with --render";
  else if (c.jobs && !c.render)
    error = "-j goes with --render";
  else if (!c.options.video.subtitlesFile.empty())
    error = "--video-srt: a module shows no words to write (the intro's lyrics are zub's)";
  else if (c.options.positional.empty())
    error = "give a module file (see --help)";
  else if (std::find(c.options.positional.begin(), c.options.positional.end(), "") != c.options.positional.end())
    error = "an empty module name: give a file";
  else if (c.options.positional.size() > 1 && !OneModuleOutputs(c).empty())
    error = "--timeline, --wav, --text, --summary, --frames and --video name one file: give one module with them";
  else
    zub::DistinctOutputs({{"--timeline", c.timelineFile},
                          {"--frames", c.options.framesDir},
                          {"--wav", c.options.wavFile},
                          {"--text", c.options.textFile},
                          {"--summary", c.options.summaryFile}},
                         error);
  return error.empty();
}

// zubplay's own flags come out of argv first; the rest is the front ends' shared command line.
bool ParseCommand(int argc, char** argv, Command& c, std::string& error) {
  std::vector<char*> rest{argv[0]};
  if (!ParseFlags(argc, argv, c, rest, error)) return false;
  std::vector<std::pair<std::string, std::string>> extras;
  if (!zub::ParseOptions(static_cast<int>(rest.size()), rest.data(), c.options, error,
                         {"--device", "--seconds", "--timeline", "--out", "--subsong", "--repeat"}, &extras,
                         {"--program"}))
    return false;
  c.options.libraryMessages = c.verbose;
  std::string device = "sb";
  for (const auto& [name, value] : extras)
    if (!ParseValue(name, value, c, device, error)) return false;
  return ChooseDevice(c, device, error) && CheckCombination(c, error);
}

// The player screen's file line and list place; the screen is drawn where someone looks at it.
void ShowOnScreen(const std::string& file, std::size_t index, std::size_t count, bool screen) {
  ZubPlaySettings.fileName = std::filesystem::path(file).filename().string();
  ZubPlaySettings.fileNumber = static_cast<std::uint16_t>(std::min<std::size_t>(index + 1, 0xFFFF));
  ZubPlaySettings.fileCount = static_cast<std::uint16_t>(std::min<std::size_t>(count, 0xFFFF));
  ZubPlaySettings.screen = screen;
}

// --- --info ---

int Info(const Command& c) {
  bool failed = false;
  std::string json;
  for (const std::string& file : c.options.positional) {
    std::string error;
    auto machine = MachineFor(c, file, error);
    ZubPlaySettings.infoOnly = 1;
    zub::RunResult result;
    if (machine) {
      BindMachine(machine.get());
      result = machine->Run(ZubPlayMain);
      error = RunFailure(result);
    }
    if (!error.empty()) {
      FileMessage(file, error);
      failed = true;
      if (c.json)
        json += std::string(json.empty() ? "" : ",\n") + "{\"file\": " + zub::JsonString(file) +
                ", \"error\": " + zub::JsonString(error) + "}";
      continue;
    }
    if (c.json) {
      json += (json.empty() ? "" : ",\n") + zub::InfoJson(file, ZubPlayInfo);
    } else {
      std::printf("%s%s", file == c.options.positional.front() ? "" : "\n", zub::InfoText(file, ZubPlayInfo).c_str());
    }
  }
  if (c.json) std::printf("[%s]\n", json.c_str());
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Message("cannot write to standard output");
    return 1;
  }
  return failed || c.listProblems ? 1 : 0;
}

// --- playing ---

// --timeline's file: opened before anything plays, as the headless outputs are, so that a bad path is
// told at once. It gets the rows of the module as last played (p plays the one module again).
struct TimelineOutput {
  zub::OutputFile file;
  std::string text;

  bool Open(const std::string& name) {
    std::string error;
    if (name.empty() || file.Open(name, error)) return true;
    Message(error);
    return false;
  }
  void Keep() {
    if (!file.IsOpen()) return;
    text.clear();
    for (const TimelineRow& r : ZubPlayResult.timeline) text += TimelineLine(r) + '\n';
  }
  // The exit status once the rows are written through the file's close.
  int Finish(int status) {
    if (!file.IsOpen() || text.empty()) return status;
    std::string error;
    file.Write(text.data(), text.size());
    if (file.Commit(error)) return status;
    Message(error);
    return status == 0 ? zub::kExitStatusOutputFailed : status;
  }
};

// Where the modules of the list play: the terminal, one window for the whole list, or headless.
struct PlayPlace {
  std::unique_ptr<zub::TerminalPlayer> terminal;
  std::unique_ptr<zub::LiveSession> window;
  bool utf8 = false;
  std::string outputError;  // standard output could not be written (a closed pipe, a full disk): why
};

// A module in the terminal: the status line (or the screen), or a plain line when standard output is no
// terminal.
zub::RunResult PlayInTerminal(const Command& c, PlayPlace& place, zub::Machine& machine, const std::string& file,
                              std::size_t number, std::size_t count) {
  zub::TerminalPlayer& terminal = *place.terminal;
  BindMachine(&machine);
  const std::string name = std::filesystem::path(file).filename().string();
  bool plainShown = false;
  // A line that cannot be written (| head has gone) ends the module and the list, as a failed output does.
  const auto plainLine = [&] {
    plainShown = true;
    errno = 0;
    const std::string line = zub::PlainLine(file, c.settings.device, c.settings.port, ZubPlayInfo) + "\n";
    if (std::fputs(line.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
      place.outputError = std::string("cannot write standard output: ") + std::strerror(errno ? errno : EIO);
      machine.RequestBreak();
    }
  };
  const auto status = [&](std::size_t columns) {
    // Once the dry run has measured the song: the plain line, at the start of the module.
    if (!terminal.ShowsStatus() && ZubPlayStatus.totalMs && !plainShown) plainLine();
    return ZubPlayStatus.totalMs ? zub::StatusLine({ZubPlayInfo.title, name, number, count}, c.settings.device,
                                                   ZubPlayStatus, place.utf8, columns)
                                 : std::string();
  };
  const zub::RunResult result = terminal.Run(machine, ZubPlayMain, status).result;
  if (!terminal.ShowsStatus() && !plainShown && ZubPlayResult.error.empty() && ZubPlayResult.end) plainLine();
  return result;
}

// A headless module: its captures, or the exit status of an output that failed (0: none did).
int PlayHeadless(const Command& c, zub::Machine& machine, zub::RunResult& result) {
  // Nothing shows the meters or the song's length unless the screen is captured.
  ZubPlaySettings.meters = ZubPlaySettings.screen;
  ZubPlaySettings.songClock = ZubPlaySettings.screen;
  // A module that did not play leaves no capture, as if something had.
  const auto played = [](const zub::RunResult& r) { return RunFailure(r).empty(); };
  const zub::RunReport report = zub::RunHeadless(machine, c.options, ZubPlayMain, FontTable, played, MusicStart);
  result = report.result;
  return report.error.empty() ? 0 : zub::ExitStatus(report);
}

// Headless and in a window, what became of the module, on standard error.
void TellPlayed(const std::string& file, const zub::RunResult& result) {
  static constexpr const char* kEnds[] = {"did not start", "the song looped", "time was up",      "q was pressed",
                                          "n was pressed", "p was pressed",   "it was broken off"};
  std::fprintf(stderr, "zubplay: %s: played %.3f virtual seconds, %zu rows, until %s; exit code %d\n", file.c_str(),
               ZubPlayResult.playedMs / 1000, static_cast<std::size_t>(ZubPlayResult.rows),
               ZubPlayResult.end < std::size(kEnds) ? kEnds[ZubPlayResult.end] : "it ended", result.exitCode);
}

int Play(const Command& c) {
  const std::vector<std::string>& files = c.options.positional;
  TimelineOutput timeline;
  if (!timeline.Open(c.timelineFile)) return zub::kExitStatusOutputFailed;
  PlayPlace place;
  if (c.window) {
    std::string error;
    place.window = zub::LiveSession::Open(c.options, "zubplay", true, error);
    if (!place.window) {
      Message(error);
      return 1;
    }
  } else if (!c.options.headless) {
    place.terminal = std::make_unique<zub::TerminalPlayer>("zubplay", c.verbose);
  }
  place.utf8 = Utf8Locale();
  if (place.terminal) place.terminal->ShowScreen(place.utf8);
  zub::ListWalk walk(files.size());
  while (!walk.Done()) {
    const std::size_t i = walk.Current();
    const std::string& file = files[i];
    std::string error;
    auto machine = MachineFor(c, file, error);
    if (!machine) {
      FileMessage(file, error);
      walk.Failed();
      continue;
    }
    zub::RunResult result;
    const zub::Options& o = c.options;
    ShowOnScreen(file, i, files.size(),
                 !o.headless || !o.framesDir.empty() || !o.video.file.empty() || !o.textFile.empty());
    if (place.terminal) {
      result = PlayInTerminal(c, place, *machine, file, i + 1, files.size());
      if (!place.outputError.empty()) {
        Message(place.outputError);
        return zub::kExitStatusOutputFailed;
      }
    } else if (o.headless) {
      if (const int status = PlayHeadless(c, *machine, result)) return status;  // the timeline is thrown away
    } else {
      result = place.window->Run(*machine, ZubPlayMain, FontTable, false, false).result;
    }
    if (const std::string why = RunFailure(result); !why.empty()) {
      FileMessage(file, why);
      walk.Failed();
      continue;
    }
    timeline.Keep();
    if (o.headless || c.window) TellPlayed(file, result);
    if (result.exitCode == kExitBreak || zub::BreakSignals::Raised()) return timeline.Finish(kExitBreak);
    if (ZubPlayResult.end == ZubPlayQuit) break;
    walk.Played(ZubPlayResult.end == ZubPlayPrevious);
  }
  if (place.terminal && place.terminal->Underruns() > 0)
    Message(place.terminal->Underruns() == 1
                ? std::string("the sound ran dry once")
                : "the sound ran dry " + std::to_string(place.terminal->Underruns()) + " times");
  return timeline.Finish(walk.AnyFailed() || c.listProblems ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  zub::SetProgramName("zubplay");
  Command c;
  std::string error;
  if (!ParseCommand(argc, argv, c, error)) {
    for (int i = 1; i < argc; ++i)
      if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))
        c.options.help = true;
      else if (!std::strcmp(argv[i], "--version"))
        c.options.version = true;
    if (!c.options.help && !c.options.version) return Usage(error);
  }
  if (c.options.help) {
    std::printf("%s%s%s%s%s", kUsage, zub::MachineHelp(false).c_str(), zub::LiveHelp().c_str(),
                zub::HeadlessHelp().c_str(), zub::VideoHelp().c_str());
    return 0;
  }
  if (c.options.version) {
    std::printf("%s", zub::VersionText("zubplay").c_str());
    return 0;
  }
  std::vector<std::string> problems;
  c.options.positional = zub::ExpandPlaylist(c.options.positional, problems);
  for (const std::string& problem : problems) Message(problem);
  c.listProblems = !problems.empty();
  if (c.options.positional.empty()) return 1;
  if (c.shuffle) {
    std::random_device seed;
    std::shuffle(c.options.positional.begin(), c.options.positional.end(), std::mt19937(seed()));
  }
  if (c.options.positional.size() > 1 && !OneModuleOutputs(c).empty())
    return Usage(OneModuleOutputs(c) + " name one file: the folders and playlists given hold " +
                 std::to_string(c.options.positional.size()) + " modules");
  if (c.info) return Info(c);
  if (c.render) return Render(c);
  return Play(c);
}
