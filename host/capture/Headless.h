// The headless front end: scripted keys at virtual times, then the program runs as fast as the host
// allows, and what was asked for is written: frames, audio, the final text screen, a summary.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/Options.h"
#include "host/Run.h"
#include "host/capture/Wav.h"

namespace zub {

// One output of a headless run. It is opened before the run starts (so that a bad path is reported at
// once), sees every frame and every block of audio as the run makes them, and is closed and then
// committed (renamed to its name) or thrown away when the run has ended. A false return carries a
// one-line `error`; the run then stops and no output is kept.
class HeadlessSink {
 public:
  virtual ~HeadlessSink() = default;
  virtual bool OnFrame(const Frame&, std::string& /*error*/) { return true; }
  virtual bool OnAudio(const std::int16_t* /*stereo*/, std::size_t /*samples*/, std::string& /*error*/) { return true; }
  // Members of its own for the run's JSON summary, each as `,\n  "name": value`; asked for once the run
  // has ended, before any output is closed.
  virtual std::string SummaryFields(const RunReport&) const { return {}; }
  // The run is over: the last bytes go out and the file is closed, still under a temporary name.
  virtual bool Close(Machine& machine, const RunReport& report, std::string& error) = 0;
  virtual bool Commit(std::string& error) = 0;
};

// The sinks the options ask for, opened; empty with `error` set when one cannot be.
// `helpers`: threads beside the machine's pay (the audio worker runs): the WAV's blocks are written on one
// of their own.
std::vector<std::unique_ptr<HeadlessSink>> OpenSinks(const Options& options, const std::uint8_t* font,
                                                     std::string& error, AudioStart wavStart = nullptr,
                                                     bool helpers = true);

// Runs `entry` on `machine` headless and writes the outputs the options name. `font` draws text frames.
// Messages (a stop, a failed program's last words, an output that cannot be written) go to standard
// error; ExitStatus(report) is what the process should end with.
// `keep`, where given, says whether the run made what its outputs are for: where it says no (zubplay's
// module refused), every output is thrown away and the front end says why.
// `wavStart`, where given, says where the WAV's audio begins (the frames and the video keep it all, in
// step with the pictures).
RunReport RunHeadless(Machine& machine, const Options& options, void (*entry)(), const std::uint8_t* font,
                      bool (*keep)(const RunResult&) = nullptr, AudioStart wavStart = nullptr);

}  // namespace zub
