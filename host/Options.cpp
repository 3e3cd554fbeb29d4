/*
 * Turns the command line into an Options value and does the file work that goes with it.
 * ParseOptions walks the arguments once, handing values to small parsers that check text and range
 * before anything is stored. A parser that fails returns false, and the message for the user ends
 * up in the error string, which must be empty at the start. When the arguments are used up,
 * DistinctOutputs compares the output names, so the order of options does not matter to that
 * check. The reading and link functions use POSIX calls directly.
 */
#include "host/Options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace zub {

namespace {

// The word none clears the port, which is how a card is left out. On failure the port keeps its
// earlier value.
bool ParsePort(const std::string& text, std::optional<std::uint16_t>& port) {
  if (text == "none") {
    port.reset();
    return true;
  }
  try {
    std::size_t used = 0;
    // Base 0 lets the prefix choose: 0x220 and 544 are the same port, and a leading 0 means octal.
    // The check on used refuses trailing text such as 220h, which stoul alone would accept as 220.
    const unsigned long v = std::stoul(text, &used, 0);
    if (used != text.size() || v > 0xFFFF) return false;
    port = static_cast<std::uint16_t>(v);
    return true;
  } catch (...) {
    return false;
  }
}

bool ParseNumber(const std::string& text, double& v) {
  try {
    std::size_t used = 0;
    v = std::stod(text, &used);
    // stod also reads inf and nan, so isfinite has to turn them away. The output may have been
    // changed even when the result is false.
    return used == text.size() && std::isfinite(v) && v >= 0;
  } catch (...) {
    return false;
  }
}

// A virtual time in seconds, small enough that its nanoseconds fit the clock with room to spare.
bool ParseSeconds(const std::string& text, double& v) { return ParseNumber(text, v) && v <= kMaxRunSeconds; }

// Digits only: "1.5" and "1e3" are not whole numbers here.
bool ParseWhole(const std::string& text, long long least, long long most, long long& v) {
  // Eighteen digits always fit a long long, so stoll cannot throw here. Signs and spaces are
  // refused too, and leading zeros count towards the length.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  v = std::stoll(text);
  return v >= least && v <= most;
}

// The name comma is needed because ParseKeys splits its script at commas. Other names must be a
// single byte, so an empty name or a character of several UTF-8 bytes is refused.
bool KeyByName(const std::string& name, std::uint8_t& key) {
  if (name == "space")
    key = ' ';
  else if (name == "enter")
    key = 13;
  else if (name == "esc")
    key = 27;
  else if (name == "comma")
    key = ',';
  else if (name.size() == 1)
    key = static_cast<std::uint8_t>(name[0]);
  else
    return false;
  return true;
}

}  // namespace

// The script a,@1.5:enter,space gives an untimed a, Enter at 1.5 virtual seconds and an untimed
// space. Keys are appended to the list, so a repeated --keys adds to the earlier ones, and those
// before a bad item stay in it. An empty script is valid and adds nothing.
bool ParseKeys(const std::string& script, std::vector<ScriptedKey>& keys, std::string& error) {
  std::stringstream in(script);
  std::string item;
  while (std::getline(in, item, ',')) {
    ScriptedKey k;
    std::string name = item;
    if (!item.empty() && item[0] == '@') {
      // The first colon ends the time, so @2:: types a colon at 2 seconds. A leading @ always
      // starts a time; to type the character itself, write @0:@.
      const std::size_t colon = item.find(':');
      double seconds = 0;
      if (colon == std::string::npos || !ParseSeconds(item.substr(1, colon - 1), seconds)) {
        error = "bad key time in '" + item + "' (expected @SECONDS:KEY, at most " + kMaxRunSecondsText + " seconds)";
        return false;
      }
      k.at = static_cast<Time>(std::llround(seconds * kNsPerSecond));
      name = item.substr(colon + 1);
    }
    if (!KeyByName(name, k.key)) {
      error = "unknown key '" + name + "' (a character, or space, enter, esc, comma)";
      return false;
    }
    keys.push_back(k);
  }
  return true;
}

// Later options overwrite earlier ones, except keys, extras and positional arguments, which
// accumulate. On false, options read before the bad one have already been stored. The extras
// pointer may be null, and then the names in extraWithValue are unknown options.
bool ParseOptions(int argc, char** argv, Options& o, std::string& error, const std::vector<std::string>& extraWithValue,
                  std::vector<std::pair<std::string, std::string>>* extras, const std::vector<std::string>& refused) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i past the value, so the loop does not read it as an option. The value is taken as it
    // stands, even if it begins with a dash.
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) {
        error = "option " + a + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    // An empty name is no file: it would fall back to a default or be ignored.
    auto name = [&](std::string& v) {
      if (!value(v)) return false;
      if (v.empty()) error = "option " + a + " needs a file name, not an empty one";
      // Relies on the error being empty when ParseOptions is entered; an old message would make a
      // good name fail.
      return error.empty();
    };
    std::string v;
    double number = 0;
    long long whole = 0;
    // Comes before the known options, so a front end can withdraw one of them by listing it in
    // refused.
    if (std::find(refused.begin(), refused.end(), a) != refused.end()) {
      error = "unknown option " + a + " (see --help)";
      return false;
    }
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--sb" || a == "--gus" || a == "--dac") {
      if (!value(v)) return false;
      auto& port = a == "--sb" ? o.machine.sbPort : a == "--gus" ? o.machine.gusPort : o.machine.dacPort;
      if (!ParsePort(v, port)) {
        error = "bad port '" + v + "' for " + a + " (e.g. 0x220, or none)";
        return false;
      }
    } else if (a == "--gus-dram") {
      // The range check alone would let 600 through; the remainder leaves just 256, 512, 768 and
      // 1024.
      if (!value(v) || !ParseWhole(v, 256, 1024, whole) || whole % 256 != 0) {
        error = "bad --gus-dram '" + v + "' (256, 512, 768 or 1024)";
        return false;
      }
      o.machine.gusDramKb = static_cast<std::uint32_t>(whole);
    } else if (a == "--memory") {
      if (!value(v) || !ParseWhole(v, 0, 640, whole)) {
        error = "bad --memory '" + v + "' (a whole number of kilobytes, at most 640)";
        return false;
      }
      o.machine.freeMemoryKb = static_cast<std::uint32_t>(whole);
    } else if (a == "--no-fpu") {
      o.machine.fpu = false;
    } else if (a == "--check") {
      o.machine.digest = true;
    } else if (a == "--stepwise") {
      o.machine.stepwise = true;
    } else if (a == "--program") {
      if (!name(o.programPath)) return false;
    } else if (a == "--keys") {
      if (!value(v) || !ParseKeys(v, o.keys, error)) return false;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--until") {
      if (!value(v) || !ParseSeconds(v, number)) {
        error = "bad --until '" + v + "' (seconds, at most " + kMaxRunSecondsText + ")";
        return false;
      }
      o.untilSeconds = number;
    } else if (a == "--frames") {
      if (!name(o.framesDir)) return false;
    } else if (a == "--frame-step") {
      if (!value(v) || !ParseWhole(v, 1, 1000000, whole)) {
        error = "bad --frame-step '" + v + "' (a whole number from 1 to 1000000)";
        return false;
      }
      o.frameStep = static_cast<int>(whole);
    } else if (a == "--text") {
      if (!name(o.textFile)) return false;
    } else if (a == "--wav") {
      if (!name(o.wavFile)) return false;
    } else if (a == "--summary") {
      if (!name(o.summaryFile)) return false;
    } else if (a == "--video" || a == "--video-size" || a == "--video-fps" || a == "--video-hold" ||
               a == "--video-quality" || a == "--video-bitrate" || a == "--video-srt") {
      if (!value(v) || !ParseVideoOption(a, v, o.video, error)) return false;
    } else if (a == "--scale") {
      if (!value(v) || !ParseWhole(v, 1, 16, whole)) {
        error = "bad --scale '" + v + "' (a whole number from 1 to 16)";
        return false;
      }
      o.scale = static_cast<int>(whole);
    } else if (a == "--fullscreen") {
      // Reached only after the built-in names, so an extra with the same name as one of those
      // would not get its value here.
      o.fullscreen = true;
    } else if (std::find(extraWithValue.begin(), extraWithValue.end(), a) != extraWithValue.end() && extras) {
      if (!value(v)) return false;
      extras->emplace_back(a, v);
    } else if (!a.empty() && a[0] == '-') {
      error = "unknown option " + a + " (see --help)";
      return false;
    } else {
      o.positional.push_back(a);
    }
  }
  return DistinctOutputs({{"--frames", o.framesDir},
                          {"--wav", o.wavFile},
                          {"--text", o.textFile},
                          {"--summary", o.summaryFile},
                          {"--video", o.video.file}},
                         error);
}

// Each path is resolved and compared with those before it, so two spellings of one file are
// caught: out/a.wav and out/../out/a.wav clash when out exists. Empty names stand for outputs not
// asked for and are skipped.
bool DistinctOutputs(const std::vector<std::pair<std::string, std::string>>& outputs, std::string& error) {
  struct Named {
    // Points into the caller's list, which outlives this call.
    const std::string* option;
    std::string path;
  };
  std::vector<Named> named;
  for (const auto& [option, file] : outputs) {
    if (file.empty()) continue;
    std::error_code ec;
    // A device such as /dev/null takes any number of writers; anything else is one output's.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) continue;
    // weakly_canonical accepts a file that does not exist yet. FollowLinks goes first because a
    // link to a missing target would otherwise be compared under the link's own name.
    std::string path = std::filesystem::weakly_canonical(FollowLinks(file), ec).string();
    // If the path cannot be resolved, the name as typed is compared instead.
    if (ec) path = file;
    for (const Named& n : named) {
      if (n.path != path) continue;
      error = *n.option + " and " + option + " name one file, " + file + ": the one would replace the other";
      return false;
    }
    named.push_back({&option, std::move(path)});
  }
  return true;
}

std::string MachineHelp(bool withProgram) {
  // The first literal becomes a std::string so that + can join the pieces. withProgram changes the
  // text only; whether --program is accepted depends on the refused list given to ParseOptions.
  return std::string("machine options:\n") +
         "  --sb PORT        Sound Blaster base port, e.g. 0x220 (default), or none\n"
         "  --gus PORT       Ultrasound base port, e.g. 0x240 (default), or none\n"
         "  --gus-dram KB    Ultrasound DRAM: 256, 512, 768 or 1024 (default)\n"
         "  --dac PORT       port DAC, e.g. 0x378 (default), or none\n"
         "  --memory KB      free conventional memory at program start (default 580)\n"
         "  --no-fpu         a machine without a numeric coprocessor\n"
         "  --check          fold every port write, interrupt entry and read with its time into a\n"
         "                   digest (in the --summary); equal digests, equal runs\n"
         "  --stepwise       every read, write and interrupt one by one, no shortcuts (slow; the\n"
         "                   same digest and output as without)\n" +
         (withProgram ? "  --program FILE   serve FILE as ZUB.EXE instead of the program's own file\n" : "") +
         "  --keys SCRIPT    keys to type, comma-separated: a character or a name (space, enter, esc,\n"
         "                   comma), each optionally preceded by @SECONDS: to type it at that virtual\n"
         "                   time; keys without a time are in the keyboard buffer from the start\n";
}

std::string HeadlessHelp() {
  return "headless:\n"
         "  --headless       run without window or sound device, as fast as the host allows\n"
         "  --until SECONDS  stop at this virtual time if the program has not ended (exit status 124);\n"
         "                   at most 86400\n"
         "  --frames DIR     write frames as PNG, frame-NNNNNN.png numbered by retrace from 0\n"
         "  --frame-step N   write every Nth frame only\n"
         "  --text FILE      write the final text screen: 25 lines, trailing spaces trimmed\n"
         "  --wav FILE       write the audio: 48000 Hz, 16-bit, stereo (RF64 past 4 GiB, about 6 hours)\n"
         "  --summary FILE   write a JSON summary of the run\n"
         "  Each file appears under its name once it is complete. SIGINT, SIGTERM or SIGHUP end the\n"
         "  program through its exit chain (the music stops) with exit status 130, and what it made so\n"
         "  far is written; a second signal ends the process at once. An output that cannot be written\n"
         "  ends the run with exit status 74 and none of its files left; an input that cannot be read,\n"
         "  exit status 1; a bad command line, 2. More in docs/headless.md.\n";
}

// Handles one option and its value. The final branch takes whatever name is left, so callers must
// pass only the names ParseOptions lists; there it means --video-hold.
bool ParseVideoOption(const std::string& name, const std::string& value, VideoOptions& video, std::string& error) {
  // Without a separator, first is the whole value and second is empty. A size then fails, as an
  // empty height is not a number, while a frame rate keeps the denominator 1.
  const std::size_t cut = value.find(name == "--video-size" ? 'x' : '/');
  const std::string first = value.substr(0, cut), second = cut == std::string::npos ? "" : value.substr(cut + 1);
  long long a = 0, b = 1;
  double seconds = 0;
  if (name == "--video") {
    if (value.empty()) {
      error = "--video needs a file name";
      return false;
    }
    // The extension picks the container and codecs.
    std::string extension = std::filesystem::path(value).extension().string();
    // Makes .MP4 pass as .mp4; the stored name keeps its own spelling. The lambda takes an
    // unsigned char because tolower is undefined for negative values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (extension != ".mp4" && extension != ".mkv" && extension != ".webm") {
      error = "unknown video type '" + value + "' (.mp4, .mkv or .webm)";
      return false;
    }
    video.file = value;
  } else if (name == "--video-size") {
    // Even sides, as 4:2:0 chroma covers two by two pixels.
    if (!ParseWhole(first, 16, 8192, a) || !ParseWhole(second, 16, 8192, b) || a % 2 || b % 2) {
      error = "bad --video-size '" + value + "' (WIDTHxHEIGHT, even numbers from 16 to 8192)";
      return false;
    }
    video.width = static_cast<int>(a);
    video.height = static_cast<int>(b);
  } else if (name == "--video-fps") {
    // The rate limit is tested by multiplying, which avoids a rounded division: 30000/1001 passes
    // as 30000 is below 1001000, and 2000/1 fails while 2000/2 passes.
    if (!ParseWhole(first, 1, 1'000'000, a) || (cut != std::string::npos && !ParseWhole(second, 1, 1'000'000, b)) ||
        a > 1000 * b) {
      error =
          "bad --video-fps '" + value + "' (frames per second up to 1000: a whole number, or N/M such as 30000/1001)";
      return false;
    }
    video.fpsNum = a;
    video.fpsDen = b;
  } else if (name == "--video-quality") {
    if (!ParseWhole(value, 0, 63, a)) {
      error =
          "bad --video-quality '" + value + "' (a rate factor: 0 to 51 for .mp4, 0 to 63 for .webm; lower is better)";
      return false;
    }
    video.quality = static_cast<int>(a);
    // Quality and bit rate exclude each other, so setting one resets the other and the last option
    // given wins.
    video.bitRate = 0;
  } else if (name == "--video-bitrate") {
    // 8000000, 8000k or 8M.
    std::string digits = value;
    long long unit = 1;
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K'))
      unit = 1000, digits.pop_back();
    else if (!digits.empty() && (digits.back() == 'm' || digits.back() == 'M'))
      unit = 1'000'000, digits.pop_back();
    // The digits are limited first, so the product stays at or below 10 to the 15th and cannot
    // overflow. 8M becomes 8000000 and 100k is the least accepted; a bare M leaves no digits and
    // fails.
    if (!ParseWhole(digits, 1, 1'000'000'000, a) || a * unit < 100'000 || a * unit > 1'000'000'000) {
      error = "bad --video-bitrate '" + value + "' (bits a second from 100k to 1000M, such as 12M or 8000k)";
      return false;
    }
    video.bitRate = a * unit;
    video.quality = -1;
  } else if (name == "--video-srt") {
    if (value.empty()) {
      error = "--video-srt needs a file name";
      return false;
    }
    video.subtitlesFile = value;
  } else {
    if (!ParseNumber(value, seconds) || seconds > 3600) {
      error = "bad --video-hold '" + value + "' (seconds, 0 to 3600)";
      return false;
    }
    video.holdSeconds = seconds;
  }
  return true;
}

// An empty file gives an empty vector with no error, so callers must test the error and not the
// size. The error is left alone on success.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path, std::string& error, const ReadLimit& limit) {
  auto fail = [&](const std::string& why) {
    error = "cannot read " + path + ": " + why;
    return std::vector<std::uint8_t>{};
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  // Closes the descriptor on every return below, the failures included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  // Opening a directory for reading succeeds, so it is refused here with the system's own wording.
  if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
  const std::uint64_t kMaxBytes = limit.bytes;
  // A regular file's size can be named exactly; for a pipe or device it is only known that the
  // limit was passed.
  const auto tooLarge = [&](std::uint64_t bytes) {
    return fail((S_ISREG(st.st_mode) ? std::to_string(bytes) : "more than " + std::to_string(kMaxBytes)) +
                " bytes, more than " + limit.what + " (" + std::to_string(kMaxBytes) +
                (limit.why ? std::string(": ") + limit.why : "") + ")");
  };
  // Refuses a large file by its recorded size, before memory is reserved for it.
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxBytes)
    return tooLarge(static_cast<std::uint64_t>(st.st_size));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0);
  std::uint8_t block[1 << 16];
  for (;;) {
    // A device or a pipe is read only one block past the limit.
    const ssize_t n = ::read(
        fd, block, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, kMaxBytes - bytes.size() + 1)));
    // A signal may interrupt the read before it delivers anything; the same read is then tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    // Each read may ask for one byte beyond the limit. With a limit of 10 and 10 bytes held, it
    // asks for 1: none means the input fits, one means it is too large. This also catches a file
    // that grew after fstat.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxBytes)
      return tooLarge(bytes.size() + static_cast<std::size_t>(n));
    bytes.insert(bytes.end(), block, block + n);
  }
  return bytes;
}

// Follows links in the last component until it reaches something that is not a link or does not
// exist, and returns that name. If a link cannot be read in full, the original path comes back.
std::string FollowLinks(const std::string& path) {
  std::string at = path;
  // The bound ends a cycle such as two links pointing at each other.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    // One byte more than the recorded length is allowed, so a completely filled buffer shows that
    // the target may have been cut short. Some links report a length of 0, and for them 4096 is
    // assumed.
    std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= to.size()) return path;
    to.resize(static_cast<std::size_t>(n));
    if (to[0] == '/') {
      at = to;
    } else {
      // A relative target counts from the link's own directory: out/current pointing to run1
      // becomes out/run1. Without a slash in the path, the target is used as it is.
      const std::size_t slash = at.rfind('/');
      at = slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
    }
  }
  return path;
}

std::string SelfExecutablePath() {
  char buffer[4096];
  // readlink writes no terminating null, so the string is built from the returned length. On
  // failure the path is empty, and BuildMachine then gets its error from ReadFileBytes.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace zub
