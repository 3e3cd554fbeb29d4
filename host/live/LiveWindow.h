// The live front end's window and the picture in it.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "host/Options.h"
#include "host/Render.h"
#include "host/live/LiveParts.h"
#include "host/live/Sdl.h"

namespace zub {

// The window and the picture in it, at 4:3 with black around it. With graphics hardware the picture goes
// up as a small texture and the GPU scales it; without, the CPU scales it straight into the window's own
// pixels. Either way the scaling is sharp: whole-number enlargement by nearest neighbour, and one smooth
// step only across the pixel edges that whole numbers cannot place (200 lines never map evenly onto 240·N).
class Screen {
 public:
  // Opens the window; on failure `error` says why and the result is null.
  static std::unique_ptr<Screen> Open(const Options& options, std::string_view title, std::string& error);

  // Shows the picture (and shows it again after the window changed); black before there is one.
  void Show(const Image& image);
  // Shows a mode 0x13 picture: 320 x 200 palette indices and the DAC's 256 six-bit colours.
  void ShowIndexed(const std::uint8_t* pixels, const std::uint8_t* dac);
  void ToggleFullscreen();
  // The display's refresh period (that of 60 Hz where the display does not tell).
  Time RefreshPeriod() const;
  void SetTitle(const std::string& title) { SDL_SetWindowTitle(window_.get(), title.c_str()); }
  void Hide() { SDL_HideWindow(window_.get()); }

 private:
  Screen() = default;

  // With no display SDL falls back to drivers that draw into memory; a window nobody can see is no
  // window, unless the user asked for that driver by name.
  static std::string InvisibleFallback();
  bool Create(const Options& options, const std::string& title);
  struct Indexed {
    const std::uint8_t* pixels;
    const std::uint8_t* dac;
  };
  // One of `image` and `indexed`, or neither (black).
  void ShowInSurface(const Image* image, const Indexed* indexed = nullptr);
  void ShowWithRenderer(const Image* image);

  // The intermediate picture of the given size, made when the size changes. False if it cannot be.
  bool Prescaled(int w, int h);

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
  Image rgb_;  // a mode 0x13 picture in RGB, for the renderer
  const SDL_Surface* surface_ = nullptr;
  int surfaceW_ = 0, surfaceH_ = 0;
};

}  // namespace zub
