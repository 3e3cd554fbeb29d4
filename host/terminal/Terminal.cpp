#include "host/terminal/Terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/capture/OutputFile.h"
#include "host/live/LiveParts.h"
#include "host/live/LiveSound.h"
#include "host/terminal/TerminalScreen.h"

namespace zub {

namespace {

constexpr Time kLongestSleepNs = 20 * kNsPerMs;
constexpr Time kStatusEveryNs = 100 * kNsPerMs;
constexpr Time kScreenEveryNs = 50 * kNsPerMs;  // the screen: 20 updates a second at most
constexpr char kEsc = 27;

// --- the terminal's settings, put back from wherever the process leaves ---

termios savedSettings;
termios rawSettings;
volatile std::sig_atomic_t rawOn = 0;
// The player screen is on the terminal's alternate screen; after a suspend it is drawn whole again.
volatile std::sig_atomic_t alternateOn = 0;
volatile std::sig_atomic_t screenLost = 0;

void WriteAll(const char* text) {
  for (std::size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = write(STDOUT_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Async-signal-safe: tcsetattr and write are, and nothing here allocates.
void PutTerminalBack() {
  if (alternateOn) WriteAll(TerminalScreen::LeaveSequence());
  if (rawOn) tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
}

void OnFatalSignal(int signal) {
  RemovePendingOutputs();
  PutTerminalBack();
  rawOn = 0;
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Ctrl+Z: the shell gets its terminal as it gave it, the process stops, and after fg it is raw again.
void OnStop(int) {
  const int saved = errno;
  PutTerminalBack();
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(SIGTSTP);
  // Continued.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  if (rawOn) tcsetattr(STDIN_FILENO, TCSANOW, &rawSettings);
  if (alternateOn) {
    WriteAll(TerminalScreen::EnterSequence());
    screenLost = 1;
  }
  errno = saved;
}

// Ctrl+C, SIGTERM and SIGHUP are BreakSignals: the first ends the module (and the list) through the
// program's exit chain, a second ends the process at once, with the terminal put back.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

void Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void ExitHandler() {
  std::fflush(stdout);
  PutTerminalBack();
  rawOn = 0;
  alternateOn = 0;
}

// The start of `text` that fills `columns` columns, one per character (UTF-8, no wide characters).
std::string CutToColumns(const std::string& text, std::size_t columns) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == columns) return text.substr(0, i);
  }
  return text;
}

// Whether the terminal has the room of the text screen.
bool ScreenFits() {
  winsize size{};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= kTerminalScreenColumns &&
         size.ws_row >= kTerminalScreenRows;
}

}  // namespace

std::vector<TerminalKey> DecodeTerminalKeys(std::string_view bytes) {
  std::vector<TerminalKey> keys;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != kEsc) {
      keys.push_back({TerminalKeyKind::Character, bytes[i]});
      continue;
    }
    if (i + 1 >= bytes.size() || (bytes[i + 1] != '[' && bytes[i + 1] != 'O')) {
      keys.push_back({TerminalKeyKind::Escape, kEsc});
      continue;
    }
    // CSI or SS3: parameters and intermediates up to the final byte (0x40..0x7E).
    std::size_t end = i + 2;
    while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
    if (end >= bytes.size()) break;
    if (end == i + 2 || bytes[i + 1] == '[') {
      switch (bytes[end]) {
        case 'A': keys.push_back({TerminalKeyKind::Up, 0}); break;
        case 'B': keys.push_back({TerminalKeyKind::Down, 0}); break;
        case 'C': keys.push_back({TerminalKeyKind::Right, 0}); break;
        case 'D': keys.push_back({TerminalKeyKind::Left, 0}); break;
        default: break;
      }
    }
    i = end;
  }
  return keys;
}

RawTerminal::RawTerminal() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedSettings) != 0) return;
  rawSettings = savedSettings;
  rawSettings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
  rawSettings.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
  rawSettings.c_cc[VMIN] = 0;
  rawSettings.c_cc[VTIME] = 0;
  static bool exitHandler = false;
  if (!exitHandler) std::atexit(ExitHandler);
  exitHandler = true;
  for (int s : kFatalSignals) Install(s, OnFatalSignal);
  Install(SIGTSTP, OnStop);
  rawOn = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &rawSettings) != 0) {
    rawOn = 0;
    return;
  }
  active_ = true;
}

RawTerminal::~RawTerminal() {
  if (!active_) return;
  PutTerminalBack();
  rawOn = 0;
  for (int s : kFatalSignals) std::signal(s, SIG_DFL);
  std::signal(SIGTSTP, SIG_DFL);
}

std::vector<TerminalKey> RawTerminal::ReadKeys() {
  if (!active_) return {};
  std::string bytes;
  char buffer[64];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return DecodeTerminalKeys(bytes);
}

struct TerminalPlayer::Sound {
  std::unique_ptr<SoundDevice> device;
};

class TerminalPlayer::Host final : public HostLink {
 public:
  Host(TerminalPlayer& player, Machine& machine, const std::function<std::string(std::size_t)>& status)
      : player_(player), machine_(machine), status_(status), sound_(player.sound_->device.get()) {}

  void Pace(Time now) override {
    feed_.Take(machine_, player_.volume_);
    for (;;) {
      Keys();
      if (breakSent_) return;
      while (paused_ && !breakSent_) {
        ShowStatus(false);
        std::this_thread::sleep_for(std::chrono::nanoseconds(kLongestSleepNs));
        Keys();
      }
      ShowStatus(false);
      const Time wait = feed_.Wait(now);
      if (wait <= 0) return;
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(wait, kLongestSleepNs)));
    }
  }

  void Diagnostic(std::string_view line) override {
    LeaveScreen();
    ClearStatus();
    Message(line);
  }
  void OnFrame(const Frame& frame) override {
    if (!player_.screen_ || !frame.text) return;
    std::copy(frame.text, frame.text + cells_.size(), cells_.begin());
    haveCells_ = true;
  }
  bool KeysMayArrive() const override { return true; }
  void Idle(Time) override {
    Keys();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // After the run: the rest of the audio, and the status line as it ended.
  // The ring is not finished: the next module's audio follows in it.
  void Finish() {
    feed_.Take(machine_, player_.volume_);
    while (feed_.Wait(machine_.Now()) > 0 && !BreakSignals::Raised())
      std::this_thread::sleep_for(std::chrono::nanoseconds(kLongestSleepNs));
    ShowStatus(true);
    if (player_.showStatus_ && shown_) std::fputs("\n", stdout);
    std::fflush(stdout);
  }
  ~Host() override { LeaveScreen(); }

 private:
  void Keys() {
    for (const TerminalKey& k : player_.raw_.ReadKeys()) {
      switch (k.kind) {
        case TerminalKeyKind::Character:
          if (k.character == ' ') {
            SetPaused(!paused_);
          } else if (k.character == '+' || k.character == '=') {
            player_.volume_ = SteppedVolume(player_.volume_, 1);
          } else if (k.character == '-' || k.character == '_') {
            player_.volume_ = SteppedVolume(player_.volume_, -1);
          } else if (static_cast<unsigned char>(k.character) >= 0x20 &&
                     static_cast<unsigned char>(k.character) < 0x7F) {
            Type({static_cast<std::uint8_t>(k.character)});
          }
          break;
        case TerminalKeyKind::Escape: Type({27}); break;
        case TerminalKeyKind::Left: Type({0, 0x4B}); break;
        case TerminalKeyKind::Right: Type({0, 0x4D}); break;
        default: break;
      }
      lastShown_ = 0;  // show what the key did at once
    }
    if (BreakSignals::Raised() && !breakSent_) {
      breakSent_ = true;
      SetPaused(false);
      machine_.RequestBreak();
    }
  }

  // A key for the program ends a pause, so that what it asks for happens.
  void Type(std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) machine_.Keys().Type(b);
    SetPaused(false);
  }

  void SetPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    if (sound_) sound_->Pause(paused);
  }

  // The line is asked for also when it is not shown: the caller may print something else instead.
  void ShowStatus(bool force) {
    const Time host = HostNow();
    const Time every = alternateOn ? kScreenEveryNs : kStatusEveryNs;
    if (!force && lastShown_ != 0 && host - lastShown_ < every) return;
    lastShown_ = host;
    // The volume only when it is not the machine's own level.
    char tail[48] = "";
    if (player_.volume_ != 100) std::snprintf(tail, sizeof tail, "  vol %d%%", player_.volume_);
    if (paused_) std::strcat(tail, "  [paused]");
    const std::size_t columns = TerminalColumns() - 1;
    const std::size_t tailColumns = std::strlen(tail);
    const std::string text = status_(columns > tailColumns ? columns - tailColumns : 0);
    // The screen where the terminal has its room; the last picture of a module stays as its line.
    if (!force && player_.screen_ && player_.showStatus_ && haveCells_ && ScreenFits()) {
      ShowScreen(tail);
      return;
    }
    LeaveScreen();
    if (text.empty() || !player_.showStatus_) return;
    std::string out = "\r";
    ((out += CutToColumns(text + tail, columns)) += "\x1b[K");
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    shown_ = true;
  }

  // The text screen's cells in the terminal's, with the volume and the pause over the right end of the
  // line above the help (left blank by the program's screen).
  void ShowScreen(const char* tail) {
    std::string out;
    if (!alternateOn) {
      if (shown_) out += "\r\x1b[K";  // the status line of the terminal it was
      out += TerminalScreen::EnterSequence();
      player_.screen_->Invalidate();
      alternateOn = 1;
    }
    if (screenLost) {
      screenLost = 0;
      player_.screen_->Invalidate();
    }
    std::array<std::uint8_t, 2 * kTerminalScreenCells> cells = cells_;
    const std::size_t length = std::strlen(tail);
    constexpr int kTailRow = kTerminalScreenRows - 2;
    for (std::size_t i = 0; i < length && i < kTerminalScreenColumns; ++i) {
      const std::size_t cell = kTailRow * kTerminalScreenColumns + kTerminalScreenColumns - 1 - length + i;
      cells[2 * cell] = static_cast<std::uint8_t>(tail[i]);
      cells[2 * cell + 1] = 0x0E;
    }
    out += player_.screen_->Update(cells.data());
    if (out.empty()) return;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    shown_ = false;
  }

  void LeaveScreen() {
    if (!alternateOn) return;
    std::fflush(stdout);
    WriteAll(TerminalScreen::LeaveSequence());
    alternateOn = 0;
  }

  void ClearStatus() {
    if (!player_.showStatus_ || !shown_) return;
    std::fputs("\r\x1b[K", stdout);
    std::fflush(stdout);
    lastShown_ = 0;
  }

  TerminalPlayer& player_;
  Machine& machine_;
  const std::function<std::string(std::size_t)>& status_;
  SoundDevice* sound_;
  AudioFeed feed_{sound_};
  bool paused_ = false;
  bool breakSent_ = false;
  bool shown_ = false;
  Time lastShown_ = 0;
  std::array<std::uint8_t, 2 * kTerminalScreenCells> cells_{};
  bool haveCells_ = false;
};

TerminalPlayer::TerminalPlayer(std::string_view name, bool libraryMessages)
    : name_(name), signals_(std::make_unique<BreakSignals>()), sound_(std::make_unique<Sound>()) {
  BreakSignals::SetEmergencyRestore(PutTerminalBack);
  // Ctrl+C is ours: it ends the program through its exit chain rather than posting SDL's quit event.
  if (LoadSdl()) SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  {
    const QuietStderr quiet(!libraryMessages);
    sound_->device = std::make_unique<SoundDevice>();
  }
  if (!sound_->device->Ok()) {
    std::fprintf(stderr, "%s: no sound device (SDL: %s); playing silent, paced by the clock\n", name_.c_str(),
                 SdlError().c_str());
    sound_->device.reset();
  }
  showStatus_ = RedrawsLines(STDOUT_FILENO);
}

TerminalPlayer::~TerminalPlayer() {
  if (sound_->device) {
    // What is queued still plays out; a paused device plays nothing more.
    sound_->device->Ring().Finish();
    const Time end = HostNow() + FramesToNs(sound_->device->Ring().QueuedFrames()) + 50 * kNsPerMs;
    while (sound_->device->Ring().QueuedFrames() > 0 && HostNow() < end && !BreakSignals::Raised())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sound_.reset();
  BreakSignals::SetEmergencyRestore(nullptr);
}

std::uint64_t TerminalPlayer::Underruns() const { return sound_->device ? sound_->device->Ring().Underruns() : 0; }

bool TerminalPlayer::Silent() const { return !sound_->device; }
bool TerminalPlayer::ShowsStatus() const { return showStatus_; }

void TerminalPlayer::ShowScreen(bool utf8) {
  if (showStatus_) screen_ = std::make_unique<TerminalScreen>(utf8);
}

bool TerminalPlayer::ShowsScreen() const { return alternateOn != 0; }

TerminalRun TerminalPlayer::Run(Machine& machine, void (*entry)(),
                                const std::function<std::string(std::size_t)>& status) {
  Host host(*this, machine, status);
  machine.SetHost(&host);
  TerminalRun run;
  run.result = machine.Run(entry);
  host.Finish();
  machine.SetHost(nullptr);
  if (sound_->device) {
    sound_->device->Pause(false);
    run.underruns = sound_->device->Ring().Underruns();
  }
  return run;
}

bool RedrawsLines(int fd) {
  if (isatty(fd) == 0) return false;
  const char* term = std::getenv("TERM");
  return term && *term && std::strcmp(term, "dumb") != 0;
}

std::size_t TerminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace zub
