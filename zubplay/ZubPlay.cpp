#include "zubplay/ZubPlay.h"

#include <cstdio>

#include "player/Engine.h"

ZubPlaySettingsType ZubPlaySettings;
ZubPlayResultType ZubPlayResult;

namespace {

constexpr char kFile[] = "ZUB.EXE";

zub::Time startTime;
std::uint16_t looped;
std::uint16_t lastPosition;

double MsSinceStart() { return static_cast<double>(VirtualTime() - startTime) / zub::kNsPerMs; }

// The song has looped when a row start enters an order position at or before the one it left: the wrap
// from the last position to 0, or a position jump back (also onto its own position).
void RecordRow(std::uint16_t positionEntered) {
  if (looped) return;
  const bool first = ZubPlayResult.timeline.empty();
  if (ZubPlaySettings.playMs == 0 && !first && positionEntered && PlayerState.orderPosition <= lastPosition) {
    looped = 1;
    return;
  }
  lastPosition = PlayerState.orderPosition;
  ZubPlayResult.timeline.push_back({MsSinceStart(), PlayerState.orderPosition, PlayerState.row, PlayerState.pattern});
}

std::string TagText() {
  std::string tag;
  for (char c : LoadFailure.tag) tag += c >= 0x20 && c < 0x7F ? c : '?';
  return tag;
}

std::string LoadFailureText() {
  switch (LoadFailure.kind) {
    case LoadCannotOpen: return "cannot open the file";
    case LoadUnsupportedTag: return "not a 4-channel module (tag " + TagText() + ")";
    case LoadSongLengthZero: return "song length 0";
    case LoadPatternMemory: return "not enough memory for pattern " + std::to_string(LoadFailure.item);
    case LoadTransferMemory: return "not enough memory for the transfer block";
    case LoadSampleMemory:
      return "not enough memory for sample " + std::to_string(LoadFailure.item) + " (" +
             std::to_string(LoadFailure.needed) + " bytes)";
    case LoadShortFile:
      return "the file ends after " + std::to_string(LoadFailure.available) + " bytes, before the " +
             std::to_string(LoadFailure.needed) + " that its headers announce";
    case LoadUltrasound:
      return "the samples need " + std::to_string(LoadFailure.needed) + " bytes of the Ultrasound's memory, the card has " +
             std::to_string(LoadFailure.available);
    default: return "the module could not be loaded";
  }
}

std::string PortText(std::uint16_t port) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", port);
  return text;
}

[[noreturn]] void Refuse(const std::string& why) {
  ZubPlayResult.error = why;
  Halt(1);
}

}  // namespace

void ZubPlayMain() {
  FileRec f;
  if (!TryOpenFile(f, kFile)) Refuse("cannot open the file (is it empty?)");
  PlayerModuleSize = FileSize(f);
  CloseFile(f);
  if (!PlayerInit(ZubPlaySettings.device, ZubPlaySettings.port)) {
    static constexpr const char* kDevices[] = {"no port DAC", "no Sound Blaster", "no Gravis Ultrasound"};
    Refuse(std::string(ZubPlaySettings.device <= DeviceUltrasound ? kDevices[ZubPlaySettings.device] : "no device") +
           " answers at port " + PortText(ZubPlaySettings.port));
  }
  LoadShortFileFails = 1;
  if (!PlayerLoad(kFile)) Refuse(LoadFailureText());

  PlayerRowHook = RecordRow;
  startTime = VirtualTime();
  PlayerStart(kZubPlayRate);
  const double limit = ZubPlaySettings.playMs ? ZubPlaySettings.playMs : kZubPlayLongestMs;
  ZubPlayResult.end = ZubPlayTimeUp;
  while (MsSinceStart() < limit) {
    if (looped) {
      ZubPlayResult.end = ZubPlaySongLooped;
      break;
    }
    if (KeyPressed()) {
      ReadKey();
      ZubPlayResult.end = ZubPlayKey;
      break;
    }
    Delay(1);
  }
  ZubPlayResult.playedMs = MsSinceStart();
  PlayerStop();
  PlayerRowHook = nullptr;
  Halt(0);
}

void ZubPlayReset() {
  ZubPlayResult = ZubPlayResultType{};
  looped = 0;
  lastPosition = 0;
  startTime = 0;
}

std::string TimelineLine(const TimelineRow& r) {
  char line[64];
  std::snprintf(line, sizeof line, "%.3f %u %u %u", r.ms, r.orderPosition, r.row, r.pattern);
  return line;
}
