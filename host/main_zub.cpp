// zub: the intro on the virtual PC.
#include <cstdio>
#include <string>

#include "font_table.h"
#include "host/Headless.h"
#include "host/Live.h"
#include "host/Run.h"
#include "host/Version.h"
#include "host/Video.h"
#include "intro/Intro.h"

int main(int argc, char** argv) {
  zub::SetProgramName("zub");
  zub::Options options;
  std::string error;
  if (!zub::ParseOptions(argc, argv, options, error)) {
    zub::Message(error);
    return zub::kExitStatusUsage;
  }
  if (options.help) {
    std::printf(
        "usage: zub [options]\n\nThe intro on a virtual PC with a Sound Blaster, a Gravis Ultrasound and a port "
        "DAC.\n\n  --help           this text\n  --version        the version, and the libraries it was built against "
        "and finds\n\n"
        "%s%s%s%s",
        zub::MachineHelp().c_str(), zub::LiveHelp().c_str(), zub::HeadlessHelp().c_str(), zub::VideoHelp().c_str());
    return 0;
  }
  if (options.version) {
    std::printf("%s", zub::VersionText("zub", true).c_str());
    return 0;
  }
  if (!options.positional.empty()) {
    zub::Message("unexpected argument '" + options.positional[0] + "' (see --help)");
    return zub::kExitStatusUsage;
  }
  if (!options.video.file.empty() && !options.headless) {
    zub::Message("--video needs --headless");
    return zub::kExitStatusUsage;
  }
  auto machine = zub::BuildMachine(options, error);
  if (!machine) {
    zub::Message(error);
    return zub::kExitStatusCannotStart;
  }
  IntroReset();
  if (!options.headless) {
    const zub::RunReport live = zub::RunLive(*machine, options, ZubMain, FontTable);
    if (!live.error.empty()) zub::Message(live.error);
    return zub::ExitStatus(live);
  }
  const zub::RunReport report = zub::RunHeadless(*machine, options, ZubMain, FontTable);
  if (report.error.empty()) zub::Message(zub::RunSummaryLine(report, options));
  return zub::ExitStatus(report);
}
