// zubplay's player screen, drawn by its program on the VGA's text screen at B800:0000 (80 x 25 cells of
// character and attribute) as the DOS players of the 1990s drew theirs: the title, the file and the
// device, the song's position and time, the playing pattern's rows around the row being played with
// each channel's cell as trackers write it, a level meter and the mute state per channel, the sample list
// and the keys. The foreground draws it once per vertical retrace; the timer interrupt never does.
#pragma once
#include <cstdint>

constexpr std::uint16_t kScreenColumns = 80;
constexpr std::uint16_t kScreenRows = 25;
// Where the parts of the screen lie.
constexpr std::uint16_t kScreenHeaderRow = 4;     // the channels' numbers, meters and mute states
constexpr std::uint16_t kScreenFirstCellRow = 5;  // the pattern's rows, the sample list or the help
constexpr std::uint16_t kScreenLastCellRow = 22;
constexpr std::uint16_t kScreenPlayingRow = 13;  // the row being played, in the middle of the pattern view
constexpr std::uint16_t kScreenRowNumberColumns = 3;

enum ScreenView : std::uint16_t { ScreenPattern, ScreenSamples, ScreenHelp };

// The screen's own state: the view shown and the first channel of the page of channels shown.
struct ScreenStateType {
  std::uint16_t view;
  std::uint16_t firstChannel;
};
extern ScreenStateType ScreenState;

// Draws the whole screen from ZubPlayStatus, ZubPlayInfo, the module's pattern blocks and the channels'
// mute states. Pure memory writes: it takes no virtual time.
void ScreenDraw();
// A key for the screen or the channels: 1-9 and 0 mute and unmute channels 1-10, the shifted digits of a
// US keyboard (! @ # $ % ^ & * ( )) play that channel alone (again: all of them), u unmutes every
// channel, [ and ] page across the channels where they do not fit, s shows the sample list, h and ? the
// help (the same key again, or Escape, goes back to the pattern). Returns 1 when the key was one of them.
std::uint16_t ScreenKey(std::uint8_t key);
// How wide a channel's cell is, and how many channels a page shows, for `channels` channels.
struct ScreenCells {
  std::uint16_t width;    // columns of one channel, its separator included
  std::uint16_t content;  // 10: "C-3 01 A0F", 6: "C-3 01", 3: "C-3"
  std::uint16_t perPage;
};
ScreenCells ScreenCellsFor(std::uint16_t channels);
// A cell as the pattern view writes it, in `content` characters (10, 6 or 3): note ("---" for none),
// sample number in decimal (".." for none), effect and parameter in hex ("..." for none).
void ScreenCellText(const std::uint8_t* cell, std::uint16_t content, char* out);
void ScreenReset();
