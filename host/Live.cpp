#include "host/Live.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "host/Headless.h"
#include "host/LiveParts.h"
#include "host/Render.h"
#include "machine/Services.h"

namespace zub {

namespace {

constexpr std::size_t kRingFrames = 8192;  // 170 ms: far more than is ever queued, so a push never waits
constexpr Time kLongestSleepNs = 20 * kNsPerMs;  // events are looked at at least this often
// A frame may be left undrawn to catch up when the host is behind, but never more than this many in a row.
constexpr int kMostFramesSkipped = 3;

Time HostNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Time FramesToNs(std::size_t frames) { return TimeOfTick(static_cast<std::int64_t>(frames), kAudioRateHz); }

std::string SdlError() { return SDL_GetError(); }

// --- Ctrl+C in the terminal ---

volatile std::sig_atomic_t interruptSignal = 0;
void OnInterruptSignal(int) { interruptSignal = 1; }

// The first SIGINT asks the program to end through its exit chain; the handler then falls back to the
// default, so a second one ends the process at once should the program not get there.
class InterruptGuard {
 public:
  InterruptGuard() {
    interruptSignal = 0;
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptGuard() { sigaction(SIGINT, &previous_, nullptr); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  static bool Raised() { return interruptSignal != 0; }

 private:
  struct sigaction previous_ {};
};

// --- SDL handles ---

struct SdlDeleter {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
  void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
  void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
using WindowPtr = std::unique_ptr<SDL_Window, SdlDeleter>;
using RendererPtr = std::unique_ptr<SDL_Renderer, SdlDeleter>;
using TexturePtr = std::unique_ptr<SDL_Texture, SdlDeleter>;

class SdlSubsystem {
 public:
  explicit SdlSubsystem(Uint32 flags) : flags_(flags), ok_(SDL_InitSubSystem(flags) == 0) {}
  ~SdlSubsystem() {
    if (ok_) SDL_QuitSubSystem(flags_);
  }
  SdlSubsystem(const SdlSubsystem&) = delete;
  SdlSubsystem& operator=(const SdlSubsystem&) = delete;
  bool Ok() const { return ok_; }

 private:
  Uint32 flags_;
  bool ok_;
};

// --- sound ---

// The sound device, fed from the ring by SDL's audio thread.
class SoundDevice {
 public:
  SoundDevice() {
    if (!audio_.Ok()) return;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(kAudioRateHz);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(kAudioDeviceFrames);
    want.callback = &SoundDevice::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts if the hardware wants another format, so the ring's frames are
    // always the machine's.
    id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id_ == 0) return;
    deviceFrames_ = have.samples;
    SDL_PauseAudioDevice(id_, 0);
  }
  ~SoundDevice() {
    // Closing waits for the callback to return, so the ring outlives its last use.
    if (id_ != 0) SDL_CloseAudioDevice(id_);
  }
  SoundDevice(const SoundDevice&) = delete;
  SoundDevice& operator=(const SoundDevice&) = delete;

  bool Ok() const { return id_ != 0; }
  AudioRing& Ring() { return ring_; }
  std::size_t DeviceFrames() const { return deviceFrames_; }

 private:
  static void Callback(void* self, Uint8* stream, int bytes) {
    static_cast<SoundDevice*>(self)->ring_.Pop(reinterpret_cast<std::int16_t*>(stream),
                                               static_cast<std::size_t>(bytes) / 4);
  }

  SdlSubsystem audio_{SDL_INIT_AUDIO};
  AudioRing ring_{kRingFrames};
  SDL_AudioDeviceID id_ = 0;
  std::size_t deviceFrames_ = kAudioDeviceFrames;
};

// --- the window ---

// Whether the renderer draws with the CPU after all: an OpenGL driver that rasterises in software costs
// far more per frame than writing the scaled picture straight into the window.
bool IsSoftwareRenderer(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !(info.flags & SDL_RENDERER_ACCELERATED)) return true;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  constexpr unsigned int kGlRenderer = 0x1F01;
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const char* name = getString ? reinterpret_cast<const char*>(getString(kGlRenderer)) : nullptr;
  if (!name) return false;
  for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
    if (std::strstr(name, soft)) return true;
  return false;
}

// The window and the picture in it, at 4:3 with black around it. With graphics hardware the picture goes
// up as a small texture and the GPU scales it; without, the CPU scales it straight into the window's own
// pixels. Either way the scaling is sharp: whole-number enlargement by nearest neighbour, and one smooth
// step only across the pixel edges that whole numbers cannot place (200 lines never map evenly onto 240·N).
class Screen {
 public:
  // Opens the window; on failure `error` says why and the result is null.
  static std::unique_ptr<Screen> Open(const Options& options, std::string_view title, std::string& error) {
    auto screen = std::unique_ptr<Screen>(new Screen());
    std::string why;
    if (!screen->video_.Ok()) {
      why = SdlError();
    } else if (const std::string fallback = InvisibleFallback(); !fallback.empty()) {
      why = "only its " + fallback + " video driver started, which shows nothing";
    } else if (!screen->Create(options, std::string(title))) {
      why = SdlError();
    }
    if (!why.empty()) {
      error = "no display available (SDL: " + why + "); use --headless to run without a window";
      return nullptr;
    }
    return screen;
  }

  // Shows the picture (and shows it again after the window changed); black before there is one.
  void Show(const Image& image) {
    const Image* picture = image.width > 0 && image.height > 0 ? &image : nullptr;
    if (renderer_) {
      ShowWithRenderer(picture);
    } else {
      ShowInSurface(picture);
    }
  }

  void ToggleFullscreen() {
    const bool full = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
  }
  void SetTitle(const std::string& title) { SDL_SetWindowTitle(window_.get(), title.c_str()); }
  void Hide() { SDL_HideWindow(window_.get()); }

 private:
  Screen() = default;

  // With no display SDL falls back to drivers that draw into memory; a window nobody can see is no
  // window, unless the user asked for that driver by name.
  static std::string InvisibleFallback() {
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const char* current = SDL_GetCurrentVideoDriver();
    if ((asked && *asked) || !current) return {};
    const std::string driver = current;
    return driver == "offscreen" || driver == "dummy" ? driver : std::string();
  }

  bool Create(const Options& options, const std::string& title) {
    int scale = options.scale;
    if (scale == 0) {
      // As large as fits comfortably: nine tenths of the usable desktop, in whole steps of 320 x 240.
      SDL_Rect usable{};
      scale = SDL_GetDisplayUsableBounds(0, &usable) == 0
                  ? std::max(1, std::min(usable.w * 9 / 10 / 320, usable.h * 9 / 10 / 240))
                  : 2;
    }
    // Hidden until the way of drawing is settled, which may take a second window.
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    auto makeWindow = [&] {
      window_.reset(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320 * scale,
                                     240 * scale, flags));
      if (window_) SDL_SetWindowMinimumSize(window_.get(), 320, 240);
      return window_ != nullptr;
    };
    if (!makeWindow()) return false;
    if (options.fullscreen) SDL_ShowCursor(SDL_DISABLE);
    // No vsync: the sound device sets the pace, and a present that waited for the display's refresh
    // would fight it (the virtual retrace runs at 70 Hz, most displays at 60).
    // A renderer asked for by name (SDL_RENDER_DRIVER) is used whatever it is.
    const char* asked = SDL_getenv("SDL_RENDER_DRIVER");
    const bool named = asked && *asked;
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, named ? 0 : SDL_RENDERER_ACCELERATED));
    if (renderer_ && !named && IsSoftwareRenderer(renderer_.get())) {
      // A renderer leaves its mark on the window (OpenGL windows are made anew), so start over clean.
      renderer_.reset();
      if (!makeWindow()) return false;
    }
    if (renderer_) {
      SDL_RendererInfo info{};
      SDL_GetRendererInfo(renderer_.get(), &info);
      targets_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
    } else {
      // The window's pixels as they are, not through yet another renderer of SDL's own.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      if (!SDL_GetWindowSurface(window_.get())) return false;
    }
    SDL_ShowWindow(window_.get());
    // Drawing once before the program starts takes the cost of first use (shader compilation, buffers)
    // out of the first frames, where it would leave the sound device without audio.
    Image black;
    black.width = 320;
    black.height = 200;
    black.rgb.assign(320 * 200 * 3, 0);
    Show(black);
    return true;
  }

  void ShowInSurface(const Image* image) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
    if (!surface) return;
    const PixelRect fit = FitPicture(surface->w, surface->h);
    const SDL_PixelFormat* f = surface->format;
    auto byteAligned = [](Uint32 mask) {
      return mask == 0xFFu || mask == 0xFF00u || mask == 0xFF0000u || mask == 0xFF000000u;
    };
    const bool direct = f->BytesPerPixel == 4 && byteAligned(f->Rmask) && byteAligned(f->Gmask) &&
                        byteAligned(f->Bmask);
    if (surface != surface_ || surface->w != surfaceW_ || surface->h != surfaceH_) {
      SDL_FillRect(surface, nullptr, SDL_MapRGB(f, 0, 0, 0));  // the borders, once per size
      surface_ = surface;
      surfaceW_ = surface->w;
      surfaceH_ = surface->h;
    }
    if (image && fit.w > 0 && fit.h > 0) {
      if (direct) {
        const PixelPacking packing{f->Rshift, f->Gshift, f->Bshift, ~(f->Rmask | f->Gmask | f->Bmask)};
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        auto* pixels = static_cast<std::uint8_t*>(surface->pixels) + fit.y * surface->pitch + fit.x * 4;
        scaler_.Scale(image->rgb.data(), image->width, image->height, reinterpret_cast<std::uint32_t*>(pixels),
                      fit.w, fit.h, surface->pitch / 4, packing);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
      } else {
        // An unusual window format: scale into a plain one and let SDL convert.
        std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> plain(
            SDL_CreateRGBSurfaceWithFormat(0, fit.w, fit.h, 32, SDL_PIXELFORMAT_ARGB8888), SDL_FreeSurface);
        if (!plain) return;
        scaler_.Scale(image->rgb.data(), image->width, image->height, static_cast<std::uint32_t*>(plain->pixels),
                      fit.w, fit.h, plain->pitch / 4, PixelPacking{});
        SDL_Rect dst{fit.x, fit.y, fit.w, fit.h};
        SDL_BlitSurface(plain.get(), nullptr, surface, &dst);
      }
    }
    SDL_UpdateWindowSurface(window_.get());
  }

  void ShowWithRenderer(const Image* image) {
    SDL_Renderer* r = renderer_.get();
    if (image && (!source_ || sourceW_ != image->width || sourceH_ != image->height)) {
      source_.reset(SDL_CreateTexture(r, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, image->width,
                                      image->height));
      sourceW_ = image->width;
      sourceH_ = image->height;
    }
    if (image && source_) SDL_UpdateTexture(source_.get(), nullptr, image->rgb.data(), image->width * 3);
    int outW = 0, outH = 0;
    SDL_GetRendererOutputSize(r, &outW, &outH);
    SDL_Texture* picture = nullptr;
    const PixelRect fit = FitPicture(outW, outH);
    const SDL_Rect dst{fit.x, fit.y, fit.w, fit.h};
    if (image && source_) {
      // Whole-number nearest enlargement into a render target, then the GPU's linear filter shrinks it by
      // less than two: the same edges blend as with the CPU's area scaling.
      const Prescale p = PrescaleFor(sourceW_, sourceH_, fit.w, fit.h);
      const bool exact = p.x * sourceW_ == fit.w && p.y * sourceH_ == fit.h;
      const bool enlarges = p.x > 1 || p.y > 1;
      if (!exact && enlarges && targets_ && Prescaled(p.x * sourceW_, p.y * sourceH_)) {
        SDL_SetTextureScaleMode(source_.get(), SDL_ScaleModeNearest);
        SDL_SetRenderTarget(r, prescaled_.get());
        SDL_RenderCopy(r, source_.get(), nullptr, nullptr);
        SDL_SetRenderTarget(r, nullptr);
        picture = prescaled_.get();
      } else {
        // Whole multiples need nothing more than nearest; without render targets, nearest is still the
        // sharper of the two; a window too small for the picture gets the smooth step alone.
        SDL_SetTextureScaleMode(source_.get(), exact || enlarges ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        picture = source_.get();
      }
    }
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    if (picture) SDL_RenderCopy(r, picture, nullptr, &dst);
    SDL_RenderPresent(r);
  }

  // The intermediate picture of the given size, made when the size changes. False if it cannot be.
  bool Prescaled(int w, int h) {
    if (prescaled_ && prescaledW_ == w && prescaledH_ == h) return true;
    prescaled_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h));
    prescaledW_ = w;
    prescaledH_ = h;
    if (!prescaled_) return false;
    SDL_SetTextureScaleMode(prescaled_.get(), SDL_ScaleModeLinear);
    return true;
  }

  SdlSubsystem video_{SDL_INIT_VIDEO};
  WindowPtr window_;
  // With graphics hardware.
  RendererPtr renderer_;
  TexturePtr source_;
  int sourceW_ = 0, sourceH_ = 0;
  TexturePtr prescaled_;
  int prescaledW_ = 0, prescaledH_ = 0;
  bool targets_ = false;
  // Without.
  SharpScaler scaler_;
  const SDL_Surface* surface_ = nullptr;
  int surfaceW_ = 0, surfaceH_ = 0;
};

// --- keys ---

// What a key that gives no text puts into the BIOS keyboard buffer: a control character, or 0 and the
// key's scan code for the keys a PC calls extended. Empty for keys the program never sees.
std::vector<std::uint8_t> BufferBytesFor(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return {13};
    case SDLK_ESCAPE:
      return {27};
    case SDLK_BACKSPACE:
      return {8};
    case SDLK_TAB:
      return {9};
    case SDLK_HOME:
      return {0, 0x47};
    case SDLK_UP:
      return {0, 0x48};
    case SDLK_PAGEUP:
      return {0, 0x49};
    case SDLK_LEFT:
      return {0, 0x4B};
    case SDLK_RIGHT:
      return {0, 0x4D};
    case SDLK_END:
      return {0, 0x4F};
    case SDLK_DOWN:
      return {0, 0x50};
    case SDLK_PAGEDOWN:
      return {0, 0x51};
    case SDLK_INSERT:
      return {0, 0x52};
    case SDLK_DELETE:
      return {0, 0x53};
    default:
      break;
  }
  if (key >= SDLK_F1 && key <= SDLK_F10) return {0, static_cast<std::uint8_t>(0x3B + (key - SDLK_F1))};
  return {};
}

bool IsFullscreenToggle(const SDL_KeyboardEvent& k) {
  return k.keysym.sym == SDLK_F11 ||
         ((k.keysym.mod & KMOD_ALT) && (k.keysym.sym == SDLK_RETURN || k.keysym.sym == SDLK_KP_ENTER));
}

// Ctrl+Break (which most keyboards send as Ctrl+Pause), and Ctrl+C as DOS also takes it.
bool IsBreak(const SDL_KeyboardEvent& k) {
  if (!(k.keysym.mod & KMOD_CTRL)) return false;
  return k.keysym.sym == SDLK_PAUSE || k.keysym.scancode == SDL_SCANCODE_PAUSE || k.keysym.sym == SDLK_CANCEL ||
         k.keysym.sym == SDLK_c;
}

bool IsModifier(SDL_Keycode key) {
  switch (key) {
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
      return true;
    default:
      return false;
  }
}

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
    RenderFrame(frame, font_, image_);
    dirty_ = true;
  }

  void Pace(Time now) override {
    chunk_.clear();
    pushed_ = 0;
    machine_.Audio().Drain(chunk_);
    PushAudio();
    const bool behind = sound_ ? sound_->Ring().QueuedFrames() < sound_->DeviceFrames()
                               : pacer_.LagAt(now, HostNow()) > 20 * kNsPerMs;
    if (dirty_) {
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
      Time wait = 0;
      if (sound_) {
        PushAudio();
        const std::size_t queued = sound_->Ring().QueuedFrames();
        if (pushed_ < chunk_.size() / 2) {
          wait = kNsPerMs;
        } else if (queued > kAudioAheadFrames) {
          wait = FramesToNs(queued - kAudioAheadFrames);
        }
      } else {
        wait = pacer_.WaitFor(now, HostNow());
      }
      if (wait <= 0) return;
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(wait, kLongestSleepNs)));
    }
  }

  void Diagnostic(std::string_view line) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
  bool KeysMayArrive() const override { return true; }

  // After the run: the rest of the audio, and the picture of the machine as the program left it (the
  // program may have written its last screen after the last retrace).
  void Finish() {
    chunk_.clear();
    pushed_ = 0;
    machine_.Audio().Drain(chunk_);
    if (sound_) sound_->Ring().Finish();
    PushAudio();
    Vga& vga = machine_.VgaChip();
    Frame f;
    f.mode = vga.Mode();
    f.dac = vga.Dac().data();
    f.pixels = machine_.Mem().Segment(kVideoSegment);
    f.text = machine_.Mem().Segment(kTextSegment);
    OnFrame(f);
    if (dirty_) ShowPicture();
  }

  // Keeps the last screen up until a key, a close or Ctrl+C in the terminal.
  void Linger() {
    for (;;) {
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, 100) == 0) {
        if (InterruptGuard::Raised()) return;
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
  void PushAudio() {
    if (!sound_ || pushed_ * 2 >= chunk_.size()) return;
    pushed_ += sound_->Ring().Push(chunk_.data() + pushed_ * 2, chunk_.size() / 2 - pushed_);
  }

  void ShowPicture() {
    screen_.Show(image_);
    dirty_ = windowDirty_ = false;
    skipped_ = 0;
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
    if ((closed_ || breakAsked_ || InterruptGuard::Raised()) && !breakSent_) {
      breakSent_ = true;
      if (closed_) screen_.Hide();
      machine_.RequestBreak();
    }
  }

  Machine& machine_;
  Screen& screen_;
  SoundDevice* sound_;
  const std::uint8_t* font_;
  ClockPacer pacer_;
  std::vector<std::int16_t> chunk_;
  std::size_t pushed_ = 0;  // frames of chunk_ in the ring
  std::vector<std::uint8_t> last_;
  std::uint8_t lastMode_ = 0;
  bool seen_ = false;
  Image image_;
  bool dirty_ = false;        // image_ holds a picture not shown yet
  bool windowDirty_ = false;  // the window needs drawing again
  int skipped_ = 0;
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

LiveReport RunLive(Machine& machine, const Options& options, void (*entry)(), const std::uint8_t* font,
                   std::string_view name, bool linger) {
  LiveReport report;
  // Ctrl+C is ours: it breaks the program through its exit chain rather than posting SDL's quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  const std::string prefix = std::string(name) + ": ";
  std::string error;
  std::unique_ptr<Screen> screen = Screen::Open(options, name, error);
  if (!screen) {
    report.error = error;
    report.result.exitCode = 1;
    return report;
  }
  std::fprintf(stderr, "%s%s\n", prefix.c_str(), CardPortsLine(machine.Config()).c_str());
  auto sound = std::make_unique<SoundDevice>();
  if (!sound->Ok()) {
    std::fprintf(stderr, "%sno sound device (SDL: %s); running silent, paced by the clock\n", prefix.c_str(),
                 SdlError().c_str());
    sound.reset();
    report.silent = true;
  }
  SDL_StartTextInput();

  InterruptGuard interrupt;
  LiveHost host(machine, *screen, sound.get(), font);
  machine.SetHost(&host);
  BindMachine(&machine);
  report.result = machine.Run(entry);
  host.Finish();
  machine.SetHost(nullptr);
  report.virtualSeconds = static_cast<double>(machine.Now()) / kNsPerSecond;
  report.frames = machine.Frames();
  report.summaryJson = SummaryJson(machine, report.result);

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
    std::fprintf(stderr, "%sthe sound ran dry %llu times\n", prefix.c_str(),
                 static_cast<unsigned long long>(report.underruns));
  return report;
}

std::string LiveHelp() {
  return "live (without --headless): a window, the sound device and the keyboard\n"
         "  --scale N        window of 320*N x 240*N pixels (default: as large as fits the screen)\n"
         "  --fullscreen     start in full screen\n"
         "  Typed characters, Enter, Escape, Backspace, Tab, the arrows and F1-F10 go to the program.\n"
         "  F11 or Alt+Enter switches full screen. Ctrl+Break (Ctrl+Pause) or Ctrl+C in the window,\n"
         "  Ctrl+C in the terminal, or closing the window is a break: the program ends through its\n"
         "  exit chain (the music stops) with exit status 130. A second Ctrl+C ends at once.\n"
         "  When the program ends by itself, its last text screen is printed to standard output and\n"
         "  stays in the window until a key is pressed. Without a sound device the run is silent;\n"
         "  without a display, use --headless.\n";
}

}  // namespace zub
