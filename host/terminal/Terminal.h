// Live play in a text terminal, without a window: the machine's sound through the sound device, one status
// line updated in place, and the keys of the terminal in raw mode. The terminal is put back as it was on
// every way out: the end of the run, exit, Ctrl+C, Ctrl+Z (and raw again after the shell's fg), and a
// fatal signal.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/Run.h"
#include "machine/Machine.h"

namespace zub {

// What a terminal's bytes mean: a character, Escape, or an arrow (its escape sequence).
enum class TerminalKeyKind { Character, Escape, Left, Right, Up, Down };
struct TerminalKey {
  TerminalKeyKind kind = TerminalKeyKind::Character;
  char character = 0;
  bool operator==(const TerminalKey&) const = default;
};
// A read that holds only ESC is the Escape key; ESC [ or ESC O with A..D are the arrows; other escape
// sequences (function keys, a paste's brackets) are passed over whole.
std::vector<TerminalKey> DecodeTerminalKeys(std::string_view bytes);

// Raw mode on the terminal of standard input for as long as it lives (no echo, no line editing, reads
// that do not wait); Ctrl+C and Ctrl+Z still raise their signals. Nothing happens when standard input
// is not a terminal.
class RawTerminal {
 public:
  RawTerminal();
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool Active() const { return active_; }
  // The keys typed since the last call.
  std::vector<TerminalKey> ReadKeys();

 private:
  bool active_ = false;
};

// How a terminal run went.
struct TerminalRun {
  RunResult result;
  std::uint64_t underruns = 0;  // times the sound device found the audio queue empty
};

class TerminalScreen;

// Plays runs one after another through one sound device, with the status line on standard output when it
// is a terminal (or, after ShowScreen, the text screen where the terminal has its room). `name` prefixes
// the messages.
class TerminalPlayer {
 public:
  // `libraryMessages`: what SDL's sound libraries (ALSA, PulseAudio) write to standard error while the
  // device is opened reaches the terminal; otherwise only the program's own line on a missing device does.
  explicit TerminalPlayer(std::string_view name, bool libraryMessages = false);
  ~TerminalPlayer();
  TerminalPlayer(const TerminalPlayer&) = delete;
  TerminalPlayer& operator=(const TerminalPlayer&) = delete;

  bool Silent() const;       // no sound device: paced by the host's clock
  bool ShowsStatus() const;  // standard output is a terminal
  // From now on, where the terminal has 80 x 25 cells or more, the machine's text screen is shown in them
  // (on the terminal's alternate screen, at most 20 times a second, only the cells that changed) in place
  // of the status line; a module's last status line stays when it ends. `utf8`: the terminal takes UTF-8.
  void ShowScreen(bool utf8);
  bool ShowsScreen() const;  // the text screen is on the terminal now
  int VolumePercent() const { return volume_; }
  std::uint64_t Underruns() const;  // times the sound device found the audio queue empty, in all runs

  // Runs `entry` on `machine` (bound already). About ten times a second the line `status` gives for the
  // columns it may take is shown, with the output volume and the pause, in place of the last one; at the end it stays
  // as the last line. An empty line is not shown; when standard output is no terminal, `status` is asked all the same.
  TerminalRun Run(Machine& machine, void (*entry)(), const std::function<std::string(std::size_t)>& status);

 private:
  class Host;
  struct Sound;
  std::string name_;
  // Ctrl+C, SIGTERM and SIGHUP end the module through the program's exit chain, for the whole list.
  std::unique_ptr<BreakSignals> signals_;
  std::unique_ptr<Sound> sound_;
  std::unique_ptr<TerminalScreen> screen_;
  RawTerminal raw_;
  bool showStatus_ = false;
  int volume_ = 100;
};

// The width of the terminal on standard output, 80 when it has none.
std::size_t TerminalColumns();
// Whether a line may be drawn over in place on `fd` (a carriage return, then the erase to the end of the
// line): a terminal whose TERM names one that can (not "dumb", not unset). Elsewhere plain lines.
bool RedrawsLines(int fd);

}  // namespace zub
