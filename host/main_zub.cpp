// zub: the intro on the virtual PC.
#include <cstdio>
#include <string>

#include "font_table.h"
#include "host/Headless.h"
#include "host/Live.h"
#include "intro/Intro.h"

int main(int argc, char** argv) {
  zub::Options options;
  std::string error;
  if (!zub::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "zub: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::printf("usage: zub [options]\n\nThe intro on a virtual PC with a Sound Blaster, a Gravis Ultrasound and a port DAC.\n\n%s%s%s",
                zub::MachineHelp().c_str(), zub::LiveHelp().c_str(), zub::HeadlessHelp().c_str());
    return 0;
  }
  if (!options.positional.empty()) {
    std::fprintf(stderr, "zub: unexpected argument '%s' (see --help)\n", options.positional[0].c_str());
    return 2;
  }
  auto machine = zub::BuildMachine(options, error);
  if (!machine) {
    std::fprintf(stderr, "zub: %s\n", error.c_str());
    return 1;
  }
  IntroReset();
  if (!options.headless) {
    const zub::LiveReport live = zub::RunLive(*machine, options, ZubMain, FontTable);
    if (!live.error.empty()) {
      std::fprintf(stderr, "zub: %s\n", live.error.c_str());
      return 1;
    }
    return live.result.exitCode;
  }
  const zub::HeadlessReport report = zub::RunHeadless(*machine, options, ZubMain, FontTable);
  std::string outputs;
  for (const auto& [what, path] : {std::pair{"frames", options.framesDir}, std::pair{"audio", options.wavFile},
                                   std::pair{"text screen", options.textFile}, std::pair{"summary", options.summaryFile}})
    if (!path.empty()) outputs += std::string(outputs.empty() ? "" : ", ") + what + " in " + path;
  std::fprintf(stderr, "zub: exit code %d after %.3f virtual seconds, %llu frames%s%s\n", report.result.exitCode,
               report.virtualSeconds, static_cast<unsigned long long>(report.frames), outputs.empty() ? "" : "; ",
               outputs.c_str());
  return report.result.exitCode;
}
