// What zubplay prints of the modules it plays: the status line while one plays, the plain line for each
// when standard output is no terminal, and --info's description as text or JSON.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "zubplay/ZubPlay.h"

namespace zub {

// "Sound Blaster", "port DAC", "Ultrasound"; short: "SB", "DAC", "GUS".
std::string DeviceName(std::uint16_t device, bool shortName = false);
// m:ss, or h:mm:ss from an hour on.
std::string ClockText(std::uint32_t ms);
// The total of one pass as the status and the plain line give it: ">10:00" for a song that never loops.
std::string PassText(const ZubPlayInfoType& info);
// One channel's level, 0..64, as a bar of `cells` characters (eighths of a block in UTF-8, else '#').
std::string LevelBar(int level, int cells, bool utf8);
// What the status line names: the module's title (may be empty), the file, its place in the list.
struct StatusNames {
  std::string title;
  std::string file;
  std::size_t number = 1, count = 1;
};
// The status line while a module plays, in at most `columns` columns where it can be: the title first
// (the file's name without one), then "2/5" when the list has more than one file; narrower, it drops the
// details and then the meters, keeping the name (cut short) and the time.
std::string StatusLine(const StatusNames& names, std::uint16_t device, const ZubPlayStatusType& status, bool utf8,
                       std::size_t columns);
// `head` and `tail` in at most `columns` columns: the end of `head` gives way first ("~" where it was
// cut), then the end of `tail`. For progress lines redrawn in place, which must never wrap.
std::string FitLine(const std::string& head, const std::string& tail, std::size_t columns);
// Columns a line of UTF-8 takes, one per character.
std::size_t Columns(const std::string& text);
// The plain line of a module that starts to play.
std::string PlainLine(const std::string& file, std::uint16_t device, std::uint16_t port, const ZubPlayInfoType& info);
// --info: the module as text, and as one JSON object (no trailing newline).
std::string InfoText(const std::string& file, const ZubPlayInfoType& info);
std::string InfoJson(const std::string& file, const ZubPlayInfoType& info);
// A JSON string of `text`: quotes, backslashes and control characters escaped; a byte that is no part
// of valid UTF-8 (a file name in another encoding) becomes U+FFFD, so the output is valid UTF-8 and JSON.
std::string JsonString(const std::string& text);
// `text` with every byte that is no part of valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);
// Effect names: "0 arpeggio", "E6 pattern loop", ...
std::string EffectsText(const ZubPlayInfoType& info, bool json);

}  // namespace zub
