// zubplay: any four-channel ProTracker module through the intro's player on the virtual PC.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "font_table.h"
#include "host/Headless.h"
#include "host/Live.h"
#include "player/Player.h"
#include "zubplay/ZubPlay.h"

namespace {

constexpr char kUsage[] =
    "usage: zubplay FILE.mod [--device sb|dac|gus] [--seconds S] [--timeline FILE] [options]\n\n"
    "Plays a four-channel ProTracker module through the intro's player on a virtual PC, from order 0\n"
    "until the song first loops back (at most 600 virtual seconds), until S virtual seconds, or a key.\n\n"
    "  --device D       sb: the Sound Blaster at the --sb port (default), dac: the port DAC at the --dac\n"
    "                   port, gus: the Gravis Ultrasound at the --gus port\n"
    "  --seconds S      play S virtual seconds, loops included\n"
    "  --timeline FILE  one line per row as the player begins it: virtual milliseconds since the start,\n"
    "                   order position, row, pattern\n\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "zubplay: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  zub::Options options;
  std::string error;
  std::vector<std::pair<std::string, std::string>> extras;
  if (!zub::ParseOptions(argc, argv, options, error, {"--device", "--seconds", "--timeline"}, &extras)) {
    std::fprintf(stderr, "zubplay: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::printf("%s%s%s%s", kUsage, zub::MachineHelp().c_str(), zub::LiveHelp().c_str(),
                zub::HeadlessHelp().c_str());
    return 0;
  }
  if (options.positional.size() != 1) {
    std::fprintf(stderr, "zubplay: give one module file (see --help)\n");
    return 2;
  }
  const std::string file = options.positional[0];
  std::string device = "sb", timelineFile;
  ZubPlaySettingsType settings{};
  for (const auto& [name, value] : extras) {
    if (name == "--device") {
      device = value;
    } else if (name == "--timeline") {
      timelineFile = value;
    } else if (name == "--seconds") {
      char* end = nullptr;
      const double s = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end || !std::isfinite(s) || s <= 0 || s > 86400) {
        std::fprintf(stderr, "zubplay: bad --seconds '%s' (a positive number of seconds)\n", value.c_str());
        return 2;
      }
      settings.playMs = static_cast<std::uint32_t>(std::llround(s * 1000));
      if (settings.playMs == 0) settings.playMs = 1;
    }
  }
  if (device == "sb") {
    settings.device = DeviceSoundBlaster;
    settings.port = options.machine.sbPort.value_or(0x220);
  } else if (device == "dac") {
    settings.device = DeviceDac;
    settings.port = options.machine.dacPort.value_or(0x378);
  } else if (device == "gus") {
    settings.device = DeviceUltrasound;
    settings.port = options.machine.gusPort.value_or(0x240);
  } else {
    std::fprintf(stderr, "zubplay: bad --device '%s' (sb, dac or gus)\n", device.c_str());
    return 2;
  }
  options.programPath = file;
  auto machine = zub::BuildMachine(options, error);
  if (!machine) return Fail(error);
  if (machine->Config().programFile.empty()) return Fail(file + ": the file is empty");

  PlayerReset();
  ZubPlayReset();
  ZubPlaySettings = settings;
  zub::RunResult result;
  if (options.headless) {
    result = zub::RunHeadless(*machine, options, ZubPlayMain, FontTable).result;
  } else {
    const zub::LiveReport live = zub::RunLive(*machine, options, ZubPlayMain, FontTable, "zubplay", false);
    if (!live.error.empty()) return Fail(live.error);
    result = live.result;
  }
  if (!ZubPlayResult.error.empty()) return Fail(file + ": " + ZubPlayResult.error);

  if (!timelineFile.empty()) {
    std::ofstream out(timelineFile);
    for (const TimelineRow& r : ZubPlayResult.timeline) out << TimelineLine(r) << '\n';
    if (!out) return Fail("cannot write " + timelineFile);
  }
  static constexpr const char* kEnds[] = {"did not start", "the song looped", "time was up", "a key was pressed"};
  std::fprintf(stderr, "zubplay: %s: played %.3f virtual seconds, %zu rows, until %s; exit code %d\n", file.c_str(),
               ZubPlayResult.playedMs / 1000, ZubPlayResult.timeline.size(), kEnds[ZubPlayResult.end],
               result.exitCode);
  return result.exitCode;
}
