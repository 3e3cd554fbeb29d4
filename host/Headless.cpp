/*
 * Runs a machine without a window and turns what it produces into files. BuildMachine loads the
 * program and queues the scripted keys; RunHeadless then attaches a host object, runs the entry
 * and writes the audio, text and summary that were asked for. During the run the machine calls the
 * host back: chosen frames become PNG files at once, while audio for a WAV gathers in memory until
 * the end. A failed write is reported on stderr and leaves the run's result as it was.
 */
#include "host/Headless.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/Render.h"
#include "machine/Binding.h"
#include "machine/Services.h"

namespace zub {

namespace {

// Holds the machine and the options by reference and the font by pointer, so they must outlive it.
class HeadlessHost final : public HostLink {
 public:
  HeadlessHost(Machine& machine, const Options& options, const std::uint8_t* font)
      : machine_(machine), options_(options), font_(font) {}

  void OnFrame(const Frame& frame) override {
    // With a step of 3, frames 0, 3 and 6 are written. The step must not be zero, as it divides
    // here; ParseOptions accepts nothing below 1.
    if (options_.framesDir.empty() || frame.index % static_cast<std::uint64_t>(options_.frameStep) != 0) return;
    RenderFrame(frame, font_, image_);
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frame.index));
    const std::string path = options_.framesDir + "/" + name;
    // Later frames are still tried after a failure, but failed_ keeps the message to the first
    // one.
    if (!WritePng(path, image_) && !failed_) {
      failed_ = true;
      std::fprintf(stderr, "zub: cannot write %s\n", path.c_str());
    }
  }
  // Returns without waiting, which lets the run go as fast as it can. Audio is drained even when
  // no WAV is wanted, and scratch_ is emptied first so that unwanted samples do not pile up.
  void Pace(Time) override {
    if (!options_.wavFile.empty()) {
      machine_.Audio().Drain(audio_);
    } else {
      scratch_.clear();
      machine_.Audio().Drain(scratch_);
    }
  }
  void Diagnostic(std::string_view line) override {
    // A string_view need not end in a null, so its length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }

  std::vector<std::int16_t>& Audio() { return audio_; }

 private:
  Machine& machine_;
  const Options& options_;
  const std::uint8_t* font_;
  Image image_;
  std::vector<std::int16_t> audio_, scratch_;
  bool failed_ = false;
};

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

std::unique_ptr<Machine> BuildMachine(const Options& options, std::string& error) {
  MachineConfig config = options.machine;
  const std::string path = options.programPath.empty() ? SelfExecutablePath() : options.programPath;
  config.programFile = ReadFileBytes(path, error);
  // ReadFileBytes sets the error on failure but does not clear it on success, so the caller must
  // pass an empty string.
  if (!error.empty()) return nullptr;
  auto machine = std::make_unique<Machine>(std::move(config));
  for (const ScriptedKey& k : options.keys) {
    if (k.at) {
      machine->Keys().TypeAt(*k.at, k.key);
    } else {
      machine->Keys().Type(k.key);
    }
  }
  machine->ScheduleKeys();
  return machine;
}

std::string SummaryJson(Machine& machine, const RunResult& result) {
  std::ostringstream j;
  j.precision(6);
  j << std::fixed;
  j << "{\n  \"exitCode\": " << result.exitCode << ",\n  \"stopped\": " << (result.stopped ? "true" : "false");
  if (result.stopped) j << ",\n  \"reason\": \"" << result.reason << "\"";
  j << ",\n  \"virtualSeconds\": " << static_cast<double>(machine.Now()) / kNsPerSecond
    << ",\n  \"frames\": " << machine.Frames() << ",\n  \"timerDivisor\": " << machine.PitChip().Divisor()
    << ",\n  \"timerVectorIsBios\": " << (machine.TimerVectorIsBios() ? "true" : "false")
    << ",\n  \"videoMode\": " << int{machine.VgaChip().Mode()}
    << ",\n  \"dosClockLagSeconds\": " << machine.Clock().EpochSecondsAt(machine.Now()) - machine.DosEpochSeconds()
    << "\n}\n";
  return j.str();
}

HeadlessReport RunHeadless(Machine& machine, const Options& options, void (*entry)(), const std::uint8_t* font) {
  HeadlessHost host(machine, options, font);
  if (!options.framesDir.empty()) std::filesystem::create_directories(options.framesDir);
  machine.SetHost(&host);
  if (options.untilSeconds) machine.SetStopTime(static_cast<Time>(*options.untilSeconds * kNsPerSecond));
  BindMachine(&machine);
  HeadlessReport report;
  report.result = machine.Run(entry);
  // Sound between the last Pace call and the end of the run is rendered and drained here; without
  // this the WAV would lack its tail.
  machine.Audio().RenderUntil(machine.Now());
  machine.Audio().Drain(host.Audio());
  // The host is local to this function, so the machine must let go of it before the return.
  machine.SetHost(nullptr);
  report.virtualSeconds = static_cast<double>(machine.Now()) / kNsPerSecond;
  report.frames = machine.Frames();
  report.summaryJson = SummaryJson(machine, report.result);
  if (report.result.stopped) std::fprintf(stderr, "zub: stopped after %.3f virtual seconds: %s\n", report.virtualSeconds,
                                          report.result.reason.c_str());
  if (!options.wavFile.empty() && !WriteWav(options.wavFile, host.Audio(), static_cast<int>(kAudioRateHz)))
    std::fprintf(stderr, "zub: cannot write %s\n", options.wavFile.c_str());
  if (!options.textFile.empty() && !WriteText(options.textFile, TextScreenUtf8(machine.TextScreen())))
    std::fprintf(stderr, "zub: cannot write %s\n", options.textFile.c_str());
  if (!options.summaryFile.empty() && !WriteText(options.summaryFile, report.summaryJson))
    std::fprintf(stderr, "zub: cannot write %s\n", options.summaryFile.c_str());
  return report;
}

}  // namespace zub
