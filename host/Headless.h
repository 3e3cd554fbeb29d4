// The headless front end: scripted keys at virtual times, then the program runs as fast as the host
// allows, and what was asked for is written: frames, audio, the final text screen, a summary.
#pragma once
#include <string>

#include "host/Options.h"

namespace zub {

struct HeadlessReport {
  RunResult result;
  double virtualSeconds = 0;
  std::uint64_t frames = 0;
  std::string summaryJson;
};

// Builds the machine from the options (with the program file loaded), types the scripted keys.
std::unique_ptr<Machine> BuildMachine(const Options& options, std::string& error);
// Runs `entry` on `machine` headless and writes the outputs the options name. `font` draws text frames.
HeadlessReport RunHeadless(Machine& machine, const Options& options, void (*entry)(), const std::uint8_t* font);
std::string SummaryJson(Machine& machine, const RunResult& result);

}  // namespace zub
