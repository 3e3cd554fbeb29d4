// The web front end: the virtual PC in a browser page. The picture goes to the page's canvas, the sound
// to Web Audio, the page's keys into the keyboard buffer. A page cannot block, so the program's loop
// yields to the browser where the front end paces (Asyncify unwinds the stack there and rewinds it when
// the browser calls back); the page's JavaScript (library.js, page.js) does the rest.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "font_table.h"
#include "host/Render.h"
#include "host/Run.h"
#include "host/live/LiveParts.h"
#include "intro/Intro.h"
#include "machine/Binding.h"
#include "player/Player.h"
#include "zubplay/ZubPlay.h"

// The page's side, in library.js.
extern "C" {
// The picture to show at the display's next frame; the page reads it from `rgba` then.
void zub_js_present(const std::uint32_t* rgba, int width, int height);
void zub_js_audio(const std::int16_t* stereo, int frames);
// Frames of audio the graph holds that the speaker has not played yet; negative when there is no sound.
int zub_js_audio_queued();
// Gives the browser the thread: for `ms` milliseconds, or until the display's next frame when negative.
void zub_js_yield(int ms);
void zub_js_module_status(int position, int songLength, int row, int pattern, double elapsedMs, double totalMs);
// The intro's dialogue as its screen shows it: 0 none, 1 the card's question, 2 the port's.
void zub_js_prompt(int question);
// The intro's card once the program has picked it (0 before), and the song's position and row.
void zub_js_intro_status(int card, int port, int position, int row);
}

namespace zub {

namespace {

// The page runs further ahead of the speaker than the live window: the browser's timers are coarser than
// a thread's sleep, and a busy page may not call back for a frame or two.
constexpr int kAheadFrames = 2400;  // 50 ms at 48 kHz
// Once ahead, the page sleeps until the lead is this much shorter, so that one wake-up runs a couple of
// frames: each return to the browser has its cost.
constexpr int kRefillFrames = 960;  // 20 ms
constexpr int kLongestYieldMs = 20;
// The browser must get the thread at least this often, or it stops drawing and taking input.
constexpr double kLongestBusyMs = 50;

struct Page {
  bool sound = false;          // Web Audio runs; otherwise the display paces the run
  Machine* machine = nullptr;  // the machine of the run in progress
  bool breakAsked = false;
  bool paused = false;  // the virtual clock stands still
  std::string message;  // the last run's one line for the page
  // The picture as the canvas takes it (bytes red, green, blue, alpha). It outlives the runs: the page
  // draws from it at the display's next frame, and the last one stays.
  std::vector<std::uint32_t> picture;
};
Page page;

class WebHost final : public HostLink {
 public:
  WebHost(Machine& machine, bool reportRows) : machine_(machine), reportRows_(reportRows) {}

  void OnFrame(const Frame& frame) override {
    const bool graphics = frame.mode == 0x13;
    const std::size_t size = graphics ? 64000 : 80 * 25 * 2;
    const std::uint8_t* bytes = graphics ? frame.pixels : frame.text;
    // Text screens mostly stand still, and drawing an unchanged picture again is wasted work.
    if (seen_ && frame.mode == lastMode_ && std::memcmp(last_.data(), bytes, size) == 0 &&
        (!graphics || std::memcmp(last_.data() + size, frame.dac, 768) == 0))
      return;
    seen_ = true;
    lastMode_ = frame.mode;
    last_.assign(bytes, bytes + size);
    if (graphics) {
      if (prompt_) zub_js_prompt(prompt_ = 0);
      last_.insert(last_.end(), frame.dac, frame.dac + 768);
      // The canvas takes bytes red, green, blue, alpha: straight through the DAC, one word a pixel.
      std::uint32_t colours[256];
      for (int i = 0; i < 256; ++i) {
        const std::uint8_t* c = frame.dac + 3 * i;
        auto eight = [](std::uint8_t v) { return static_cast<std::uint32_t>((v << 2) | (v >> 4)); };
        colours[i] = eight(c[0]) | eight(c[1]) << 8 | eight(c[2]) << 16 | 0xFF000000u;
      }
      page.picture.resize(64000);
      for (std::size_t i = 0; i < 64000; ++i) page.picture[i] = colours[frame.pixels[i]];
      width_ = 320;
      height_ = 200;
    } else {
      Prompt(frame.text);
      RenderFrame(frame, FontTable, image_);
      page.picture.resize(image_.rgb.size() / 3);
      for (std::size_t i = 0; i < page.picture.size(); ++i) {
        const std::uint8_t* c = &image_.rgb[3 * i];
        page.picture[i] = c[0] | c[1] << 8 | c[2] << 16 | 0xFF000000u;
      }
      width_ = image_.width;
      height_ = image_.height;
    }
    zub_js_present(page.picture.data(), width_, height_);
  }

  void Pace(Time now) override {
    PushAudio();
    if (reportRows_)
      ReportRow();
    else
      ReportIntro();
    // Paused: the program waits here, its clock with it; the display pacing starts afresh after.
    if (page.paused) {
      while (page.paused && !page.breakAsked) Yield(50);
      pacer_ = ClockPacer{};
    }
    if (page.breakAsked && !breakSent_) {
      breakSent_ = true;
      machine_.RequestBreak();
      return;
    }
    for (;;) {
      int wait = 0;  // milliseconds; negative: the next display frame
      if (page.sound) {
        const int queued = zub_js_audio_queued();
        if (queued > kAheadFrames)
          wait = std::min(kLongestYieldMs, (queued - kAheadFrames + kRefillFrames) * 1000 / 48000);
      } else if (pacer_.WaitFor(now, HostNowNs()) > 0) {
        wait = -1;
      }
      if (wait == 0) break;
      Yield(wait);
    }
    if (emscripten_get_now() - lastYield_ > kLongestBusyMs) Yield(0);
  }

  bool KeysMayArrive() const override { return true; }
  void Diagnostic(std::string_view line) override { page.message = std::string(line); }

  // After the run: the rest of the audio, and the screen as the program left it (it may have written its
  // last text after the last retrace).
  void Finish() {
    machine_.Audio().RenderUntil(machine_.Now());
    PushAudio();
    Vga& vga = machine_.VgaChip();
    Frame f;
    f.mode = vga.Mode();
    f.dac = vga.Dac().data();
    f.pixels = machine_.Mem().Segment(kVideoSegment);
    f.text = machine_.Mem().Segment(kTextSegment);
    OnFrame(f);
    if (reportRows_) ReportRow();
  }

 private:
  static Time HostNowNs() { return static_cast<Time>(emscripten_get_now() * kNsPerMs); }

  void Yield(int ms) {
    zub_js_yield(ms);
    lastYield_ = emscripten_get_now();
  }

  void PushAudio() {
    chunk_.clear();
    machine_.Audio().Drain(chunk_);
    if (page.sound && !chunk_.empty()) zub_js_audio(chunk_.data(), static_cast<int>(chunk_.size() / 2));
  }

  // The question the dialogue's text screen asks, told to the page when it changes.
  void Prompt(const std::uint8_t* text) {
    auto starts = [&](const char* words) {
      for (std::size_t i = 0; words[i]; ++i)
        if (text[2 * i] != static_cast<std::uint8_t>(words[i])) return false;
      return true;
    };
    const int question = starts("Pick a source:") ? 1 : starts("Choose your port number:") ? 2 : 0;
    if (question != prompt_) zub_js_prompt(prompt_ = question);
  }

  // The intro's card and the song's row, as the player's record holds them, when they change.
  void ReportIntro() {
    const int card = PlayerState.deviceKind, port = PlayerState.port;
    const int position = PlayerState.orderPosition, row = PlayerState.row;
    if (card == card_ && port == port_ && position == position_ && row == row_) return;
    card_ = card, port_ = port, position_ = position, row_ = row;
    zub_js_intro_status(card, port, position, row);
  }

  // zubplay's status as the program keeps it: at a new row, and at least every tenth of a second.
  void ReportRow() {
    const ZubPlayStatusType& st = ZubPlayStatus;
    if (!st.playing) return;
    if (st.orderPosition == reported_.orderPosition && st.row == reported_.row && reportedOnce_ &&
        st.elapsedMs < reported_.elapsedMs + 100)
      return;
    reported_ = st;
    reportedOnce_ = true;
    zub_js_module_status(st.orderPosition, st.songLength, st.row, st.pattern, st.elapsedMs, st.totalMs);
  }

  Machine& machine_;
  bool reportRows_;
  ClockPacer pacer_;
  double lastYield_ = emscripten_get_now();
  std::vector<std::int16_t> chunk_;
  std::vector<std::uint8_t> last_;
  std::uint8_t lastMode_ = 0;
  bool seen_ = false;
  Image image_;
  int width_ = 0, height_ = 0;
  bool breakSent_ = false;
  ZubPlayStatusType reported_{};
  bool reportedOnce_ = false;
  int prompt_ = 0;
  int card_ = -1, port_ = -1, position_ = -1, row_ = -1;
};

RunResult RunOnPage(Machine& machine, void (*entry)(), bool reportRows) {
  WebHost host(machine, reportRows);
  page.machine = &machine;
  page.breakAsked = false;
  page.paused = false;
  machine.SetHost(&host);
  BindMachine(&machine);
  const RunResult result = machine.Run(entry);
  host.Finish();
  machine.SetHost(nullptr);
  page.machine = nullptr;
  return result;
}

// What a key that gives no character puts into the BIOS keyboard buffer, by the browser's name for it:
// a control character, or 0 and the scan code of a key a PC calls extended. Empty for keys the program
// never sees.
std::vector<std::uint8_t> BufferBytesFor(const std::string& key) {
  static const struct {
    const char* name;
    std::uint8_t first, second;
  } kNamed[] = {{"Enter", 13, 0},        {"Escape", 27, 0},    {"Backspace", 8, 0},    {"Tab", 9, 0},
                {"Home", 0, 0x47},       {"ArrowUp", 0, 0x48}, {"PageUp", 0, 0x49},    {"ArrowLeft", 0, 0x4B},
                {"ArrowRight", 0, 0x4D}, {"End", 0, 0x4F},     {"ArrowDown", 0, 0x50}, {"PageDown", 0, 0x51},
                {"Insert", 0, 0x52},     {"Delete", 0, 0x53}};
  for (const auto& k : kNamed)
    if (key == k.name) return k.first ? std::vector<std::uint8_t>{k.first} : std::vector<std::uint8_t>{0, k.second};
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    const int n = std::atoi(key.c_str() + 1);
    if (n >= 1 && n <= 10) return {0, static_cast<std::uint8_t>(0x3B + n - 1)};
  }
  return {};
}

EM_BOOL OnKeyDown(int, const EmscriptenKeyboardEvent* e, void*) {
  if (!page.machine) return EM_FALSE;
  const std::string key = e->key;
  // Ctrl+Break, which browsers name Cancel, or Pause with Ctrl held.
  if (e->ctrlKey && (key == "Cancel" || key == "Pause")) {
    page.breakAsked = true;
    return EM_TRUE;
  }
  if (e->ctrlKey || e->altKey || e->metaKey) return EM_FALSE;  // the browser's own shortcuts
  if (key.size() == 1 && static_cast<unsigned char>(key[0]) >= 0x20 && static_cast<unsigned char>(key[0]) < 0x7F) {
    page.machine->Keys().Type(static_cast<std::uint8_t>(key[0]));
    return EM_TRUE;
  }
  const std::vector<std::uint8_t> bytes = BufferBytesFor(key);
  for (std::uint8_t b : bytes) page.machine->Keys().Type(b);
  return bytes.empty() ? EM_FALSE : EM_TRUE;
}

// The file the page fetched (the block) or was given (a module), in the page's memory file system.
Options PageOptions(const char* file) {
  Options options;
  options.programPath = file;
  return options;
}

}  // namespace

}  // namespace zub

extern "C" {

// Runs the intro from the dialogue with the program file at `file` and the scripted keys `keys`
// (--keys syntax). Returns its exit code; 2 with the reason in zub_message() for bad keys.
EMSCRIPTEN_KEEPALIVE int zub_run_intro(const char* file, const char* keys, int sound) {
  using namespace zub;
  page.message.clear();
  page.sound = sound != 0;
  Options options = PageOptions(file);
  std::string error;
  if (*keys) {
    const char* argv[] = {"zub", "--keys", keys};
    if (!ParseOptions(3, const_cast<char**>(argv), options, error)) {
      page.message = error;
      return 2;
    }
  }
  auto machine = BuildMachine(options, error);
  if (!machine) {
    page.message = error;
    return 1;
  }
  IntroReset();
  const RunResult result = RunOnPage(*machine, ZubMain, false);
  if (result.stopped) page.message = result.reason;
  // A program that failed said why on its screen, as the native run tells it.
  if (page.message.empty() && result.exitCode != 0 && result.exitCode != kExitCodeBreak)
    page.message = LastScreenLine(*machine);
  return result.exitCode;
}

// Plays the module at `file` through zubplay's path on `device` (sb, dac or gus) at the card's usual
// port; the player screen names it `name` (the file as the visitor chose it). Returns the exit code; a
// module that cannot be played gives 1 and the reason in zub_message().
EMSCRIPTEN_KEEPALIVE int zub_run_module(const char* file, const char* device, int sound, const char* name) {
  using namespace zub;
  page.message.clear();
  page.sound = sound != 0;
  const std::string kind = device;
  ZubPlaySettingsType settings{};
  if (kind == "sb") {
    settings = {DeviceSoundBlaster, 0x220, 0};
  } else if (kind == "dac") {
    settings = {DeviceDac, 0x378, 0};
  } else if (kind == "gus") {
    settings = {DeviceUltrasound, 0x240, 0};
  } else {
    page.message = "bad device '" + kind + "' (sb, dac or gus)";
    return 2;
  }
  std::string error;
  auto machine = BuildMachine(PageOptions(file), error);
  if (!machine) {
    page.message = error;
    return 1;
  }
  if (machine->Config().programFile.empty()) {
    page.message = "the file is empty";
    return 1;
  }
  PlayerReset();
  ZubPlayReset();
  settings.fileName = name;
  ZubPlaySettings = settings;
  const RunResult result = RunOnPage(*machine, ZubPlayMain, true);
  if (!ZubPlayResult.error.empty()) page.message = ZubPlayResult.error;
  return result.exitCode;
}

// Ends the run in progress through the program's exit chain, as Ctrl+Break does.
EMSCRIPTEN_KEEPALIVE void zub_break() {
  if (zub::page.machine) zub::page.breakAsked = true;
}

EMSCRIPTEN_KEEPALIVE const char* zub_message() { return zub::page.message.c_str(); }

// A key typed on the page's own buttons or by a tap: one byte into the keyboard buffer, as a typed key.
EMSCRIPTEN_KEEPALIVE void zub_type(int key) {
  if (zub::page.machine && key > 0 && key < 256) zub::page.machine->Keys().Type(static_cast<std::uint8_t>(key));
}

// Holds the run where it is (its virtual clock with it), or lets it go on.
EMSCRIPTEN_KEEPALIVE void zub_pause(int paused) { zub::page.paused = paused != 0; }

}  // extern "C"

int main() {
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE, zub::OnKeyDown);
  // The runtime stays up after main for the page's calls.
  return 0;
}
