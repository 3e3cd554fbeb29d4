#include "host/capture/Headless.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/Render.h"
#include "host/capture/OutputFile.h"
#include "host/capture/Video.h"
#include "host/capture/Wav.h"
#include "machine/Binding.h"
#include "machine/Services.h"

namespace zub {

namespace {

class FramesSink final : public HeadlessSink {
 public:
  FramesSink(std::string dir, int step, const std::uint8_t* font) : dir_(std::move(dir)), step_(step), font_(font) {}
  bool Open(std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (!ec && !std::filesystem::is_directory(dir_, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) error = "cannot create the folder " + dir_ + ": " + ec.message();
    // A killed run's unfinished frames go once here, not at every frame.
    if (!ec) RemoveStaleTemporaries(dir_ + "/frame-");
    return !ec;
  }
  bool OnFrame(const Frame& frame, std::string& error) override {
    if (frame.index % static_cast<std::uint64_t>(step_) != 0) return true;
    RenderFrame(frame, font_, image_);
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frame.index));
    OutputFile file;
    if (!file.Open(dir_ + "/" + name, error, false)) return false;
    if (!WritePng(file, image_)) {
      error = "cannot write " + file.Path() + ": the PNG encoder failed";
      return false;
    }
    return file.Commit(error);
  }
  bool Close(Machine&, const RunReport&, std::string&) override { return true; }
  bool Commit(std::string&) override { return true; }

 private:
  std::string dir_;
  int step_;
  const std::uint8_t* font_;
  Image image_;
};

class WavSink final : public HeadlessSink {
 public:
  explicit WavSink(AudioStart start) : leadIn_(start, static_cast<int>(kAudioRateHz)) {}
  bool Open(const std::string& path, bool writeBehind, std::string& error) {
    return wav_.Open(path, static_cast<int>(kAudioRateHz), error, writeBehind);
  }
  bool OnAudio(const std::int16_t* stereo, std::size_t samples, std::string& error) override {
    const std::size_t before = leadIn_.Before(samples);
    if (wav_.Write(stereo + before, samples - before)) return true;
    return wav_.Close(error);  // the write failed: Close gives the reason
  }
  bool Close(Machine&, const RunReport&, std::string& error) override { return wav_.Close(error); }
  bool Commit(std::string& error) override { return wav_.Commit(error); }

 private:
  AudioLeadIn leadIn_;
  WavWriter wav_;
};

// A file written at the end of the run from what the machine and the report say.
class TextSink final : public HeadlessSink {
 public:
  using Compose = std::string (*)(Machine&, const RunReport&);
  explicit TextSink(Compose compose) : compose_(compose) {}
  bool Open(const std::string& path, std::string& error) { return file_.Open(path, error); }
  bool Close(Machine& machine, const RunReport& report, std::string& error) override {
    const std::string text = compose_(machine, report);
    file_.Write(text.data(), text.size());
    return file_.Close(error);
  }
  bool Commit(std::string& error) override { return file_.Commit(error); }

 private:
  Compose compose_;
  OutputFile file_;
};

std::string TextScreenFile(Machine& machine, const RunReport&) { return TextScreenUtf8(machine.TextScreen()); }
std::string SummaryFile(Machine&, const RunReport& report) { return report.summaryJson; }

class HeadlessHost final : public HostLink {
 public:
  HeadlessHost(Machine& machine, std::vector<std::unique_ptr<HeadlessSink>>& sinks)
      : machine_(machine), sinks_(sinks) {}

  void OnFrame(const Frame& frame) override {
    for (auto& sink : sinks_)
      if (error_.empty() && !sink->OnFrame(frame, error_)) StopRun();
    CheckSignals();
  }
  void Pace(Time) override {
    DrainAudio();
    CheckSignals();
  }
  void Diagnostic(std::string_view line) override {
    Message(line);
    lastDiagnostic_ = line;
  }

  void DrainAudio() {
    audio_.clear();
    machine_.Audio().Drain(audio_);
    for (auto& sink : sinks_)
      if (error_.empty() && !sink->OnAudio(audio_.data(), audio_.size(), error_)) StopRun();
  }
  const std::string& Error() const { return error_; }
  const std::string& LastDiagnostic() const { return lastDiagnostic_; }

 private:
  // An output that cannot be written makes the rest of the run pointless.
  void StopRun() { machine_.SetStopTime(machine_.Now()); }
  void CheckSignals() {
    if (BreakSignals::Raised() && !breakSent_) {
      breakSent_ = true;
      machine_.RequestBreak();
    }
  }

  Machine& machine_;
  std::vector<std::unique_ptr<HeadlessSink>>& sinks_;
  std::vector<std::int16_t> audio_;
  std::string error_, lastDiagnostic_;
  bool breakSent_ = false;
};

}  // namespace

std::vector<std::unique_ptr<HeadlessSink>> OpenSinks(const Options& options, const std::uint8_t* font,
                                                     std::string& error, AudioStart wavStart, bool helpers) {
  std::vector<std::unique_ptr<HeadlessSink>> sinks;
  auto add = [&](auto sink, auto&&... args) {
    if (!error.empty()) return;
    if (sink->Open(args..., error)) sinks.push_back(std::move(sink));
  };
  if (!options.framesDir.empty()) add(std::make_unique<FramesSink>(options.framesDir, options.frameStep, font));
  if (!options.wavFile.empty()) add(std::make_unique<WavSink>(wavStart), options.wavFile, helpers);
  if (!options.textFile.empty()) add(std::make_unique<TextSink>(TextScreenFile), options.textFile);
  if (!options.video.file.empty() && error.empty())
    if (auto video = OpenVideoSink(options, font, error)) sinks.push_back(std::move(video));
  if (!options.summaryFile.empty()) add(std::make_unique<TextSink>(SummaryFile), options.summaryFile);
  if (!error.empty()) sinks.clear();
  return sinks;
}

RunReport RunHeadless(Machine& machine, const Options& options, void (*entry)(), const std::uint8_t* font,
                      bool (*keep)(const RunResult&), AudioStart wavStart) {
  RunReport report;
  // Nobody listens to a headless run. Where it makes pictures too (frames, a video) and a core is idle for
  // them, the audio's filters run beside the machine, a batch behind it, and the WAV's blocks are written
  // on a thread of their own. A run that makes sound alone runs on the machine's thread: there the
  // helpers cost a quarter to a half more CPU time for up to a fifth less wall time.
  const bool pictures = !options.framesDir.empty() || !options.video.file.empty();
  const bool helpers = AudioMixer::WorkerForced().value_or(pictures && AudioMixer::WorkerPays());
  std::vector<std::unique_ptr<HeadlessSink>> sinks = OpenSinks(options, font, report.error, wavStart, helpers);
  if (!report.error.empty()) {
    report.errorStatus = kExitStatusOutputFailed;
    Message(report.error);
    return report;
  }
  HeadlessHost host(machine, sinks);
  machine.SetHost(&host);
  if (options.untilSeconds) machine.SetStopTime(static_cast<Time>(*options.untilSeconds * kNsPerSecond));
  BindMachine(&machine);
  // Held until the files are written: a signal then lets the writing finish.
  BreakSignals signals;
  if (helpers) machine.Audio().StartWorker(true);
  report.result = machine.Run(entry);
  report.signal = BreakSignals::Raised();
  machine.Audio().RenderUntil(machine.Now());
  machine.Audio().Finish();
  host.DrainAudio();
  machine.SetHost(nullptr);
  const auto summarize = [&] {
    FinishReport(machine, report);
    for (auto& sink : sinks)
      report.summaryJson.insert(report.summaryJson.size() - 3, sink->SummaryFields(report));  // before "\n}\n"
  };
  summarize();

  if (host.Error().empty() && keep && !keep(report.result)) {
    sinks.clear();
    return report;
  }
  // Every file is closed before any gets its name: a full disk shows at the last flush or the close.
  report.error = host.Error();
  // A signal after the program's end, while the outputs are finished (a video's hold), ends the run as one
  // before it would have: the outputs but the video are kept, the status is a break's, and the summary,
  // closed after the video, says so.
  int late = 0;
  for (auto& sink : sinks) {
    if (report.error.empty()) sink->Close(machine, report, report.error);
    if (!late && !report.signal && (late = BreakSignals::Raised())) {
      report.result.exitCode = kExitCodeBreak;
      summarize();
    }
  }
  if (report.error.empty()) {
    for (auto& sink : sinks)
      if (report.error.empty()) sink->Commit(report.error);
  }
  if (!report.error.empty()) {
    sinks.clear();  // what was not committed is removed
    report.errorStatus = kExitStatusOutputFailed;
    Message(report.error);
    return report;
  }
  if (!late && !report.signal && (late = BreakSignals::Raised())) report.result.exitCode = kExitCodeBreak;
  if (late) {
    report.signal = late;
    Message(SignalName(late) + ": broken off after the program's end");
  } else if (report.signal) {
    Message(SignalName(report.signal) + ": the program was ended through its exit chain");
  } else if (report.result.stopped) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", report.virtualSeconds);
    Message(std::string("stopped after ") + seconds + " virtual seconds: " + report.result.reason);
  } else if (report.result.exitCode != 0) {
    // A program that failed said why on its screen; a runtime error has said it here already.
    const std::string last = LastScreenLine(machine);
    if (!last.empty() && last != host.LastDiagnostic()) Message(last);
  }
  return report;
}

}  // namespace zub
