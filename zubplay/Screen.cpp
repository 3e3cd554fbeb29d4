/*
 * Paints the player's text screen straight into video memory and turns key presses into changes of
 * what is shown or heard. ScreenDraw repaints everything from the shared state of player and
 * module: four rows of status, the channel header, one of three views, then the footer. ScreenKey
 * draws nothing itself; it alters ScreenState and the channels' mute flags, and the next
 * ScreenDraw shows the result. Drawing and paging both ask ScreenCellsFor for the layout, so they
 * agree on how many channels make a page. Cell writes all go through Put, which does the clipping.
 */
#include "zubplay/Screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "player/Engine.h"
#include "zubplay/ZubPlay.h"

// Outlives a change of song, so firstChannel may point past the channels of the next one until
// ScreenDraw corrects it.
ScreenStateType ScreenState;

namespace {

// Text attributes: background in bits 6-4, foreground in bits 3-0.
constexpr std::uint8_t kTitleBar = 0x1F;   // white on blue
constexpr std::uint8_t kLabel = 0x07;      // grey
constexpr std::uint8_t kValue = 0x0F;      // white
constexpr std::uint8_t kDim = 0x08;        // dark grey
constexpr std::uint8_t kRowNumber = 0x03;  // cyan
constexpr std::uint8_t kNote = 0x0F;
constexpr std::uint8_t kSample = 0x0B;   // light cyan
constexpr std::uint8_t kEffect = 0x0E;   // yellow
constexpr std::uint8_t kPlaying = 0x1F;  // the row being played: white on blue
constexpr std::uint8_t kMeter = 0x0A;    // light green
constexpr std::uint8_t kMuted = 0x0C;    // light red
constexpr std::uint8_t kBar = 0x03;
constexpr std::uint8_t kHelpLine = 0x70;  // black on grey

// Code page 437.
constexpr std::uint8_t kFullBlock = 0xDB;
constexpr std::uint8_t kLeftHalf = 0xDD;
constexpr std::uint8_t kLightShade = 0xB0;
constexpr std::uint8_t kVertical = 0xB3;

constexpr const char* kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
constexpr char kHex[] = "0123456789ABCDEF";

// The shifted digits of a US keyboard, for channels 1..10.
constexpr char kSoloKeys[] = "!@#$%^&*()";
constexpr std::uint8_t kEscape = 27;

// The VGA's text screen in colour text mode.
constexpr std::uint16_t kTextScreenSegment = 0xB800;

std::uint8_t* Cells() { return SegmentPtr(kTextScreenSegment); }

// Each screen cell is two bytes, character then attribute. Positions off the screen are dropped;
// since they are unsigned, a right-aligned text too long for its row gets a wrapped, huge column
// and is dropped too.
void Put(std::uint16_t row, std::uint16_t column, std::uint8_t character, std::uint8_t attribute) {
  if (row >= kScreenRows || column >= kScreenColumns) return;
  std::uint8_t* cell = Cells() + 2 * (row * kScreenColumns + column);
  cell[0] = character;
  cell[1] = attribute;
}

// Writes `text` from `column` on; gives the column after it. Nothing beyond the row's end.
std::uint16_t Text(std::uint16_t row, std::uint16_t column, const char* text, std::uint8_t attribute) {
  for (; *text && column < kScreenColumns; ++text, ++column)
    Put(row, column, static_cast<std::uint8_t>(*text), attribute);
  return column;
}

void Fill(std::uint16_t row, std::uint16_t from, std::uint16_t to, std::uint8_t character, std::uint8_t attribute) {
  for (std::uint16_t c = from; c < to && c < kScreenColumns; ++c) Put(row, c, character, attribute);
}

void ClearRow(std::uint16_t row, std::uint8_t attribute = kLabel) { Fill(row, 0, kScreenColumns, ' ', attribute); }

// Gives the column after the text, as Text does, so that calls can be chained. The text is cut at
// 95 characters, and the values must match the format as for printf, because they are passed on
// unchanged.
template <class... Values>
std::uint16_t Format(std::uint16_t row, std::uint16_t column, std::uint8_t attribute, const char* format,
                     Values... values) {
  char text[96];
  std::snprintf(text, sizeof text, format, values...);
  return Text(row, column, text, attribute);
}

std::uint16_t Channels() { return PlayerState.channelCount; }

// Drops the fraction of a second and shows hours only from 3600 s on: 125000 ms gives "2:05",
// 3725000 ms gives "1:02:05".
std::string Clock(std::uint32_t ms) {
  char text[16];
  const std::uint32_t s = ms / 1000;
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", s / 60, s % 60);
  }
  return text;
}

const char* DeviceText(std::uint16_t device) {
  switch (device) {
    case DeviceDac: return "port DAC";
    case DeviceSoundBlaster: return "Sound Blaster";
    default: return "Ultrasound";
  }
}

// Fills rows 0 to 3. On rows 0 to 2 the right-aligned text is written last, so it stays whole
// where a long text from the left reaches it; it leaves the last column blank.
void DrawTop() {
  const ZubPlayStatusType& s = ZubPlayStatus;
  const ZubPlaySettingsType& z = ZubPlaySettings;
  ClearRow(0, kTitleBar);
  std::uint16_t c = Text(0, 1, "zubplay", kTitleBar);
  c = Text(0, c + 2, ZubPlayInfo.title[0] ? ZubPlayInfo.title : z.fileName.c_str(), kTitleBar);
  // The sub-song and the place in the list, where there is more than one.
  char place[48] = "";
  // Both parts share one buffer: the second is appended at the end of the first, or at the start
  // where there is no first. The two spaces are added only when a file number follows.
  if (s.subsongCount > 1)
    std::snprintf(place, sizeof place, "sub-song %u/%u%s", s.subsong, s.subsongCount, z.fileCount > 1 ? "  " : "");
  if (z.fileCount > 1)
    std::snprintf(place + std::strlen(place), sizeof place - std::strlen(place), "file %u of %u", z.fileNumber,
                  z.fileCount);
  Text(0, static_cast<std::uint16_t>(kScreenColumns - 1 - std::strlen(place)), place, kTitleBar);

  ClearRow(1);
  if (!z.fileName.empty()) {
    c = Text(1, 1, "file ", kLabel);
    char name[48];
    std::snprintf(name, sizeof name, "%.46s", z.fileName.c_str());
    Text(1, c, name, kValue);
  }
  char device[40];
  std::snprintf(device, sizeof device, "%s at 0x%X", DeviceText(z.device), z.port);
  Text(1, static_cast<std::uint16_t>(kScreenColumns - 1 - std::strlen(device)), device, kValue);

  ClearRow(2);
  c = Text(2, 1, "order ", kLabel);
  c = Format(2, c, kValue, "%03u/%03u", s.orderPosition, s.songLength);
  c = Text(2, c + 2, "pattern ", kLabel);
  c = Format(2, c, kValue, "%02u", s.pattern);
  c = Text(2, c + 2, "row ", kLabel);
  c = Format(2, c, kValue, "%02u", s.row);
  c = Text(2, c + 2, "speed ", kLabel);
  c = Format(2, c, kValue, "%u", s.speed);
  c = Text(2, c + 2, "tempo ", kLabel);
  Format(2, c, kValue, "%u", s.tempo);
  // A length at or over the limit is shown as the limit with ">" before it, and the bar below then
  // measures against the limit.
  const std::uint32_t total = std::min(s.totalMs, kZubPlayLongestMs);
  char time[32];
  std::snprintf(time, sizeof time, "%s / %s%s", Clock(s.elapsedMs).c_str(), s.totalMs >= kZubPlayLongestMs ? ">" : "",
                Clock(total).c_str());
  Text(2, static_cast<std::uint16_t>(kScreenColumns - 1 - std::strlen(time)), time, kValue);

  // The pass's progress, in half cells.
  ClearRow(3);
  constexpr std::uint16_t kBarCells = kScreenColumns - 2;
  // An unknown length of 0 leaves the bar empty instead of dividing by zero, and a time past the
  // end is held to a full bar. The product is taken in 32 bits before the division, so
  // kZubPlayLongestMs times twice kBarCells must fit there.
  const std::uint32_t halves = total ? std::min<std::uint32_t>(s.elapsedMs, total) * kBarCells * 2 / total : 0;
  for (std::uint16_t i = 0; i < kBarCells; ++i) {
    // The half cells left for this cell once those before it are filled. With halves = 5, cells 0
    // and 1 see 5 and 3 and are full, cell 2 sees 1 and gets a left half, and the rest are shaded.
    // The comparison keeps the unsigned difference from wrapping.
    const std::uint32_t here = halves > i * 2u ? halves - i * 2u : 0;
    Put(3, 1 + i, here >= 2 ? kFullBlock : here == 1 ? kLeftHalf : kLightShade, kBar);
  }
}

// The channels' numbers with their meters, or "muted".
void DrawHeader(const ScreenCells& cells) {
  ClearRow(kScreenHeaderRow);
  // One past the last channel shown; the last page may be only partly filled.
  const std::uint16_t last = std::min<std::uint16_t>(Channels(), ScreenState.firstChannel + cells.perPage);
  for (std::uint16_t ch = ScreenState.firstChannel; ch < last; ++ch) {
    const auto column =
        static_cast<std::uint16_t>(kScreenRowNumberColumns + (ch - ScreenState.firstChannel) * cells.width);
    Put(kScreenHeaderRow, column, kVertical, kDim);
    const std::uint16_t c = Format(kScreenHeaderRow, column + 1, kValue, "%u", ch + 1);
    // What the cell has left after its bar, the number and a blank. A cell 7 wide with a one-digit
    // number leaves 4, too few for "muted", so it shows "m"; a cell 4 wide leaves 1 and takes the
    // narrow form.
    const auto room = static_cast<std::uint16_t>(column + cells.width > c + 1 ? column + cells.width - (c + 1) : 0);
    // The limit of 64 also keeps the index into kShades within its five entries.
    const std::uint8_t level = std::min<std::uint8_t>(ZubPlayStatus.levels[ch], 64);
    if (room < 2) {
      // A narrow cell: one character right after the number, "m" or a shade as dense as the level.
      static constexpr std::uint8_t kShades[] = {' ', kLightShade, 0xB1, 0xB2, kFullBlock};
      // The division rounds up, so that any sound at all is visible: level 0 gives a blank, 1 to
      // 16 the lightest shade, 17 to 32 the next, and 49 to 64 the full block.
      if (c < column + cells.width)
        Put(kScreenHeaderRow, c, ChannelState[ch].muted ? 'm' : kShades[(level * 4 + 63) / 64],
            ChannelState[ch].muted ? kMuted : kMeter);
      continue;
    }
    if (ChannelState[ch].muted) {
      Text(kScreenHeaderRow, c + 1, room >= 5 ? "muted" : "m", kMuted);
      continue;
    }
    // Level 32 in a room of 4 gives 32 * 4 * 2 / 64 = 4 half cells, so two full blocks.
    const std::uint32_t halves = std::uint32_t{level} * room * 2 / 64;
    for (std::uint16_t i = 0; i < room; ++i) {
      const std::uint32_t here = halves > i * 2u ? halves - i * 2u : 0;
      Put(kScreenHeaderRow, c + 1 + i, here >= 2 ? kFullBlock : here == 1 ? kLeftHalf : ' ', kMeter);
    }
  }
}

// The row being played stays on one screen line and the pattern scrolls past it. A pattern number
// out of range or a block of 0 leaves the lines empty.
void DrawPattern(const ScreenCells& cells) {
  const ZubPlayStatusType& s = ZubPlayStatus;
  const std::uint16_t block = s.pattern < kPatternSlots ? ModuleData.patterns[s.pattern] : 0;
  const std::uint16_t last = std::min<std::uint16_t>(Channels(), ScreenState.firstChannel + cells.perPage);
  for (std::uint16_t line = kScreenFirstCellRow; line <= kScreenLastCellRow; ++line) {
    // Signed, because the lines above the playing one come out negative near the pattern's start;
    // they stay blank, as do those past its end.
    const int row = static_cast<int>(s.row) + line - kScreenPlayingRow;
    const bool playing = line == kScreenPlayingRow && s.playing;
    ClearRow(line, playing ? kPlaying : kLabel);
    if (row < 0 || row >= kRows || block == 0) continue;
    Format(line, 0, playing ? kPlaying : kRowNumber, "%02d", row);
    const std::uint8_t* data = SegmentPtr(block) + row * RowBytes();
    for (std::uint16_t ch = ScreenState.firstChannel; ch < last; ++ch) {
      const auto column =
          static_cast<std::uint16_t>(kScreenRowNumberColumns + (ch - ScreenState.firstChannel) * cells.width);
      Put(line, column, kVertical, playing ? kPlaying : kDim);
      char text[12];
      ScreenCellText(data + ch * kCellBytes, cells.content, text);
      for (std::uint16_t i = 0; i < cells.content; ++i) {
        // The columns follow ScreenCellText: 0 to 2 the note, 4 and 5 the sample, 7 to 9 the
        // effect.
        std::uint8_t attribute = i < 3 ? kNote : i < 6 ? kSample : kEffect;
        // This also dims the dash inside a note such as "C-3", so the next line gives it back the
        // note's colour; an empty "---" stays dim.
        if (text[i] == '.' || text[i] == '-') attribute = kDim;
        if (i == 1 && text[0] != '-') attribute = kNote;
        Put(line, column + 1 + i, static_cast<std::uint8_t>(text[i]), playing ? kPlaying : attribute);
      }
    }
  }
}

void DrawSamples() {
  ClearRow(kScreenFirstCellRow);
  // The widths in this heading add up to 39 and match those of the rows below, so a change to one
  // needs the same change in the other.
  for (int half = 0; half < 2; ++half)
    Format(kScreenFirstCellRow, static_cast<std::uint16_t>(half * 40), kDim, "%-2s %-22s%6s %s%3s %-2s", "#", "name",
           "length", "L", "vol", "ft");
  for (std::uint16_t line = kScreenFirstCellRow + 1; line <= kScreenLastCellRow; ++line) ClearRow(line);
  // With no count given, every slot is listed.
  const std::uint16_t count = ZubPlayInfo.sampleCount ? ZubPlayInfo.sampleCount : kSampleSlots;
  constexpr std::uint16_t kPerColumn = 16;
  for (std::uint16_t i = 0; i < count && i < kSampleSlots; ++i) {
    const ZubPlaySampleInfo& s = ZubPlayInfo.samples[i];
    const auto line = static_cast<std::uint16_t>(kScreenFirstCellRow + 1 + i % kPerColumn);
    const auto column = static_cast<std::uint16_t>(i / kPerColumn * 40);
    std::uint16_t c = Format(line, column, kSample, "%02u", i + 1);
    c = Format(line, c + 1, s.length ? kValue : kDim, "%-22.22s", s.name);
    // An empty slot still shows its number and its name, dimmed, but no figures.
    if (!s.length) continue;
    c = Format(line, c, kLabel, "%6u", s.length);
    c = Text(line, c + 1, s.loops ? "L" : "-", s.loops ? kEffect : kDim);
    c = Format(line, c, kLabel, "%3u", s.volume);
    Format(line, c + 1, kLabel, "%+d", s.finetune);
  }
}

// One string to a screen line. DrawHelp writes them all without testing the line, so the list must
// fit between kScreenFirstCellRow and kScreenLastCellRow.
constexpr const char* kHelp[] = {
    "Keys",
    "",
    "  1 ... 9, 0      mute or unmute channel 1 ... 10 (it goes on playing, silent)",
    "  ! @ # $ % ^ & * ( )   play that channel alone (again: all channels)",
    "                  (the shifted digits of a US keyboard)",
    "  u               unmute every channel",
    "  [ and ]         the previous and next page of channels, where they do not fit",
    "  s               the sample list (again: the pattern)",
    "  h or ?          this help (again, or Escape: the pattern)",
    "  Left, Right     the previous and next order position, at the next row",
    "  n, p            the next and previous file",
    "  >               the next sub-song (a part of the song that the others do not reach)",
    "  q or Escape     quit",
    "  in the terminal and the window: space pause, + and - the output volume",
};

void DrawHelp() {
  for (std::uint16_t line = kScreenFirstCellRow; line <= kScreenLastCellRow; ++line) ClearRow(line);
  std::uint16_t line = kScreenFirstCellRow;
  for (const char* text : kHelp) {
    Text(line, 2, text, line == kScreenFirstCellRow ? kValue : kLabel);
    ++line;
  }
}

// Row 23 names the visible channels only when they do not all fit on one page. The two control
// codes in the key line are code page 437's left and right arrows.
void DrawFooter() {
  ClearRow(23);
  ClearRow(24, kHelpLine);
  Text(24, 1, "h help  1-0 mute  !-) solo  u unmute  s samples  \x1B \x1A order  n p file  q quit", kHelpLine);
  if (Channels() > ScreenCellsFor(Channels()).perPage) {
    char page[40];
    const ScreenCells cells = ScreenCellsFor(Channels());
    std::snprintf(page, sizeof page, "channels %u-%u of %u  [ ]", ScreenState.firstChannel + 1,
                  std::min<std::uint16_t>(Channels(), ScreenState.firstChannel + cells.perPage), Channels());
    Text(23, static_cast<std::uint16_t>(kScreenColumns - 1 - std::strlen(page)), page, kLabel);
  }
}

void SetMuted(std::uint16_t channel, std::uint8_t muted) {
  if (channel < Channels()) ChannelState[channel].muted = muted;
}

}  // namespace

// Picks the fullest cell that lets all channels fit: note, sample and effect (10 characters), note
// and sample (6), or the note alone (3). The width includes one column for the vertical bar, hence
// the limits 11, 7 and 4. If even 4 columns each are too many, the channels are split into pages.
ScreenCells ScreenCellsFor(std::uint16_t channels) {
  constexpr std::uint16_t kRoom = kScreenColumns - kScreenRowNumberColumns;
  // Keeps the division below from dividing by zero when there are no channels.
  if (channels == 0) channels = 1;
  const std::uint16_t width = kRoom / channels;
  if (width >= 11) return {std::min<std::uint16_t>(width, 19), 10, channels};
  if (width >= 7) return {7, 6, channels};
  if (width >= 4) return {4, 3, channels};
  return {4, 3, kRoom / 4};
}

// Expects one byte each for sample, note, effect and parameter. The bytes 12, 25, 0x0C, 0x40 give
// "C-3 12 C40", and with a content of 6 just "C-3 12". At most 10 characters exist to copy, and
// `out` needs room for content + 1.
void ScreenCellText(const std::uint8_t* cell, std::uint16_t content, char* out) {
  const std::uint8_t sample = cell[0], note = cell[1], effect = cell[2], parameter = cell[3];
  char text[12];
  if (note >= 1 && note <= kNotes) {
    // Notes count from 1, so 25 is (24 % 12) = "C-" and 24 / 12 + 1 = octave 3. The terminator
    // lands in text[3], which the space must overwrite afterwards.
    std::snprintf(text, 4, "%s%u", kNoteNames[(note - 1) % 12], (note - 1) / 12 + 1);
  } else {
    std::memcpy(text, "---", 3);
  }
  text[3] = ' ';
  if (sample) {
    text[4] = static_cast<char>('0' + sample / 10 % 10);
    text[5] = static_cast<char>('0' + sample % 10);
  } else {
    text[4] = text[5] = '.';
  }
  text[6] = ' ';
  // Effect 0 counts as empty only if its parameter is 0 too: 0 with 0x37 is shown as "037".
  if (effect || parameter) {
    text[7] = kHex[effect & 15];
    text[8] = kHex[parameter >> 4];
    text[9] = kHex[parameter & 15];
  } else {
    text[7] = text[8] = text[9] = '.';
  }
  std::memcpy(out, text, content);
  out[content] = 0;
}

void ScreenDraw() {
  const ScreenCells cells = ScreenCellsFor(Channels());
  // Must come before the drawing, since header, pattern and footer all start from firstChannel.
  if (ScreenState.firstChannel >= Channels()) ScreenState.firstChannel = 0;
  DrawTop();
  DrawHeader(cells);
  switch (ScreenState.view) {
    case ScreenSamples: DrawSamples(); break;
    case ScreenHelp: DrawHelp(); break;
    default: DrawPattern(cells); break;
  }
  DrawFooter();
}

// Gives 1 when the key belongs to the screen, even if it changes nothing, such as the digit of a
// channel the song lacks, and 0 when the caller may use it.
std::uint16_t ScreenKey(std::uint8_t key) {
  const std::uint16_t channels = Channels();
  if (key >= '0' && key <= '9') {
    const std::uint16_t ch = key == '0' ? 9 : static_cast<std::uint16_t>(key - '1');
    if (ch < channels) SetMuted(ch, !ChannelState[ch].muted);
    return 1;
  }
  // strchr also finds the string's terminator, so a key of 0 would pass for an eleventh channel
  // without the test.
  if (const char* solo = key ? std::strchr(kSoloKeys, key) : nullptr) {
    const auto ch = static_cast<std::uint16_t>(solo - kSoloKeys);
    if (ch >= channels) return 1;
    // True only if this channel sounds and all others are muted; then the key unmutes everything.
    // Mutes set before the solo are not restored. With four channels, "@" mutes 1, 3 and 4, and a
    // second "@" frees all four.
    bool alone = !ChannelState[ch].muted;
    for (std::uint16_t other = 0; other < channels; ++other)
      if (other != ch && !ChannelState[other].muted) alone = false;
    for (std::uint16_t other = 0; other < channels; ++other) SetMuted(other, !alone && other != ch);
    return 1;
  }
  const ScreenCells cells = ScreenCellsFor(channels);
  switch (key) {
    case 'u':
    case 'U':
      for (std::uint16_t ch = 0; ch < channels; ++ch) SetMuted(ch, 0);
      return 1;
    case '[':
      // Less than a full page from the start goes to channel 0 rather than wrapping below it.
      ScreenState.firstChannel = ScreenState.firstChannel >= cells.perPage
                                     ? static_cast<std::uint16_t>(ScreenState.firstChannel - cells.perPage)
                                     : 0;
      return 1;
    case ']':
      // Moves on only if the next page has at least one channel.
      if (ScreenState.firstChannel + cells.perPage < channels)
        ScreenState.firstChannel = static_cast<std::uint16_t>(ScreenState.firstChannel + cells.perPage);
      return 1;
    case 's':
    case 'S': ScreenState.view = ScreenState.view == ScreenSamples ? ScreenPattern : ScreenSamples; return 1;
    case 'h':
    case 'H':
    case '?': ScreenState.view = ScreenState.view == ScreenHelp ? ScreenPattern : ScreenHelp; return 1;
    case kEscape:
      // In the pattern view there is nothing to close, so Escape is left to the caller.
      if (ScreenState.view == ScreenPattern) return 0;
      ScreenState.view = ScreenPattern;
      return 1;
    default: return 0;
  }
}

// Goes back to the defaults of ScreenStateType; the mutes live in ChannelState and are not
// touched.
void ScreenReset() { ScreenState = ScreenStateType{}; }
