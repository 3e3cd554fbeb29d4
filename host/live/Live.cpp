#include "host/live/Live.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "host/Render.h"
#include "host/Run.h"
#include "host/live/LiveKeys.h"
#include "host/live/LiveParts.h"
#include "host/live/LiveSound.h"
#include "host/live/LiveWindow.h"
#include "machine/Binding.h"

namespace zub {

namespace {

constexpr Time kLongestSleepNs = 20 * kNsPerMs;  // events are looked at at least this often
// A frame may be left undrawn to catch up when the host is behind, but never more than this many in a row.
constexpr int kMostFramesSkipped = 3;

// --- the host ---

}  // namespace

struct LiveSession::Parts {
  std::unique_ptr<Screen> screen;
  std::unique_ptr<SoundDevice> sound;
};

class LiveSession::Host final : public HostLink {
 public:
  Host(Machine& machine, LiveSession& session, Screen& screen, SoundDevice* sound, const std::uint8_t* font)
      : machine_(machine), session_(session), screen_(screen), sound_(sound), font_(font) {}

  void OnFrame(const Frame& frame) override {
    const bool graphics = frame.mode == 0x13;
    const std::size_t picture = graphics ? 64000 : 80 * 25 * 2;
    const std::uint8_t* bytes = graphics ? frame.pixels : frame.text;
    // Most text frames and some graphics frames repeat the last one; drawing them again is wasted work.
    const bool same = seen_ && frame.mode == lastMode_ && std::memcmp(last_.data(), bytes, picture) == 0 &&
                      (!graphics || std::memcmp(last_.data() + picture, frame.dac, 768) == 0);
    if (same) return;
    seen_ = true;
    lastMode_ = frame.mode;
    last_.assign(bytes, bytes + picture);
    if (graphics) last_.insert(last_.end(), frame.dac, frame.dac + 768);
    // A graphics frame is shown from its indices and colours as kept above.
    if (!graphics) RenderFrame(frame, font_, image_);
    dirty_ = true;
  }

  void Pace(Time now) override {
    feed_.Take(machine_, session_.volume_);
    const bool behind = feed_.Behind(now);
    // The display shows no more pictures than its refresh rate: one that comes sooner waits, and the
    // next frame's picture, if it differs, takes its place.
    if (dirty_ && HostNow() - shownAt_ >= screen_.RefreshPeriod()) {
      if (!behind || skipped_ >= kMostFramesSkipped) {
        ShowPicture();
      } else {
        ++skipped_;
      }
    }
    for (;;) {
      PumpEvents();
      if (breakSent_) return;  // the program winds down at once, without waiting for the speaker
      while (paused_ && !breakSent_) {
        if (windowDirty_) ShowPicture();
        std::this_thread::sleep_for(std::chrono::nanoseconds(kLongestSleepNs));
        PumpEvents();
      }
      if (windowDirty_) ShowPicture();
      const Time wait = feed_.Wait(now);
      if (wait <= 0) return;
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(wait, kLongestSleepNs)));
    }
  }

  void Diagnostic(std::string_view line) override { Message(line); }
  bool KeysMayArrive() const override { return true; }

  // After the run: the rest of the audio, and the picture of the machine as the program left it (the
  // program may have written its last screen after the last retrace).
  // With more runs to come in the same window the ring is not finished: their audio follows in it.
  void Finish(bool last) {
    SetPaused(false);
    if (last) {
      feed_.Finish(machine_, session_.volume_);
    } else {
      feed_.Take(machine_, session_.volume_);
      while (feed_.Wait(machine_.Now()) > 0 && !BreakSignals::Raised())
        std::this_thread::sleep_for(std::chrono::nanoseconds(kLongestSleepNs));
    }
    OnFrame(machine_.FrameAt(machine_.Now()));
    if (dirty_) ShowPicture();
  }

  // Keeps the last screen up until a key, a close or Ctrl+C in the terminal.
  void Linger() {
    for (;;) {
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, 100) == 0) {
        if (BreakSignals::Raised()) return;
        continue;
      }
      if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) return;
      if (e.type == SDL_KEYDOWN) {
        if (IsFullscreenToggle(e.key)) {
          if (!e.key.repeat) screen_.ToggleFullscreen();
        } else if (!IsModifier(e.key.keysym.sym)) {
          return;
        }
      }
      if (IsRedraw(e)) ShowPicture();
    }
  }

  bool BreakSent() const { return breakSent_; }

 private:
  void ShowPicture() {
    if (lastMode_ == 0x13) {
      screen_.ShowIndexed(last_.data(), last_.data() + 64000);
    } else {
      screen_.Show(image_);
    }
    dirty_ = windowDirty_ = false;
    skipped_ = 0;
    shownAt_ = HostNow();
  }

  static bool IsRedraw(const SDL_Event& e) {
    if (e.type == SDL_RENDER_TARGETS_RESET || e.type == SDL_RENDER_DEVICE_RESET) return true;
    if (e.type != SDL_WINDOWEVENT) return false;
    switch (e.window.event) {
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_MAXIMIZED: return true;
      default: return false;
    }
  }

  void PumpEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
        closed_ = true;
      } else if (e.type == SDL_TEXTINPUT) {
        // The virtual keyboard speaks ASCII; the bytes of other characters are left out.
        for (const char* c = e.text.text; *c; ++c)
          if (!PlayerKey(*c) && static_cast<unsigned char>(*c) >= 0x20 && static_cast<unsigned char>(*c) < 0x7F)
            Type(static_cast<std::uint8_t>(*c));
      } else if (e.type == SDL_KEYDOWN) {
        if (IsFullscreenToggle(e.key)) {
          if (!e.key.repeat) screen_.ToggleFullscreen();
        } else if (IsBreak(e.key)) {
          breakAsked_ = true;
        } else {
          for (std::uint8_t b : BufferBytesFor(e.key.keysym.sym)) Type(b);
        }
      } else if (IsRedraw(e)) {
        windowDirty_ = true;
      }
    }
    if ((closed_ || breakAsked_ || BreakSignals::Raised()) && !breakSent_) {
      breakSent_ = true;
      if (closed_) screen_.Hide();
      SetPaused(false);
      machine_.RequestBreak();
    }
  }

  // A music player's keys, as in the terminal: space pauses and resumes, + and - the output volume.
  bool PlayerKey(char c) {
    if (!session_.playerKeys_) return false;
    if (c == ' ') {
      SetPaused(!paused_);
    } else if (c == '+' || c == '=') {
      session_.volume_ = SteppedVolume(session_.volume_, 1);
    } else if (c == '-' || c == '_') {
      session_.volume_ = SteppedVolume(session_.volume_, -1);
    } else {
      return false;
    }
    ShowState();
    return true;
  }

  // A key for the program ends a pause, so that what it asks for happens.
  void Type(std::uint8_t b) {
    machine_.Keys().Type(b);
    SetPaused(false);
  }

  void SetPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    if (sound_) sound_->Pause(paused);
    ShowState();
  }

  // The volume (when it is not the machine's own level) and the pause, in the window's title.
  void ShowState() {
    if (!session_.playerKeys_) return;
    std::string title = session_.title_;
    if (session_.volume_ != 100) title += "  vol " + std::to_string(session_.volume_) + "%";
    if (paused_) title += "  [paused]";
    screen_.SetTitle(title);
  }

  Machine& machine_;
  LiveSession& session_;
  Screen& screen_;
  SoundDevice* sound_;
  const std::uint8_t* font_;
  AudioFeed feed_{sound_};
  std::vector<std::uint8_t> last_;
  std::uint8_t lastMode_ = 0;
  bool seen_ = false;
  Image image_;
  bool dirty_ = false;        // image_ holds a picture not shown yet
  bool windowDirty_ = false;  // the window needs drawing again
  int skipped_ = 0;
  Time shownAt_ = 0;  // host time of the last picture shown
  bool closed_ = false;
  bool breakAsked_ = false;
  bool breakSent_ = false;
  bool paused_ = false;
};

namespace {

std::string TrimTrailingBlankLines(std::string text) {
  while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') text.pop_back();
  if (text == "\n") text.clear();
  return text;
}

}  // namespace

std::unique_ptr<LiveSession> LiveSession::Open(const Options& options, std::string_view title, bool playerKeys,
                                               std::string& error) {
  if (!LoadSdl()) {
    error = SdlError();
    return nullptr;
  }
  // Ctrl+C is ours: it breaks the program through its exit chain rather than posting SDL's quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  auto session = std::unique_ptr<LiveSession>(new LiveSession());
  session->parts_ = std::make_unique<Parts>();
  session->title_ = title;
  session->playerKeys_ = playerKeys;
  session->parts_->screen = Screen::Open(options, title, error);
  if (!session->parts_->screen) return nullptr;
  std::unique_ptr<SoundDevice> sound;
  {
    const QuietStderr quiet(!options.libraryMessages);
    sound = std::make_unique<SoundDevice>();
  }
  if (!sound->Ok()) {
    Message("no sound device (SDL: " + SdlError() + "); running silent, paced by the clock");
    sound.reset();
  }
  session->parts_->sound = std::move(sound);
  SDL_StartTextInput();
  return session;
}

LiveSession::~LiveSession() {
  if (parts_ && parts_->sound) {
    // What is queued still plays out.
    parts_->sound->Ring().Finish();
    const Time end = HostNow() + FramesToNs(parts_->sound->Ring().QueuedFrames()) + 50 * kNsPerMs;
    while (parts_->sound->Ring().QueuedFrames() > 0 && HostNow() < end && !BreakSignals::Raised())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

RunReport LiveSession::Run(Machine& machine, void (*entry)(), const std::uint8_t* font, bool linger, bool last) {
  RunReport report;
  Message(CardPortsLine(machine.Config()));
  SoundDevice* sound = parts_->sound.get();
  report.silent = sound == nullptr;
  const std::uint64_t underrunsBefore = sound ? sound->Ring().Underruns() : 0;

  BreakSignals interrupt;
  Host host(machine, *this, *parts_->screen, sound, font);
  machine.SetHost(&host);
  BindMachine(&machine);
  report.result = machine.Run(entry);
  host.Finish(last || host.BreakSent());
  machine.SetHost(nullptr);
  FinishReport(machine, report);

  // As on a DOS screen, the last text screen stays: in the terminal, and in the window until a key.
  if (machine.VgaChip().Mode() == 3) {
    const std::string text = TrimTrailingBlankLines(TextScreenUtf8(machine.TextScreen()));
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  if (linger && !host.BreakSent()) {
    parts_->screen->SetTitle(title_ + " (ended: press a key to close)");
    host.Linger();
  }
  if (sound) report.underruns = sound->Ring().Underruns() - underrunsBefore;
  if (report.underruns > 0)
    Message(std::string("the sound ran dry ") +
            (report.underruns == 1 ? "once" : std::to_string(report.underruns) + " times"));
  return report;
}

RunReport RunLive(Machine& machine, const Options& options, void (*entry)(), const std::uint8_t* font,
                  std::string_view name, bool linger) {
  std::string error;
  std::unique_ptr<LiveSession> session = LiveSession::Open(options, name, false, error);
  if (!session) {
    RunReport report;
    report.error = error;
    report.result.exitCode = 1;
    return report;
  }
  return session->Run(machine, entry, font, linger, true);
}

std::string LiveHelp() {
  return "live (without --headless): a window, the sound device and the keyboard\n"
         "  --scale N        window of 320*N x 240*N pixels (default: as large as fits the screen)\n"
         "  --fullscreen     start in full screen\n"
         "  Typed characters, Enter, Escape, Backspace, Tab, the arrows and F1-F10 go to the program.\n"
         "  F11 or Alt+Enter switches full screen. Ctrl+Break (Ctrl+Pause) or Ctrl+C in the window,\n"
         "  Ctrl+C in the terminal, or closing the window is a break: the program ends through its\n"
         "  exit chain (the music stops) with exit status 130; so are SIGTERM and SIGHUP. A second Ctrl+C\n"
         "  ends at once.\n"
         "  When the program ends by itself, its last text screen is printed to standard output and\n"
         "  stays in the window until a key is pressed. Without a sound device the run is silent;\n"
         "  without a display, use --headless.\n";
}

}  // namespace zub