#include "host/Live.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "host/Run.h"
#include "host/LiveKeys.h"
#include "host/LiveParts.h"
#include "host/LiveSound.h"
#include "host/LiveWindow.h"
#include "host/Render.h"
#include "machine/Binding.h"

namespace zub {

namespace {

constexpr Time kLongestSleepNs = 20 * kNsPerMs;  // events are looked at at least this often
// A frame may be left undrawn to catch up when the host is behind, but never more than this many in a row.
constexpr int kMostFramesSkipped = 3;


// --- the host ---

class LiveHost final : public HostLink {
 public:
  LiveHost(Machine& machine, Screen& screen, SoundDevice* sound, const std::uint8_t* font)
      : machine_(machine), screen_(screen), sound_(sound), font_(font) {}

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
    feed_.Take(machine_);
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
  void Finish() {
    feed_.Finish(machine_);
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
      case SDL_WINDOWEVENT_MAXIMIZED:
        return true;
      default:
        return false;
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
          if (static_cast<unsigned char>(*c) >= 0x20 && static_cast<unsigned char>(*c) < 0x7F)
            machine_.Keys().Type(static_cast<std::uint8_t>(*c));
      } else if (e.type == SDL_KEYDOWN) {
        if (IsFullscreenToggle(e.key)) {
          if (!e.key.repeat) screen_.ToggleFullscreen();
        } else if (IsBreak(e.key)) {
          breakAsked_ = true;
        } else {
          for (std::uint8_t b : BufferBytesFor(e.key.keysym.sym)) machine_.Keys().Type(b);
        }
      } else if (IsRedraw(e)) {
        windowDirty_ = true;
      }
    }
    if ((closed_ || breakAsked_ || BreakSignals::Raised()) && !breakSent_) {
      breakSent_ = true;
      if (closed_) screen_.Hide();
      machine_.RequestBreak();
    }
  }

  Machine& machine_;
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
};

std::string TrimTrailingBlankLines(std::string text) {
  while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') text.pop_back();
  if (text == "\n") text.clear();
  return text;
}

}  // namespace

RunReport RunLive(Machine& machine, const Options& options, void (*entry)(), const std::uint8_t* font,
                  std::string_view name, bool linger) {
  RunReport report;
  // Ctrl+C is ours: it breaks the program through its exit chain rather than posting SDL's quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  std::string error;
  std::unique_ptr<Screen> screen = Screen::Open(options, name, error);
  if (!screen) {
    report.error = error;
    report.result.exitCode = 1;
    return report;
  }
  Message(CardPortsLine(machine.Config()));
  auto sound = std::make_unique<SoundDevice>();
  if (!sound->Ok()) {
    Message("no sound device (SDL: " + SdlError() + "); running silent, paced by the clock");
    sound.reset();
    report.silent = true;
  }
  SDL_StartTextInput();

  BreakSignals interrupt;
  LiveHost host(machine, *screen, sound.get(), font);
  machine.SetHost(&host);
  BindMachine(&machine);
  report.result = machine.Run(entry);
  host.Finish();
  machine.SetHost(nullptr);
  FinishReport(machine, report);

  // As on a DOS screen, the last text screen stays: in the terminal, and in the window until a key.
  if (machine.VgaChip().Mode() == 3) {
    const std::string text = TrimTrailingBlankLines(TextScreenUtf8(machine.TextScreen()));
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  if (linger && !host.BreakSent()) {
    screen->SetTitle(std::string(name) + " (ended: press a key to close)");
    host.Linger();
  }
  if (sound) report.underruns = sound->Ring().Underruns();
  if (report.underruns > 0)
    Message(std::string("the sound ran dry ") +
            (report.underruns == 1 ? "once" : std::to_string(report.underruns) + " times"));
  return report;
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