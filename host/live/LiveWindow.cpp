#include "host/live/LiveWindow.h"

#include <algorithm>
#include <cstring>

namespace zub {

namespace {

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

}  // namespace

std::unique_ptr<Screen> Screen::Open(const Options& options, std::string_view title, std::string& error) {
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

void Screen::Show(const Image& image) {
  const Image* picture = image.width > 0 && image.height > 0 ? &image : nullptr;
  if (renderer_) {
    ShowWithRenderer(picture);
  } else {
    ShowInSurface(picture);
  }
}

void Screen::ToggleFullscreen() {
  const bool full = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window_.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
}

std::string Screen::InvisibleFallback() {
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  const char* current = SDL_GetCurrentVideoDriver();
  if ((asked && *asked) || !current) return {};
  const std::string driver = current;
  return driver == "offscreen" || driver == "dummy" ? driver : std::string();
}

bool Screen::Create(const Options& options, const std::string& title) {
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

Time Screen::RefreshPeriod() const {
  SDL_DisplayMode mode{};
  const int display = SDL_GetWindowDisplayIndex(window_.get());
  const int hz =
      display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
  return kNsPerSecond / hz;
}

void Screen::ShowIndexed(const std::uint8_t* pixels, const std::uint8_t* dac) {
  if (renderer_) {
    // The GPU takes the picture as RGB.
    Frame f;
    f.mode = 0x13;
    f.pixels = pixels;
    f.dac = dac;
    RenderFrame(f, nullptr, rgb_);
    ShowWithRenderer(&rgb_);
    return;
  }
  const Indexed picture{pixels, dac};
  ShowInSurface(nullptr, &picture);
}

void Screen::ShowInSurface(const Image* image, const Indexed* indexed) {
  SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
  if (!surface) return;
  const PixelRect fit = FitPicture(surface->w, surface->h);
  const SDL_PixelFormat* f = surface->format;
  auto byteAligned = [](Uint32 mask) {
    return mask == 0xFFu || mask == 0xFF00u || mask == 0xFF0000u || mask == 0xFF000000u;
  };
  const bool direct = f->BytesPerPixel == 4 && byteAligned(f->Rmask) && byteAligned(f->Gmask) && byteAligned(f->Bmask);
  if (surface != surface_ || surface->w != surfaceW_ || surface->h != surfaceH_) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(f, 0, 0, 0));  // the borders, once per size
    surface_ = surface;
    surfaceW_ = surface->w;
    surfaceH_ = surface->h;
  }
  // Mode 0x13 goes from its palette indices straight to the window's pixels, through the 256 colours
  // packed once for the window's format.
  auto scale = [&](std::uint32_t* out, int pitch, const PixelPacking& packing) {
    if (!indexed) {
      scaler_.Scale(image->rgb.data(), image->width, image->height, out, fit.w, fit.h, pitch, packing);
      return;
    }
    std::uint32_t palette[256];
    for (int i = 0; i < 256; ++i) {
      const std::uint8_t* c = indexed->dac + 3 * i;
      palette[i] = std::uint32_t{DacTo8Bit(c[0])} << packing.redShift |
                   std::uint32_t{DacTo8Bit(c[1])} << packing.greenShift |
                   std::uint32_t{DacTo8Bit(c[2])} << packing.blueShift | packing.filler;
    }
    scaler_.ScaleIndexed(indexed->pixels, palette, 320, 200, out, fit.w, fit.h, pitch);
  };
  if ((image || indexed) && fit.w > 0 && fit.h > 0) {
    if (direct) {
      const PixelPacking packing{f->Rshift, f->Gshift, f->Bshift, ~(f->Rmask | f->Gmask | f->Bmask)};
      if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
      auto* pixels = static_cast<std::uint8_t*>(surface->pixels) + fit.y * surface->pitch + fit.x * 4;
      scale(reinterpret_cast<std::uint32_t*>(pixels), surface->pitch / 4, packing);
      if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    } else {
      // An unusual window format: scale into a plain one and let SDL convert.
      std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> plain(
          SDL_CreateRGBSurfaceWithFormat(0, fit.w, fit.h, 32, SDL_PIXELFORMAT_ARGB8888), SDL_FreeSurface);
      if (!plain) return;
      scale(static_cast<std::uint32_t*>(plain->pixels), plain->pitch / 4, PixelPacking{});
      SDL_Rect dst{fit.x, fit.y, fit.w, fit.h};
      SDL_BlitSurface(plain.get(), nullptr, surface, &dst);
    }
  }
  SDL_UpdateWindowSurface(window_.get());
}

void Screen::ShowWithRenderer(const Image* image) {
  SDL_Renderer* r = renderer_.get();
  if (image && (!source_ || sourceW_ != image->width || sourceH_ != image->height)) {
    source_.reset(
        SDL_CreateTexture(r, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, image->width, image->height));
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

bool Screen::Prescaled(int w, int h) {
  if (prescaled_ && prescaledW_ == w && prescaledH_ == h) return true;
  prescaled_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h));
  prescaledW_ = w;
  prescaledH_ = h;
  if (!prescaled_) return false;
  SDL_SetTextureScaleMode(prescaled_.get(), SDL_ScaleModeLinear);
  return true;
}

}  // namespace zub
