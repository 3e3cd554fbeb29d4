// The live front end: the virtual PC in a window, its sound through the sound device, the keyboard into
// its keyboard buffer. The sound device sets the pace: the machine runs ahead of the speaker by a small,
// fixed amount of audio, so virtual time neither drifts from real time nor lets the sound run dry.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/Options.h"
#include "host/Run.h"

namespace zub {

// How far the machine runs ahead of the sound device, in output frames at 48 kHz, on top of the device's
// own buffer.
constexpr std::size_t kAudioAheadFrames = 960;   // 20 ms
constexpr std::size_t kAudioDeviceFrames = 512;  // 10.7 ms

// Runs `entry` on `machine` in a window titled `name`. Ports of the cards, warnings and errors go to
// standard error under the program's name (Message). When the program ends by itself, its last text
// screen is printed to standard output and, with `linger`, stays in the window until a key is pressed or
// the window is closed.
RunReport RunLive(Machine& machine, const Options& options, void (*entry)(), const std::uint8_t* font,
                  std::string_view name = "zub", bool linger = true);

// A window and a sound device that serve runs one after another (a playlist) as RunLive serves one.
// With `playerKeys`, the window's keys do what a music player's do in the terminal: space pauses and
// resumes (the virtual clock stops, the sound device is paused), + and - step the output volume for
// all the runs; the title shows both.
class LiveSession {
 public:
  // Null with `error` when there is no display.
  static std::unique_ptr<LiveSession> Open(const Options& options, std::string_view title, bool playerKeys,
                                           std::string& error);
  ~LiveSession();
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;
  // As RunLive; `last`: no run follows, so the sound device running dry after it is the end.
  RunReport Run(Machine& machine, void (*entry)(), const std::uint8_t* font, bool linger, bool last);

 private:
  class Host;
  LiveSession() = default;
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::string title_;
  bool playerKeys_ = false;
  int volume_ = 100;
};

// The live part of --help.
std::string LiveHelp();

}  // namespace zub
