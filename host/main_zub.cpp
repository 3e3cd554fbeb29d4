// zub: the intro on the virtual PC.
#include <algorithm>
#include <cstdio>
#include <string>

#include "font_table.h"
#include "host/Run.h"
#include "host/Version.h"
#include "host/capture/Headless.h"
#include "host/capture/Video.h"
#include "host/live/Live.h"
#include "intro/Intro.h"
#include "player/Loader.h"
#include "texts.h"
#include "zub_version.h"

namespace {

// The scenes' names and the words on screen, read from the intro's published state at each frame.
zub::VideoMarks IntroMarks() {
  zub::VideoMarks marks;
  marks.part = static_cast<int>(IntroState.scene);
  const int couplet = IntroState.lyricCouplet;
  // The lines as they stand, without the spaces that place them.
  auto trimmed = [](std::string_view line) {
    const std::size_t from = line.find_first_not_of(' '), to = line.find_last_not_of(' ');
    return from == std::string_view::npos ? std::string() : std::string(line.substr(from, to - from + 1));
  };
  if (couplet >= 1 && couplet <= 56 && IntroState.lyricLines >= 1) {
    marks.words = trimmed(LyricTable.upper[couplet - 1]);
    if (IntroState.lyricLines >= 2) marks.words += "\n" + trimmed(LyricTable.lower[couplet - 1]);
  }
  return marks;
}

// The intro's run from the first retrace to its end, with the dialogue answered at once: on the Sound
// Blaster and on the Ultrasound, whose mixing rate sets another timer.
constexpr double kIntroSecondsSb = 255.5, kIntroSecondsGus = 257.7;

zub::VideoProgram IntroVideoProgram(const zub::Options& options) {
  zub::VideoProgram program;
  program.title = "ZUB";
  program.artist = "VaLLoRiaX";
  program.date = "1997";
  program.comment = "zub " ZUB_VERSION ", the intro on a virtual PC";
  program.parts = {"The dialogue", "Scene 1", "Scene 2", "The picture", "The fade", "The credits"};
  program.marks = IntroMarks;
  // The dialogue's first key picks the card; its second answered later puts the scenes off by as much.
  if (options.keys.size() >= 2 && (options.keys[0].key == '1' || options.keys[0].key == '2')) {
    double typed = 0;
    for (int i = 0; i < 2; ++i)
      if (options.keys[i].at) typed = std::max(typed, static_cast<double>(*options.keys[i].at) / zub::kNsPerSecond);
    program.expectedSeconds = typed + (options.keys[0].key == '1' ? kIntroSecondsSb : kIntroSecondsGus);
  }
  return program;
}

// The intro's screen says only that the music could not be loaded; the loader knows why.
void SayWhyNoMusic(const zub::RunReport& report) {
  if (report.error.empty() && report.result.exitCode != 0 && LoadFailure.kind != LoadOk)
    zub::Message("zub.exe: " + LoadFailureText());
}

}  // namespace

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
    std::printf("%s", zub::VersionText("zub").c_str());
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
  if (!options.video.subtitlesFile.empty() && options.video.file.empty()) {
    zub::Message("--video-srt needs --video");
    return zub::kExitStatusUsage;
  }
  options.video.program = IntroVideoProgram(options);
  auto machine = zub::BuildMachine(options, error);
  if (!machine) {
    zub::Message(error);
    return zub::kExitStatusCannotStart;
  }
  IntroReset();
  if (!options.headless) {
    const zub::RunReport live = zub::RunLive(*machine, options, ZubMain, FontTable);
    if (!live.error.empty()) zub::Message(live.error);
    SayWhyNoMusic(live);
    return zub::ExitStatus(live);
  }
  const zub::RunReport report = zub::RunHeadless(*machine, options, ZubMain, FontTable);
  SayWhyNoMusic(report);
  if (report.error.empty()) zub::Message(zub::RunSummaryLine(report, options));
  return zub::ExitStatus(report);
}
