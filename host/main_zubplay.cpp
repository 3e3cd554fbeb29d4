// zubplay: ProTracker modules of 1 to 32 channels through the intro's player on the virtual PC: played in the
// terminal (or a window, or headless), described (--info), or rendered to WAV files (--render).
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "font_table.h"
#include "host/Render.h"
#include "host/Version.h"
#include "host/capture/Headless.h"
#include "host/capture/OutputFile.h"
#include "host/capture/Video.h"
#include "host/capture/Wav.h"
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

constexpr int kExitUsage = 2;
constexpr int kExitBreak = 130;
// No module of the family is larger: 1084 bytes of title, sample headers and order table, 256 patterns
// (an order byte's reach) of 64 rows of 32 channels, 31 samples of 65535 words. A larger file, or a
// device that gives more, is refused before it is read whole.
constexpr zub::ReadLimit kModuleLimit{1084 + 256 * 64 * 32 * 4 + 31 * 131'070, "any module can be",
                                      "256 patterns of 32 channels, 31 samples of 128 KiB"};

void Message(const std::string& text) { std::fprintf(stderr, "zubplay: %s\n", text.c_str()); }

// "FILE: why", unless the reason names the file already.
void FileMessage(const std::string& file, const std::string& why) {
  Message(why.find(file) != std::string::npos ? why : file + ": " + why);
}

int Usage(const std::string& text) {
  Message(text);
  return kExitUsage;
}

bool Utf8Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      std::string s = v;
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
      return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
  }
  return false;
}

struct Command {
  zub::Options options;
  ZubPlaySettingsType settings{};
  bool info = false, json = false, render = false, window = false, verbose = false, shuffle = false;
  std::string outDir, timelineFile;
  bool listProblems = false;
  unsigned jobs = 0;  // --render's processes at once; 0: the cores the process may use  // a folder or playlist of the
                      // list could not be read, or held no module
};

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

// The player screen's file line and list place; the screen is drawn where someone looks at it.
void ShowOnScreen(const std::string& file, std::size_t index, std::size_t count, bool screen) {
  ZubPlaySettings.fileName = std::filesystem::path(file).filename().string();
  ZubPlaySettings.fileNumber = static_cast<std::uint16_t>(std::min<std::size_t>(index + 1, 0xFFFF));
  ZubPlaySettings.fileCount = static_cast<std::uint16_t>(std::min<std::size_t>(count, 0xFFFF));
  ZubPlaySettings.screen = screen;
}

// Why a run did not play its module, or empty.
std::string RunFailure(const zub::RunResult& result) {
  if (!ZubPlayResult.error.empty()) return ZubPlayResult.error;
  if (result.exitCode != 0 && result.exitCode != kExitBreak)
    return "ended with exit code " + std::to_string(result.exitCode);
  return {};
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

// --- --render ---

// The headless run's audio, gathered as it is made; `progress` is told how far it has come.
// Where zubplay's WAV begins: at the music's start, not with the loading before it (the Ultrasound's
// sample upload takes up to 0.76 virtual seconds); the video keeps it all, in step with its pictures.
std::optional<zub::Time> MusicStart() {
  if (!ZubPlayResult.musicStarted) return std::nullopt;
  return ZubPlayResult.musicStartNs;
}

// What a job in a process of its own and its parent share while it renders (mapped before the fork): how
// far the job has come, and the parent's word that a core is free for the job's audio worker.
struct RenderSlot {
  std::atomic<std::uint32_t> doneMs{0}, totalMs{0};  // as the progress line shows them
  std::atomic<std::uint32_t> playedMs{0};            // the virtual time rendered, which never goes back
  std::atomic<std::uint32_t> asks{0};                // the parent's: a core is free (each time it sees one)
  std::atomic<std::uint32_t> answered{0};            // the job's: the asks it has looked at
  std::atomic<std::uint32_t> worker{0};              // the job's: 1 once its worker runs
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "shared between processes");

class RenderHost final : public zub::HostLink {
 public:
  using Progress = std::function<void(std::uint32_t doneMs, std::uint32_t totalMs)>;
  RenderHost(zub::Machine& machine, const Progress& progress, zub::WavWriter& wav, RenderSlot* slot)
      : machine_(machine), progress_(progress), wav_(wav), slot_(slot) {}
  void Pace(zub::Time) override {
    Drain();
    // Ctrl+C ends the module through the program's exit chain; its unfinished file is thrown away.
    if (zub::BreakSignals::Raised() && !breakSent_) {
      breakSent_ = true;
      machine_.RequestBreak();
    }
    if ((!progress_ && !slot_) || ++frames_ % 35 != 0) return;
    const std::uint32_t done = ZubPlayStatus.elapsedMs;
    const std::uint32_t total = ZubPlaySettings.playMs ? ZubPlaySettings.playMs : ZubPlayStatus.totalMs;
    if (progress_) progress_(done, total);
    if (!slot_) return;
    slot_->doneMs.store(done, std::memory_order_relaxed);
    slot_->totalMs.store(total, std::memory_order_relaxed);
    slot_->playedMs.store(static_cast<std::uint32_t>(machine_.Now() / zub::kNsPerMs), std::memory_order_relaxed);
    TakeWorker();
  }
  // Where the parent has seen a core free since the last look: the audio's filters go to a thread of
  // their own from now on, if a core is idle for it still (the mixer's own test). The same bits either way.
  void TakeWorker() {
    if (!slot_) return;
    const std::uint32_t asks = slot_->asks.load(std::memory_order_acquire);
    if (asks == slot_->answered.load(std::memory_order_relaxed)) return;
    machine_.Audio().StartWorker();
    if (machine_.Audio().HasWorker()) slot_->worker.store(1, std::memory_order_release);
    slot_->answered.store(asks, std::memory_order_release);
  }
  void Diagnostic(std::string_view line) override { zub::Message(line); }
  // The audio goes to the file as it is made; a failed write stays in the file until its Commit.
  void Drain() {
    audio_.clear();
    machine_.Audio().Drain(audio_);
    const std::size_t before = leadIn_.Before(audio_.size());
    wav_.Write(audio_.data() + before, audio_.size() - before);
  }

 private:
  zub::Machine& machine_;
  const Progress& progress_;
  zub::WavWriter& wav_;
  RenderSlot* slot_;
  bool breakSent_ = false;
  std::uint64_t frames_ = 0;
  std::vector<std::int16_t> audio_;
  zub::AudioLeadIn leadIn_{MusicStart, static_cast<int>(zub::kAudioRateHz)};
};

struct RenderJob {
  std::string file, target;
};

enum RenderOutcome : int { RenderDone, RenderModuleFailed, RenderOutputFailed, RenderBroken };

// The WAV files' names, fixed before any work: NAME.wav beside the module or in --out. Two modules of one
// name (from two folders into one --out, or one given twice) are kept apart as NAME-2.wav, NAME-3.wav, in
// the list's order; a module whose rendering would replace itself (a module named .wav) or another
// module of the list is refused.
std::vector<RenderJob> RenderJobs(const Command& c, std::vector<std::string>& refused) {
  namespace fs = std::filesystem;
  // The file a name leads to, as far as it can be told (the name itself where it cannot).
  const auto canonical = [](const fs::path& name) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(name, ec);
    return ec ? fs::absolute(name, ec).lexically_normal().string() : p.string();
  };
  std::set<std::string> inputs, taken;
  for (const std::string& file : c.options.positional) inputs.insert(canonical(file));
  std::vector<RenderJob> jobs;
  for (const std::string& file : c.options.positional) {
    const fs::path in(file);
    const fs::path dir = c.outDir.empty() ? in.parent_path() : fs::path(c.outDir);
    std::string target = (dir / in.stem()).string() + ".wav";
    for (int n = 2; taken.count(canonical(target)); ++n)
      target = (dir / in.stem()).string() + "-" + std::to_string(n) + ".wav";
    if (inputs.count(canonical(target))) {
      refused.push_back(file + ": its rendering " + target + " would replace " +
                        (canonical(target) == canonical(file) ? "the module itself" : "a module of the list"));
      continue;
    }
    taken.insert(canonical(target));
    jobs.push_back({file, target});
  }
  return jobs;
}

// One module into its WAV file, in this process; the module's own failure or the output's is told on
// standard error.
// Without a `slot` (one job at a time) everything runs on the machine's thread (ZUB_AUDIO_WORKER=1: the
// audio's filters on a thread of their own beside it); with one (a job of a batch) on the machine's
// thread, until the parent sees a core free for the filters (where fewer jobs are left than cores).
// `closing` is told when all that is left is to close the file.
RenderOutcome RenderOne(const Command& c, const RenderJob& job, const RenderHost::Progress& progress,
                        std::uint32_t& playedMs, RenderSlot* slot = nullptr,
                        const std::function<void()>& closing = {}) {
  std::string error;
  auto machine = MachineFor(c, job.file, error);
  if (!machine) {
    FileMessage(job.file, error);
    return RenderModuleFailed;
  }
  // The machine's thread does it all: the helpers (the audio's filters, the WAV's blocks on threads of
  // their own) cost a fifth to a third more CPU time for a sixth less wall time, unless ZUB_AUDIO_WORKER=1
  // asks for them. A job of a batch writes its blocks itself, and takes the filters' worker once its
  // parent sees a core free.
  const bool helpers = !slot && zub::AudioMixer::WorkerForced().value_or(false);
  zub::WavWriter wav;
  if (!wav.Open(job.target, static_cast<int>(zub::kAudioRateHz), error, helpers)) {
    Message(error);
    return RenderOutputFailed;
  }
  RenderHost host(*machine, progress, wav, slot);
  machine->SetHost(&host);
  BindMachine(machine.get());
  // Nobody listens while it renders: no meters are kept;
  // the song's length is worked out only for a progress line that has no time to count to.
  ZubPlaySettings.meters = 0;
  ZubPlaySettings.screen = 0;
  ZubPlaySettings.songClock = progress && ZubPlaySettings.playMs == 0;
  if (slot)
    host.TakeWorker();
  else if (helpers)
    machine->Audio().StartWorker(true);
  const zub::RunResult result = machine->Run(ZubPlayMain);
  machine->Audio().RenderUntil(machine->Now());
  machine->Audio().Finish();
  host.Drain();
  machine->SetHost(nullptr);
  if (closing) closing();
  if (result.exitCode == kExitBreak) return RenderBroken;
  if (const std::string why = RunFailure(result); !why.empty()) {
    FileMessage(job.file, why);
    return RenderModuleFailed;
  }
  if (!wav.Commit(error)) {
    Message(error);
    return RenderOutputFailed;
  }
  playedMs = static_cast<std::uint32_t>(ZubPlayResult.playedMs);
  return RenderDone;
}

void TellRendered(const RenderJob& job, std::uint32_t playedMs) {
  std::printf("%s -> %s  %s\n", job.file.c_str(), job.target.c_str(), zub::ClockText(playedMs).c_str());
  std::fflush(stdout);
}

// The progress line, redrawn in place one column short of the terminal's width (a line that fills it
// would wrap on some terminals and redraw below).
void ShowProgress(const std::string& head, const std::string& tail) {
  const std::size_t columns = zub::TerminalColumns();
  std::printf("\r%s\x1b[K", zub::FitLine(head, tail, columns > 1 ? columns - 1 : 1).c_str());
  std::fflush(stdout);
}

unsigned Percent(std::uint64_t done, std::uint64_t total) {
  return total ? static_cast<unsigned>(std::min<std::uint64_t>(100, done * 100 / total)) : 0;
}

// The progress line is drawn at most this often (a module renders hundreds of times faster than it
// plays: more would only keep the terminal busy), and again after each module's line.
constexpr auto kRedraw = std::chrono::milliseconds(100);

// The jobs one after another in this process; fills the outcomes.
void RenderInTurn(const Command& c, const std::vector<RenderJob>& jobs, bool progress,
                  std::vector<RenderOutcome>& outcomes) {
  for (const RenderJob& job : jobs) {
    auto drawn = std::chrono::steady_clock::time_point{};
    const RenderHost::Progress show = [&](std::uint32_t done, std::uint32_t total) {
      const auto now = std::chrono::steady_clock::now();
      if (drawn != std::chrono::steady_clock::time_point{} && now - drawn < kRedraw) return;
      drawn = now;
      ShowProgress("rendering " + job.file, "  " + zub::ClockText(done) + "/" + zub::ClockText(total) + "  " +
                                                std::to_string(Percent(done, total)) + "%");
    };
    std::uint32_t playedMs = 0;
    const RenderOutcome outcome = RenderOne(c, job, progress ? show : RenderHost::Progress{}, playedMs);
    if (progress) std::printf("\r\x1b[K");
    outcomes.push_back(outcome);
    if (outcome == RenderBroken) return;
    if (outcome == RenderDone) TellRendered(job, playedMs);
  }
}

// The work of rendering a module, in virtual milliseconds, known before it plays: --seconds, or else
// the song clock's pass (each sub-song's, with its loops) as --info works it out. For starting the
// longest first, so that the last jobs of a batch are short ones; 0 for a file that does not play.
double RenderWork(const Command& c, const RenderJob& job) {
  const ZubPlaySettingsType& s = c.settings;
  const bool all = s.subsong == kZubPlayAllSubsongs;
  if (s.playMs && !all) return s.playMs;
  // A pipe is read once, by the job itself.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(job.file, ec)) return 0;
  std::string error;
  auto machine = MachineFor(c, job.file, error);
  if (!machine) return 0;
  ZubPlaySettings.infoOnly = 1;
  BindMachine(machine.get());
  const zub::RunResult result = machine->Run(ZubPlayMain);
  BindMachine(nullptr);
  if (!RunFailure(result).empty()) return 0;
  const auto pass = [&](const ZubPlaySubsong& sub) {
    if (s.playMs) return static_cast<double>(s.playMs);
    if (s.repeat == kZubPlayRepeatForever) return std::numeric_limits<double>::infinity();
    return static_cast<double>(sub.passMs) * (s.repeat + 1);
  };
  double work = 0;
  for (std::uint16_t k = 0; k < ZubPlayInfo.subsongCount; ++k)
    if (all || k + 1 == std::max<std::uint16_t>(s.subsong, 1)) work += pass(ZubPlayInfo.subsongs[k]);
  return work;
}

// A job in a process of its own: its outcome comes through the pipe, its progress through its slot.
struct RenderChild {
  pid_t pid = -1;
  int pipe = -1;
  std::size_t job = 0;
  RenderSlot* slot = nullptr;
  std::string pending;                            // a line read in part
  bool told = false;                              // its outcome line came
  std::chrono::steady_clock::time_point asked{};  // when it was last told of a free core
  bool closing = false;  // it has rendered and closes its file: its core is free for the next job
};

// Runs in the child: the job, a line on `out` once only the file's closing is left (its flush, the rename,
// the process's end: the parent starts the next job meanwhile), then its outcome as a line, then the
// process ends.
[[noreturn]] void RenderChildMain(const Command& c, const RenderJob& job, int out, bool progress, RenderSlot* slot) {
  const auto say = [out](const std::string& line) {
    for (std::size_t at = 0; at < line.size();) {
      const ssize_t n = write(out, line.data() + at, line.size() - at);
      if (n <= 0 && errno != EINTR) return;
      if (n > 0) at += static_cast<std::size_t>(n);
    }
  };
  // The progress line's figures go through the slot: the song is timed only where the line is drawn.
  const RenderHost::Progress shown = [](std::uint32_t, std::uint32_t) {};
  std::uint32_t playedMs = 0;
  const RenderOutcome outcome =
      RenderOne(c, job, progress ? shown : RenderHost::Progress{}, playedMs, slot, [&] { say("C\n"); });
  say("R " + std::to_string(outcome) + " " + std::to_string(playedMs) + "\n");
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

// What a child has written: that it closes its file, its outcome with the line for its module. False
// once the child has closed its end (it has ended).
bool ReadChild(RenderChild& child, const std::vector<RenderJob>& jobs, bool progress,
               std::vector<RenderOutcome>& outcomes) {
  char buffer[512];
  const ssize_t n = read(child.pipe, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  child.pending.append(buffer, static_cast<std::size_t>(n));
  for (std::size_t end; (end = child.pending.find('\n')) != std::string::npos;) {
    const std::string line = child.pending.substr(0, end);
    child.pending.erase(0, end + 1);
    if (line == "C") child.closing = true;
    unsigned long a = 0, b = 0;
    if (line.size() < 2 || line[0] != 'R' || std::sscanf(line.c_str() + 2, "%lu %lu", &a, &b) != 2) continue;
    child.told = true;
    outcomes[child.job] = static_cast<RenderOutcome>(a);
    if (outcomes[child.job] == RenderDone) {
      if (progress) std::printf("\r\x1b[K");
      TellRendered(jobs[child.job], static_cast<std::uint32_t>(b));
    }
  }
  return true;
}

// The slots of the jobs at once, in memory the children share with this process.
class RenderSlots {
 public:
  explicit RenderSlots(std::size_t count) : count_(count) {
    void* p = mmap(nullptr, count * sizeof(RenderSlot), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    slots_ = static_cast<RenderSlot*>(p);
    for (std::size_t k = 0; k < count; ++k) new (&slots_[k]) RenderSlot;
    for (std::size_t k = count; k-- > 0;) free_.push_back(&slots_[k]);
  }
  ~RenderSlots() {
    if (slots_) munmap(slots_, count_ * sizeof(RenderSlot));
  }
  RenderSlots(const RenderSlots&) = delete;
  RenderSlots& operator=(const RenderSlots&) = delete;
  // A slot as new, or none where the memory could not be had (the jobs then go without a worker, and
  // the progress line without figures).
  RenderSlot* Take() {
    if (free_.empty()) return nullptr;
    RenderSlot* slot = free_.back();
    free_.pop_back();
    for (auto* field : {&slot->doneMs, &slot->totalMs, &slot->playedMs, &slot->asks, &slot->answered, &slot->worker})
      field->store(0, std::memory_order_relaxed);
    return slot;
  }
  void Give(RenderSlot* slot) {
    if (slot) free_.push_back(slot);
  }

 private:
  std::size_t count_;
  RenderSlot* slots_ = nullptr;
  std::vector<RenderSlot*> free_;
};

// Each job's work (RenderWork), found out by a process of its own while the first jobs render: the song
// clocks run on a core of their own, and the memory this process forks the jobs from stays as it was (a
// machine built here would leave its pages for every job to copy). In memory the two share, one job's
// figure at a time.
class RenderEstimates {
 public:
  RenderEstimates(const Command& c, const std::vector<RenderJob>& jobs, bool needed) : count_(jobs.size()) {
    void* p = mmap(nullptr, count_ * sizeof(Figure), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    ms_ = static_cast<Figure*>(p);
    for (std::size_t j = 0; j < count_; ++j) new (&ms_[j]) Figure(kUnknown);
    if (!needed) return;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = fork();
    if (pid_ != 0) return;
    setpgid(0, 0);  // out of the terminal's group: Ctrl+C is the parent's to pass on
    for (std::size_t j = 0; j < count_; ++j) {
      if (ms_[j].load(std::memory_order_relaxed) != kUnknown) continue;  // started before it was known
      const double work = RenderWork(c, jobs[j]);
      std::uint32_t unknown = kUnknown;
      ms_[j].compare_exchange_strong(unknown, static_cast<std::uint32_t>(std::min<double>(work, kLongest)));
    }
    _exit(0);
  }
  ~RenderEstimates() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (ms_) munmap(ms_, count_ * sizeof(Figure));
  }
  RenderEstimates(const RenderEstimates&) = delete;
  RenderEstimates& operator=(const RenderEstimates&) = delete;
  // Job j's work in virtual milliseconds, or -1 while it is not known.
  double Work(std::size_t j) const {
    const std::uint32_t ms = ms_ ? ms_[j].load(std::memory_order_acquire) : kUnknown;
    return ms >= kTaken ? -1 : ms;
  }
  // Job j starts now: its work is no longer worth finding out.
  void Taken(std::size_t j) {
    std::uint32_t unknown = kUnknown;
    if (ms_) ms_[j].compare_exchange_strong(unknown, kTaken);
  }

 private:
  using Figure = std::atomic<std::uint32_t>;
  static constexpr std::uint32_t kUnknown = ~std::uint32_t{0}, kTaken = kUnknown - 1, kLongest = kUnknown - 2;
  std::size_t count_;
  Figure* ms_ = nullptr;
  pid_t pid_ = -1;
};

// How long a child told of a free core and not taking it (the mixer found none idle: another program's
// threads) waits before it is told again.
constexpr auto kAskAgain = std::chrono::milliseconds(20);

// Where cores are free (fewer jobs than the cores `cores`, or the batch's last jobs), the children with
// the most work left are told of them, one core each, for their audio worker.
// Returns whether some were told just now or lately, to be told again soon if they turn it down.
bool OfferCores(std::vector<RenderChild>& running, const RenderEstimates& work, unsigned cores) {
  const auto now = std::chrono::steady_clock::now();
  std::size_t busy = 0;
  bool again = false;
  std::vector<std::pair<double, RenderChild*>> offer;
  for (RenderChild& child : running) {
    if (child.closing) continue;
    ++busy;
    RenderSlot* s = child.slot;
    if (!s) continue;
    if (s->worker.load(std::memory_order_acquire) ||
        s->answered.load(std::memory_order_acquire) != s->asks.load(std::memory_order_relaxed)) {
      ++busy;  // its worker's core, or one it has been told of and not yet looked at
    } else if (child.asked == std::chrono::steady_clock::time_point{} || now - child.asked >= kAskAgain) {
      offer.push_back({work.Work(child.job) - s->playedMs.load(std::memory_order_relaxed), &child});
    } else {
      again = true;
    }
  }
  if (busy >= cores || offer.empty()) return again;
  const std::size_t count = std::min<std::size_t>(cores - busy, offer.size());
  std::partial_sort(offer.begin(), offer.begin() + static_cast<std::ptrdiff_t>(count), offer.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t k = 0; k < count; ++k) {
    offer[k].second->slot->asks.fetch_add(1, std::memory_order_release);
    offer[k].second->asked = now;
  }
  return again || count > 0;
}

// Up to `jobCount` jobs at once on `cores` cores, each in a child process (the player is one machine's
// program: one to a process), the longest first; one progress line for the batch, and a line for each
// module as it is done.
void RenderAtOnce(const Command& c, const std::vector<RenderJob>& jobs, unsigned jobCount, unsigned cores,
                  bool progress, std::vector<RenderOutcome>& outcomes) {
  outcomes.assign(jobs.size(), RenderBroken);
  // Each job's work, where the order matters (more jobs than at once, and --seconds does not make them
  // all alike).
  const bool timed = c.settings.playMs && c.settings.subsong != kZubPlayAllSubsongs;
  RenderEstimates work(c, jobs, !timed && jobs.size() > jobCount);
  std::vector<std::size_t> waiting(jobs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) waiting[j] = j;
  // The next job: the most work of those known, the first in the list where none is.
  const auto take = [&] {
    auto best = waiting.begin();
    double most = -1;
    for (auto it = waiting.begin(); it != waiting.end(); ++it)
      if (const double w = work.Work(*it); w > most) best = it, most = w;
    const std::size_t j = *best;
    waiting.erase(best);
    work.Taken(j);
    return j;
  };
  // The jobs rendering, and those closing their files besides.
  RenderSlots slots(2 * jobCount);
  std::vector<RenderChild> running;
  const auto rendering = [&] {
    return static_cast<std::size_t>(
        std::count_if(running.begin(), running.end(), [](const RenderChild& child) { return !child.closing; }));
  };
  std::size_t finished = 0;
  bool broken = false;
  const auto start = [&](std::size_t j) {
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0) return false;
    RenderSlot* slot = slots.Take();
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      slots.Give(slot);
      return false;
    }
    if (pid == 0) {
      // A group of its own: Ctrl+C reaches the parent alone, which passes it on once.
      setpgid(0, 0);
      close(fds[0]);
      for (const RenderChild& other : running) close(other.pipe);
      RenderChildMain(c, jobs[j], fds[1], progress, slot);
    }
    close(fds[1]);
    running.push_back({pid, fds[0], j, slot, {}, false, {}});
    return true;
  };
  auto drawn = std::chrono::steady_clock::time_point{};
  bool redraw = true;
  while (!waiting.empty() || !running.empty()) {
    if (zub::BreakSignals::Raised() && !broken) {
      broken = true;
      for (const RenderChild& child : running) kill(child.pid, SIGINT);
    }
    while (!broken && !waiting.empty() && rendering() < jobCount && running.size() < 2 * jobCount) {
      const std::size_t j = take();
      if (!start(j)) {
        // No process to spare: this one here, as -j 1 would.
        std::uint32_t playedMs = 0;
        outcomes[j] = RenderOne(c, jobs[j], {}, playedMs);
        if (outcomes[j] == RenderDone) TellRendered(jobs[j], playedMs);
        ++finished;
        redraw = true;
      }
    }
    if (broken && running.empty()) break;
    const bool askAgain = !broken && OfferCores(running, work, cores);
    std::vector<pollfd> fds;
    for (const RenderChild& child : running) fds.push_back({child.pipe, POLLIN, 0});
    if (poll(fds.data(), fds.size(), askAgain ? static_cast<int>(kAskAgain.count()) : 100) < 0 && errno != EINTR) break;
    for (std::size_t k = running.size(); k-- > 0;) {
      RenderChild& child = running[k];
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const bool told = child.told;
      if (ReadChild(child, jobs, progress, outcomes)) {
        redraw = redraw || child.told != told;
        continue;
      }
      // The child has ended. Without its outcome line it died: broken off by the signal it was sent, or
      // else a fault in the module's process, told as the module's failure.
      close(child.pipe);
      int status = 0;
      while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!child.told && !broken) {
        FileMessage(jobs[child.job].file, WIFSIGNALED(status)
                                              ? "its rendering ended by signal " + std::to_string(WTERMSIG(status))
                                              : "its rendering ended without a result");
        outcomes[child.job] = RenderModuleFailed;
        redraw = true;
      }
      ++finished;
      slots.Give(child.slot);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
    }
    const auto now = std::chrono::steady_clock::now();
    if (progress && !running.empty() && (redraw || now - drawn >= kRedraw)) {
      std::uint64_t done = 0, total = 0;
      for (const RenderChild& child : running) {
        if (!child.slot) continue;
        done += child.slot->doneMs.load(std::memory_order_relaxed);
        total += child.slot->totalMs.load(std::memory_order_relaxed);
      }
      ShowProgress("rendering " + std::to_string(finished) + "/" + std::to_string(jobs.size()) + " done, " +
                       std::to_string(rendering()) + " at once: " + jobs[running.front().job].file,
                   "  " + std::to_string(Percent(done, total)) + "%");
      drawn = now;
      redraw = false;
    }
  }
  if (progress) std::printf("\r\x1b[K");
}

// The cores this process may run on.
unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

int Render(const Command& c) {
  zub::BreakSignals signals;
  const bool progress = zub::RedrawsLines(STDOUT_FILENO);
  std::vector<std::string> refused;
  const std::vector<RenderJob> jobs = RenderJobs(c, refused);
  for (const std::string& why : refused) Message(why);
  if (!c.outDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(c.outDir, ec);
    if (ec) {
      Message("cannot make " + c.outDir + ": " + ec.message());
      return zub::kExitStatusOutputFailed;
    }
  }
  const unsigned jobCount = c.jobs ? c.jobs : UsableCores();
  std::vector<RenderOutcome> outcomes;
  if (jobCount <= 1 || jobs.size() <= 1)
    RenderInTurn(c, jobs, progress, outcomes);
  else
    RenderAtOnce(c, jobs, std::min<unsigned>(jobCount, static_cast<unsigned>(jobs.size())), UsableCores(), progress,
                 outcomes);
  const auto any = [&](RenderOutcome o) { return std::find(outcomes.begin(), outcomes.end(), o) != outcomes.end(); };
  if (any(RenderBroken) || zub::BreakSignals::Raised()) return kExitBreak;
  if (any(RenderOutputFailed)) return zub::kExitStatusOutputFailed;
  return any(RenderModuleFailed) || !refused.empty() || c.listProblems ? 1 : 0;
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
