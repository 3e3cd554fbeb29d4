// What both front ends share: the machine built from the options, the report of a run and its exit
// status, the signals that end a run through the program's exit chain, and messages on standard error
// under the running program's name.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/Options.h"

namespace zub {

// Exit statuses of the front ends besides the program's own: a bad command line, an input that cannot
// be read or a run that cannot start, an output that cannot be written (sysexits' EX_IOERR).
constexpr int kExitStatusUsage = 2;
constexpr int kExitStatusCannotStart = 1;
constexpr int kExitStatusOutputFailed = 74;

struct RunReport {
  RunResult result;
  double virtualSeconds = 0;
  std::uint64_t frames = 0;
  std::string summaryJson;
  // Set when the run could not start or an output could not be written; the process ends with
  // errorStatus instead of the program's exit code.
  std::string error;
  int errorStatus = kExitStatusCannotStart;
  int signal = 0;  // the signal that ended the run through the exit chain (exit code 130), or 0
  // The live front end's sound device.
  bool silent = false;          // no sound device: paced by the host clock
  std::uint64_t underruns = 0;  // times the sound device found the audio queue empty
};

int ExitStatus(const RunReport& report);
std::string SignalName(int number);
// "exit code 0 after 251.304 virtual seconds, 17591 frames; audio in zub.wav"
std::string RunSummaryLine(const RunReport& report, const Options& options);

// "zub" unless a front end says otherwise; every message begins with it.
void SetProgramName(std::string_view name);
const std::string& ProgramName();
// One line on standard error: "NAME: text".
void Message(std::string_view text);

// Builds the machine from the options (with the program file loaded), types the scripted keys.
std::unique_ptr<Machine> BuildMachine(const Options& options, std::string& error);
// Puts the scripted keys into the keyboard buffer, or on the timeline for those with a time.
void TypeKeys(Machine& machine, const std::vector<ScriptedKey>& keys);
// Fills the report's figures and summary from the machine after a run.
void FinishReport(Machine& machine, RunReport& report);
std::string SummaryJson(Machine& machine, const RunResult& result);
// The program's last words when it failed: the last non-empty line of its text screen.
std::string LastScreenLine(Machine& machine);

// SIGINT, SIGTERM and SIGHUP while a guard lives: the first asks the run to end through the program's
// exit chain (the front end sees Raised() and calls Machine::RequestBreak); a second one ends the
// process at once should the program not get there, after removing the outputs' temporary files and
// calling the emergency restore.
class BreakSignals {
 public:
  BreakSignals();
  ~BreakSignals();
  BreakSignals(const BreakSignals&) = delete;
  BreakSignals& operator=(const BreakSignals&) = delete;
  // The signal number, or 0.
  static int Raised();
  // What a second signal must put back before the process ends (async-signal-safe), or null.
  static void SetEmergencyRestore(void (*restore)());
};

}  // namespace zub
