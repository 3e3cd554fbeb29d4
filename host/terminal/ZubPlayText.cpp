/*
 * Turns the player's data structures into text: a status line fitted to a column count, a one-line
 * announcement, and a full description of a module as text or as JSON. Lines are built from small
 * helpers for clock times, device names and level meters, and their width is measured in
 * characters rather than bytes, since the text is UTF-8. The two descriptions share the effect
 * list and the time and pass-end helpers, while strings bound for JSON go through UTF-8 repair and
 * then escaping. Nothing here prints or keeps state between calls; each function returns its
 * result from its arguments.
 */
#include "host/terminal/ZubPlayText.h"

#include <algorithm>
#include <cstdio>

#include "host/Render.h"

namespace zub {

namespace {

// Indexed by effect number 0 to 15, which is also the bit number in the module's effects mask, so
// the order must not change.
constexpr const char* kEffects[16] = {"arpeggio",
                                      "portamento up",
                                      "portamento down",
                                      "tone portamento",
                                      "vibrato",
                                      "tone portamento and volume slide",
                                      "vibrato and volume slide",
                                      "tremolo",
                                      "panning (not played)",
                                      "sample offset",
                                      "volume slide",
                                      "position jump",
                                      "set volume",
                                      "pattern break",
                                      "extended",
                                      "speed or tempo"};
// Indexed by the second digit of an E effect, which is the bit number in the extendedEffects mask.
constexpr const char* kExtended[16] = {"filter (not played)",
                                       "fine portamento up",
                                       "fine portamento down",
                                       "glissando (not played)",
                                       "vibrato waveform (not played)",
                                       "finetune (not played)",
                                       "pattern loop",
                                       "tremolo waveform (not played)",
                                       "E8 (not played)",
                                       "retrigger",
                                       "fine volume up",
                                       "fine volume down",
                                       "note cut",
                                       "note delay",
                                       "pattern delay",
                                       "invert loop (not played)"};
constexpr char kHex[] = "0123456789ABCDEF";

// snprintf into a fixed buffer: a result longer than 255 characters is cut there, so text of
// unknown length is better appended outside. The arguments go through C varargs, so each must
// match its conversion, and a std::string has to be passed as c_str().
std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Continues a sentence after a duration and a comma. The loop position is used in the two cases
// that name one; any value other than the three listed reads as a song that does not loop in the
// time limit.
std::string PassEndText(std::uint16_t passEnd, std::uint16_t loopPosition) {
  switch (passEnd) {
    case ZubPlayPassWraps: return "then starts again from position 0";
    case ZubPlayPassJumpsBack: return "then loops back to position " + std::to_string(loopPosition);
    case ZubPlayPassJoins: return "then goes on into an earlier sub-song at position " + std::to_string(loopPosition);
    default: return "does not loop within " + ClockText(kZubPlayLongestMs);
  }
}
std::string PassEndText(const ZubPlayInfoType& info) { return PassEndText(info.passEnd, info.loopPosition); }

// These words are the values of "end" in the JSON, so changing one changes the output format for
// whoever parses it.
const char* PassEndName(std::uint16_t passEnd) {
  switch (passEnd) {
    case ZubPlayPassWraps: return "restarts";
    case ZubPlayPassJumpsBack: return "loops back";
    case ZubPlayPassJoins: return "joins";
    default: return "endless";
  }
}
const char* PassEndName(const ZubPlayInfoType& info) { return PassEndName(info.passEnd); }

// The time with its milliseconds, 65432 giving 1:05.432. For an endless pass `ms` is ignored and
// the limit is shown after ">".
std::string DurationText(std::uint32_t ms, std::uint16_t passEnd) {
  if (passEnd == ZubPlayPassEndless) return ">" + ClockText(kZubPlayLongestMs);
  return ClockText(ms) + Format(".%03u", ms % 1000);
}

}  // namespace

// Any device value other than the first two is named as the Ultrasound.
std::string DeviceName(std::uint16_t device, bool shortName) {
  switch (device) {
    case DeviceDac: return shortName ? "DAC" : "port DAC";
    case DeviceSoundBlaster: return shortName ? "SB" : "Sound Blaster";
    default: return shortName ? "GUS" : "Ultrasound";
  }
}

std::size_t Columns(const std::string& text) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character in UTF-8, so counting the others counts
  // characters. The cast keeps the test independent of whether char is signed.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The part below a second is dropped, not rounded. 3725000 ms is 3725 s and gives 1:02:05: 3725 /
// 3600 = 1, 62 % 60 = 2, 3725 % 60 = 5.
std::string ClockText(std::uint32_t ms) {
  const std::uint32_t s = ms / 1000;
  if (s >= 3600) return Format("%u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
  return Format("%u:%02u", s / 60, s % 60);
}

std::string PassText(const ZubPlayInfoType& info) {
  if (info.passEnd != ZubPlayPassEndless) return ClockText(info.passMs);
  std::string text = ">";
  return text += ClockText(kZubPlayLongestMs);
}

std::string LevelBar(int level, int cells, bool utf8) {
  static constexpr const char* kEighths[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
  // The clamp keeps the filled part between 0 and `cells`; without it `cells - full` below could
  // go negative and become a huge string length.
  level = level < 0 ? 0 : level > 64 ? 64 : level;
  std::string bar;
  if (!utf8) {
    // Adding half of 64 rounds to the nearest cell: level 40 in 4 cells is (160 + 32) / 64 = 3,
    // giving "### ".
    const int full = (level * cells + 32) / 64;
    return std::string(static_cast<std::size_t>(full), '#') + std::string(static_cast<std::size_t>(cells - full), ' ');
  }
  // The length in eighths of a cell, rounded down. Level 40 in 4 cells is 40 * 4 * 8 / 64 = 20:
  // two full blocks, a half block for the remaining 4, and a space.
  const int eighths = level * cells * 8 / 64;
  for (int c = 0; c < cells; ++c) {
    const int here = eighths - c * 8;
    bar += here >= 8 ? "█" : here > 0 ? kEighths[here] : " ";
  }
  return bar;
}

namespace {

// The first `columns` characters of UTF-8 text.
std::string FirstColumns(const std::string& text, std::size_t columns) {
  std::size_t n = 0;
  // The cut falls on the first byte of the character after the last one wanted, so no character is
  // split. The count goes up at first bytes alone, because && skips n++ for continuation bytes.
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == columns) return text.substr(0, i);
  return text;
}

// The start of `text` in at most `room` columns, cut with an ellipsis where it does not fit.
std::string CutName(const std::string& text, std::size_t room, bool utf8) {
  if (Columns(text) <= room) return text;
  std::string name;
  std::size_t n = 0;
  for (char c : text) {
    const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // Stops one column early to leave room for the ellipsis: "abcdef" in 4 columns keeps "abc" and
    // adds the mark. The test applies at first bytes only, so a character's continuation bytes
    // still follow it.
    if (starts && n + 1 >= room) break;
    name += c;
    n += starts;
  }
  // With no room at all the result is empty, without even the mark.
  if (room > 0) name += utf8 ? "…" : "~";
  return name;
}

}  // namespace

std::string FitLine(const std::string& head, const std::string& tail, std::size_t columns) {
  const std::size_t tailColumns = Columns(tail);
  if (Columns(head) + tailColumns <= columns) return head + tail;
  // Not even one character of the head would fit beside the "~", so the head is dropped whole.
  if (tailColumns + 1 >= columns) return FirstColumns(tail, columns);
  // The extra 1 is the column of the "~": a head of 10 and a tail of 5 in 12 columns keep 6 of the
  // head, 6 + 1 + 5 = 12.
  return FirstColumns(head, columns - tailColumns - 1) + "~" + tail;
}

std::string StatusLine(const StatusNames& names, std::uint16_t device, const ZubPlayStatusType& s, bool utf8,
                       std::size_t columns) {
  // A total at or above the limit is shown as the limit with ">" before it.
  std::string total = s.totalMs >= kZubPlayLongestMs ? ">" : "";
  total += ClockText(s.totalMs >= kZubPlayLongestMs ? kZubPlayLongestMs : s.totalMs);
  std::string time = ClockText(s.elapsedMs);
  (time += '/') += total;
  // One bar for each channel inside brackets. Four channels at 3 cells take 2 + 12 + 3 = 17
  // columns, the last 3 being the separators.
  auto meters = [&](int cells) {
    std::string m = "[";
    for (std::uint16_t ch = 0; ch < s.channelCount; ++ch) {
      if (ch && s.channelCount <= 8) m += '|';
      m += LevelBar(s.levels[ch], cells, utf8);
    }
    return m += ']';
  };
  // The title leads (the file's name where the module has none), then the place in the list.
  const bool titled = !names.title.empty();
  const std::string& name = titled ? names.title : names.file;
  const std::string place = names.count > 1 ? Format("  %zu/%zu", names.number, names.count) : std::string();
  const std::string file = titled ? "  " + names.file : std::string();
  std::string full = name + place + file;
  (full += "  ") += DeviceName(device);
  if (s.subsongCount > 1) full += Format("  sub-song %u/%u", s.subsong, s.subsongCount);
  // The padded fields keep their width as the numbers change, so what follows does not shift while
  // the line is redrawn.
  full += Format("  pos %3u/%-3u row %2u  pat %2u  speed %2u tempo %3u  ", s.orderPosition, s.songLength, s.row,
                 s.pattern, s.speed, s.tempo);
  (full += time) += "  ";
  // Four cells a meter for four channels, fewer for more, and above eight one cell each without bars
  // between them, so that a line of 32 stays within 100 columns.
  full += meters(s.channelCount <= 4 ? 4 : s.channelCount <= 8 ? 2 : 1);
  if (Columns(full) <= columns) return full;
  // Narrower, in steps: speed/tempo as trackers write it and smaller meters; no file name beside the
  // title; no device and song position; the name cut short. The name and the time go last, after the meters.
  const std::string position =
      Format("  pos %u/%u row %u pat %u  %u/%u", s.orderPosition, s.songLength, s.row, s.pattern, s.speed, s.tempo);
  const std::string small = meters(s.channelCount <= 4 ? 3 : 1);
  const std::string device2 = "  " + DeviceName(device, true) +
                              (s.subsongCount > 1 ? Format("  sub %u/%u", s.subsong, s.subsongCount) : std::string());
  // Ordered from widest to narrowest, so the first that fits keeps the most detail.
  for (const std::string& line :
       {name + place + file + device2 + position + "  " + time + "  " + small,
        name + place + device2 + position + "  " + time + "  " + small, name + place + "  " + time + "  " + small})
    if (Columns(line) <= columns) return line;
  // The name cut short: with the meters while it keeps a dozen columns, else without them.
  constexpr std::size_t kShortestName = 12;
  const std::string rest = place + "  " + time;
  // The 2 is the gap before the meters. For "  1:05/3:20" and four channels this is 11 + 2 + 17 =
  // 30, so the meters stay from 42 columns up.
  const std::size_t withMeters = Columns(rest) + 2 + Columns(small);
  if (columns >= withMeters + kShortestName) return CutName(name, columns - withMeters, utf8) + rest + "  " + small;
  // Where place and time alone exceed `columns`, the name gets 0 columns and the rest is returned
  // uncut, wider than asked. A caller that must not wrap has to cut it.
  return CutName(name, columns > Columns(rest) ? columns - Columns(rest) : 0, utf8) + rest;
}

std::string PlainLine(const std::string& file, std::uint16_t device, std::uint16_t port, const ZubPlayInfoType& info) {
  std::string line = file + ": ";
  if (info.title[0]) (line += '"') += TextScreenUtf8(info.title), line += "\", ";
  return line + PassText(info) + Format(", %u positions, ", info.songLength) + DeviceName(device) +
         Format(" at 0x%X", port);
}

// Effects 0x4001 with extended effects 0x0040 give "0 arpeggio, E6 pattern loop" as text and ["0",
// "E6"] as JSON.
std::string EffectsText(const ZubPlayInfoType& info, bool json) {
  std::string out;
  auto add = [&](const std::string& code, const char* name) {
    if (!out.empty()) out += ", ";
    if (json) {
      ((out += '"') += code) += '"';
    } else {
      ((out += code) += ' ') += name;
    }
  };
  for (int e = 0; e < 16; ++e) {
    if (!(info.effects >> e & 1)) continue;
    // With detail bits present, the E effects are listed one by one in place of the general entry;
    // without them "E extended" is listed.
    if (e == 0xE && info.extendedEffects) {
      for (int x = 0; x < 16; ++x)
        if (info.extendedEffects >> x & 1) add(std::string("E") + kHex[x], kExtended[x]);
      continue;
    }
    add(std::string(1, kHex[e]), kEffects[e]);
  }
  if (!json) return out.empty() ? "none" : out;
  std::string list = "[";
  return (list += out) += "]";
}

std::string InfoText(const std::string& file, const ZubPlayInfoType& info) {
  std::string t;
  t += "file      " + file + "\n";
  t += "title     " + TextScreenUtf8(info.title) + "\n";
  // The temporary string behind c_str() lives until the end of the full expression, so the pointer
  // is still valid while Format reads it.
  t += Format("format    %s%u samples, %u channels\n", info.tag[0] ? (std::string(info.tag) + ", ").c_str() : "",
              info.sampleCount, info.channelCount);
  t += Format("song      %u positions, %u patterns\n", info.songLength, info.patterns);
  t += "order    ";
  // Formatted one number at a time, so the list is not bound by Format's buffer.
  for (std::uint16_t p = 0; p < info.songLength; ++p) t += Format(" %u", info.orders[p]);
  t += "\n";
  t += "duration  " +
       (info.passEnd == ZubPlayPassEndless ? PassText(info)
                                           : ClockText(info.passMs) + Format(".%03u", info.passMs % 1000)) +
       ", " + PassEndText(info) + "\n";
  if (info.subsongCount > 1) {
    t += Format("sub-songs %u\n", info.subsongCount);
    for (std::uint16_t k = 0; k < info.subsongCount; ++k) {
      const ZubPlaySubsong& s = info.subsongs[k];
      t += Format("  %2u  from position %3u  ", k + 1, s.start) + DurationText(s.passMs, s.passEnd) + ", " +
           PassEndText(s.passEnd, s.loopPosition) + "\n";
    }
  }
  t += Format("start     speed %u, tempo %u\n", info.startSpeed, info.startTempo);
  t += "effects   " + EffectsText(info, false) + "\n";
  t += " #  name                    length  loop start  loop length  volume  finetune\n";
  for (std::uint16_t i = 0; i < kSampleSlots; ++i) {
    const ZubPlaySampleInfo& s = info.samples[i];
    const std::string name = TextScreenUtf8(s.name);
    // Padded by hand because printf widths count bytes, which would misalign names with characters
    // beyond ASCII. The min keeps the unsigned subtraction from wrapping when a name exceeds 22
    // columns.
    t += Format("%2u  ", i + 1) + name + std::string(22 - std::min<std::size_t>(22, Columns(name)), ' ') +
         Format(" %7u  %10u  %11u  %6u  %8d\n", s.length, s.loopStart, s.loopLength, s.volume, s.finetune);
  }
  return t;
}

std::string ValidUtf8(const std::string& text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    // 0xC0 and 0xC1 could only begin overlong forms and 0xF5 upwards would pass U+10FFFF, so they
    // get length 0, as does a continuation byte standing where a character should start.
    const unsigned char c = p[i];
    // The length the first byte announces, and the least and most code point of that length.
    const std::size_t length = c < 0x80                ? 1
                               : c >= 0xC2 && c < 0xE0 ? 2
                               : c >= 0xE0 && c < 0xF0 ? 3
                               : c >= 0xF0 && c < 0xF5 ? 4
                                                       : 0;
    std::uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    // Checked before the loop so that a sequence cut off by the end of the text is never read past
    // it.
    bool ok = length > 0 && i + length <= n;
    for (std::size_t k = 1; ok && k < length; ++k) {
      ok = (p[i + k] & 0xC0) == 0x80;
      code = code << 6 | (p[i + k] & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values above the Unicode range. E0 80 80 decodes to
    // 0, less than the 0x800 a three-byte form must reach, and ends as three replacement
    // characters.
    if (ok && (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))) ok = false;
    if (!ok) {
      out += "\uFFFD";  // U+FFFD REPLACEMENT CHARACTER in place of the byte
      // One byte is skipped, not the announced length, so valid text right after a bad byte
      // survives: C3 41 becomes U+FFFD and "A".
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Repair comes before escaping; the bytes of 0x80 and above that remain form whole characters
  // and are copied as they are.
  for (char c : ValidUtf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += Format("\\u%04x", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Strings go through JsonString and are appended outside Format, so its buffer cannot cut them or
// their closing quotes.
std::string InfoJson(const std::string& file, const ZubPlayInfoType& info) {
  std::string j = "{\"file\": " + JsonString(file) + ", \"title\": " + JsonString(TextScreenUtf8(info.title)) +
                  ", \"tag\": " + JsonString(TextScreenUtf8(info.tag)) +
                  Format(", \"channels\": %u, \"sampleCount\": %u", info.channelCount, info.sampleCount) +
                  Format(", \"songLength\": %u, \"positions\": [", info.songLength);
  for (std::uint16_t p = 0; p < info.songLength; ++p) j += Format(p ? ", %u" : "%u", info.orders[p]);
  j +=
      Format("], \"patterns\": %u, \"durationMs\": %u, \"end\": \"%s\"", info.patterns, info.passMs, PassEndName(info));
  if (info.passEnd == ZubPlayPassJumpsBack) j += Format(", \"loopPosition\": %u", info.loopPosition);
  j += ", \"subsongs\": [";
  for (std::uint16_t k = 0; k < info.subsongCount; ++k) {
    const ZubPlaySubsong& s = info.subsongs[k];
    j += Format("%s{\"start\": %u, \"durationMs\": %u, \"end\": \"%s\"", k ? ", " : "", s.start, s.passMs,
                PassEndName(s.passEnd));
    // The key is present only when the end refers to a position; otherwise it is left out rather
    // than written as 0.
    if (s.passEnd == ZubPlayPassJumpsBack || s.passEnd == ZubPlayPassJoins)
      j += Format(", \"loopPosition\": %u", s.loopPosition);
    j += "}";
  }
  j += "]";
  j += Format(", \"startSpeed\": %u, \"startTempo\": %u, \"effects\": ", info.startSpeed, info.startTempo) +
       EffectsText(info, true) + ", \"samples\": [";
  // All slots are written, the unnamed ones too, and "slot" counts from 1 as the text table does.
  for (std::uint16_t i = 0; i < kSampleSlots; ++i) {
    const ZubPlaySampleInfo& s = info.samples[i];
    j +=
        std::string(i ? ",\n  " : "\n  ") + Format("{\"slot\": %u, \"name\": ", i + 1) +
        JsonString(TextScreenUtf8(s.name)) +
        Format(
            ", \"length\": %u, \"loopStart\": %u, \"loopLength\": %u, \"loops\": %s, \"volume\": %u, \"finetune\": %d}",
            s.length, s.loopStart, s.loopLength, s.loops ? "true" : "false", s.volume, s.finetune);
  }
  return j + "]}";
}

}  // namespace zub
