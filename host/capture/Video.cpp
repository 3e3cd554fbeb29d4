/*
 * Feeds a headless run's frames and sound into a video writer and decides at the end whether a
 * file comes out. OpenVideoSink checks the extension, loads FFmpeg and starts the writer, in that
 * order, because the writer calls FFmpeg through a table that must be filled first. The sink it
 * returns owns the writer. Close has to come before Commit, which only gives the closed file its
 * name; a run ended by a signal abandons the video without counting as an error.
 */
#include "host/capture/Video.h"

#include <algorithm>
#include <cstdio>

#include "host/Run.h"
#include "host/capture/VideoWriter.h"

namespace zub {

namespace {

class VideoSink final : public HeadlessSink {
 public:
  explicit VideoSink(std::unique_ptr<FfmpegVideoWriter> writer) : writer_(std::move(writer)) {}
  bool OnFrame(const Frame& frame, std::string& error) override {
    // Encoding happens on the writer's own threads, so a failure there shows only at the next
    // frame or sound block, here or in OnAudio.
    if (writer_->Failed(error)) return false;
    writer_->AddFrame(frame);
    return true;
  }
  bool OnAudio(const std::int16_t* stereo, std::size_t samples, std::string& error) override {
    if (writer_->Failed(error)) return false;
    writer_->AddAudio(stereo, samples);
    return true;
  }
  std::string SummaryFields(const RunReport& report) const override {
    if (report.signal) return {};
    const std::int64_t frames = writer_->Frames() + writer_->HoldFrames();
    // The fixed text takes 39 characters, which leaves 56 for the two numbers. The leading comma
    // means the fields continue an object that already has one.
    char text[96];
    std::snprintf(text, sizeof text, ",\n  \"videoFrames\": %lld,\n  \"videoSeconds\": %.6f",
                  static_cast<long long>(frames), writer_->SecondsOf(frames));
    return text;
  }
  // The video ends on the screen as the program left it; a run broken off leaves none.
  bool Close(Machine& machine, const RunReport& report, std::string& error) override {
    if (report.signal) {
      writer_->Abandon();
      Message("the run was broken off: no video written");
      return true;
    }
    // The writer's Close numbers the held frames itself, so the screen needs no time.
    Frame screen;
    screen.mode = machine.VgaChip().Mode();
    screen.dac = machine.VgaChip().Dac().data();
    screen.pixels = machine.Mem().Segment(kVideoSegment);
    screen.text = machine.Mem().Segment(kTextSegment);
    if (writer_->Close(screen, error)) return true;
    // False without Broken is a real failure, with its reason in `error`. Broken means a signal
    // came during the hold, which is treated like a run broken off earlier.
    if (!writer_->Broken()) return false;
    Message("the run was broken off: no video written");
    return true;
  }
  bool Commit(std::string& error) override { return writer_->Commit(error); }

 private:
  std::unique_ptr<FfmpegVideoWriter> writer_;
};

}  // namespace

std::unique_ptr<HeadlessSink> OpenVideoSink(const Options& options, const std::uint8_t* font, std::string& error) {
  const Format* format = FormatOf(options.video.file);
  if (!format) {
    error = "unknown video type '" + options.video.file + "' (.mp4, .mkv or .webm)";
    return nullptr;
  }
  if (!LoadFfmpeg(error)) return nullptr;
  ff.av_log_set_level(AV_LOG_ERROR);
  // The progress bar's goal: the run as long as the program expects it or the time limit, and the hold.
  double run = options.video.program.expectedSeconds;
  // An expected 300 s with a limit of 60 gives 60, as does a limit of 60 alone; with a hold of 6
  // the goal is 66. With neither known it stays 0, and the hold is not added.
  if (options.untilSeconds) run = run > 0 ? std::min(run, *options.untilSeconds) : *options.untilSeconds;
  auto writer =
      std::make_unique<FfmpegVideoWriter>(options.video, *format, font, run > 0 ? run + options.video.holdSeconds : 0);
  if (!writer->Start(error)) {
    // A failed Start leaves its temporary file, lock and contexts for Abandon to clear. An older
    // video under the target name survives, since no frame or sound has gone in yet.
    writer->Abandon();
    return nullptr;
  }
  return std::make_unique<VideoSink>(std::move(writer));
}

std::string VideoHelp() {
  return "video (headless):\n"
         "  --video FILE        write a video of the run: FILE.mp4 (H.264 and AAC), FILE.mkv (lossless FFV1\n"
         "                      and FLAC) or FILE.webm (VP9 and Opus); every retrace one frame at\n"
         "                      25175000/359200 (about 70.086) frames a second\n"
         "  --video-fps N       another frame rate (N or N/M): each frame shows the retrace on screen then\n"
         "  --video-size WxH    picture size, even numbers (default 1600x1200, mode 0x13 pixels 5 x 6);\n"
         "                      a size that is not 4:3 gets black bars\n"
         "  --video-hold SECS   the final screen at the end, in silence (default 6)\n"
         "  --video-quality Q   the encoder's rate factor, lower is better: 0-51 for .mp4 (default 23,\n"
         "                      about 13 Mbit/s at 1600x1200), 0-63 for .webm (default 24)\n"
         "  --video-bitrate R   a mean bit rate instead (such as 12M or 8000k)\n"
         "  --video-srt FILE    the lyrics as SubRip subtitles beside the video (the video holds them too)\n";
}

}  // namespace zub
