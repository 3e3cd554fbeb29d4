#include "host/Run.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <sstream>

#include "host/Render.h"
#include "host/capture/OutputFile.h"

namespace zub {

namespace {

// Built on first use, so a message can be written even before main has begun.
std::string& Name() {
  static std::string name = "zub";
  return name;
}

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Lock-free, so a handler may change it; an exchange, because with the video's threads two signals can
// be handled at once on two threads, and only one of them is the first.
std::atomic<int> raisedSignal{0};
// An atomic that used a lock could deadlock if a signal arrived while the lock was held.
static_assert(std::atomic<int>::is_always_lock_free);
// The pointer itself is volatile, since a handler reads what ordinary code sets.
void (*volatile emergencyRestore)() = nullptr;

// The second signal: no destructor will run, so the temporary files go now and what the front end
// changed (the terminal) is put back; then the signal's own default ends the process, at once (it is
// blocked while its handler runs).
void OnEmergencySignal(int number) {
  RemovePendingOutputs();
  if (void (*restore)() = emergencyRestore) restore();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(number, &fallback, nullptr);
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, number);
  pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
  raise(number);
}

// One handler for the first signal and every later one, in place until the guard ends: the handler is
// never reset to the default by the kernel (SA_RESETHAND would do that before this one runs, and a
// second signal taken by another thread in that moment would end the process with no clean-up).
void OnBreakSignal(int number) {
  int none = 0;
  if (!raisedSignal.compare_exchange_strong(none, number)) OnEmergencySignal(number);
}
struct sigaction previousActions[std::size(kBreakSignals)];
struct sigaction previousPipeAction;

}  // namespace

// An error outranks the program's own exit code, even when that code is 0.
int ExitStatus(const RunReport& report) { return report.error.empty() ? report.result.exitCode : report.errorStatus; }

std::string SignalName(int number) {
  switch (number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(number);
  }
}

// Outputs without a path are left out, and so is the video when a signal ended the run.
std::string RunSummaryLine(const RunReport& report, const Options& options) {
  std::string outputs;
  for (const auto& [what, path] :
       {std::pair{"frames", options.framesDir}, std::pair{"audio", options.wavFile},
        std::pair{"text screen", options.textFile}, std::pair{"summary", options.summaryFile},
        std::pair{"video", report.signal ? std::string() : options.video.file}})
    if (!path.empty()) outputs += std::string(outputs.empty() ? "" : ", ") + what + " in " + path;
  // Only the figures go through the fixed buffer; paths are appended as strings and cannot be cut
  // short.
  char line[160];
  std::snprintf(line, sizeof line, "exit code %d after %.3f virtual seconds, %llu frames", report.result.exitCode,
                report.virtualSeconds, static_cast<unsigned long long>(report.frames));
  return line + (outputs.empty() ? "" : "; " + outputs);
}

void SetProgramName(std::string_view name) { Name() = name; }
const std::string& ProgramName() { return Name(); }

void Message(std::string_view text) {
  // A string_view need not end in a null byte, so its length is passed as the precision.
  std::fprintf(stderr, "%s: %.*s\n", Name().c_str(), static_cast<int>(text.size()), text.data());
}

std::unique_ptr<Machine> BuildMachine(const Options& options, std::string& error) {
  MachineConfig config = options.machine;
  const std::string path = options.programPath.empty() ? SelfExecutablePath() : options.programPath;
  config.programFile = ReadFileBytes(path, error, options.programLimit);
  if (!error.empty()) return nullptr;
  auto machine = std::make_unique<Machine>(std::move(config));
  TypeKeys(*machine, options.keys);
  return machine;
}

void TypeKeys(Machine& machine, const std::vector<ScriptedKey>& keys) {
  for (const ScriptedKey& k : keys) {
    if (k.at) {
      machine.Keys().TypeAt(*k.at, k.key);
    } else {
      machine.Keys().Type(k.key);
    }
  }
  // Called once after all keys are in, and also when there are none.
  machine.ScheduleKeys();
}

// The summary is made from report.result, so that must be set first.
void FinishReport(Machine& machine, RunReport& report) {
  report.virtualSeconds = static_cast<double>(machine.Now()) / kNsPerSecond;
  report.frames = machine.Frames();
  report.summaryJson = SummaryJson(machine, report.result);
}

std::string SummaryJson(Machine& machine, const RunResult& result) {
  std::ostringstream j;
  // Applies to the floating-point figures only: 251.304 is written as 251.304000, and counts stay
  // whole.
  j.precision(6);
  j << std::fixed;
  j << "{\n  \"exitCode\": " << result.exitCode << ",\n  \"stopped\": " << (result.stopped ? "true" : "false");
  if (result.stopped) j << ",\n  \"reason\": \"" << result.reason << "\"";
  j << ",\n  \"virtualSeconds\": " << static_cast<double>(machine.Now()) / kNsPerSecond
    << ",\n  \"frames\": " << machine.Frames() << ",\n  \"timerDivisor\": " << machine.PitChip().Divisor()
    << ",\n  \"timerVectorIsBios\": " << (machine.TimerVectorIsBios() ? "true" : "false")
    << ",\n  \"videoMode\": " << int{machine.VgaChip().Mode()}
    << ",\n  \"dosClockLagSeconds\": " << machine.Clock().EpochSecondsAt(machine.Now()) - machine.DosEpochSeconds();
  // Quoted because JSON has no hexadecimal numbers; the stream is then put back to decimal.
  if (machine.Config().digest) j << ",\n  \"digest\": \"" << std::hex << machine.Digest() << std::dec << "\"";
  j << "\n}\n";
  return j.str();
}

// Searches from the end, line by line. For "Bad", a line of two spaces and a final line break, the
// first two steps find nothing and the third, with no line break left before it, returns "Bad". A
// blank screen gives an empty string.
std::string LastScreenLine(Machine& machine) {
  const std::string screen = TextScreenUtf8(machine.TextScreen());
  std::size_t end = screen.size();
  while (end > 0) {
    const std::size_t start = screen.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    std::string line = screen.substr(from, end - from);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
    if (!line.empty()) return line;
    if (start == std::string::npos) break;
    end = start;
  }
  return {};
}

BreakSignals::BreakSignals() {
  raisedSignal = 0;
  struct sigaction action {};
  action.sa_handler = OnBreakSignal;
  // The others wait while it runs: two signals at once are a first and a second.
  sigemptyset(&action.sa_mask);
  for (int other : kBreakSignals) sigaddset(&action.sa_mask, other);
  action.sa_flags = 0;
  for (std::size_t i = 0; i < std::size(kBreakSignals); ++i) sigaction(kBreakSignals[i], &action, &previousActions[i]);
  // A pipe closed by its reader (| head) is a write that failed, said as such with its file's name and
  // its clean-up, not the end of the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previousPipeAction);
}

BreakSignals::~BreakSignals() {
  for (std::size_t i = 0; i < std::size(kBreakSignals); ++i) sigaction(kBreakSignals[i], &previousActions[i], nullptr);
  sigaction(SIGPIPE, &previousPipeAction, nullptr);
}

int BreakSignals::Raised() { return raisedSignal; }

void BreakSignals::SetEmergencyRestore(void (*restore)()) { emergencyRestore = restore; }

}  // namespace zub
