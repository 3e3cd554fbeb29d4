// The video writer: the run's frames and sound, as the headless run hands them over, encoded and written
// into one file by a few threads, under a temporary name until it is complete (host/capture/Video.h says what
// the file holds; docs/video.md how it is made).
//
// The threads and what each owns. The main thread is the machine's (it calls AddFrame, AddAudio, Close,
// Commit and Abandon); the workers convert pictures; the writing thread feeds the video encoder in file
// order; the sound's thread feeds the sound encoder. The encoders' own threads are theirs.
//
//   field                                        owner                       hand-over
//   options_, format_, font_, rate_, plan_       set in Start, read by all   before the threads start
//   nextPts_, retraces_, skipSamples_, early_,   the main thread
//     lastQueued_, chapters_, cues_, words_,
//     wordsFrom_, srt_, progress_
//   jobs_, pictures_, frames_, sounds_,          shared, under mutex_        changed_ wakes whoever waits:
//     soundEnd_, stopping_, failed_, error_                                  the main thread when there is
//                                                                            room, a worker for a picture to
//                                                                            convert, the writer for the
//                                                                            oldest job ready
//   a Job's snapshot and picture                 the worker that took it     state kWaiting -> kConverting
//                                                (state kConverting)         (a worker, under mutex_) ->
//                                                                            kReady (under mutex_): then
//                                                                            the writer's
//   last_, packet_                               the writing thread
//   sound_, soundPts_, soundFrame_,              the sound's thread
//     soundPacket_
//   muxer_ (the file), the streams               both writing threads,       muxing_: each packet is
//                                                under muxing_               written under it
//   video_, audio_ (the encoders)                the writing thread, the     opened in Start; closed in
//                                                sound's thread              Release after both are joined
//   subtitles_, the chapters of muxer_           the main thread             in Close, after both writing
//                                                                            threads are joined
//
// Rules: a thread touches a shared field only under mutex_; a job leaves jobs_ only from the front,
// taken by the writer; the main thread writes to the file (trailer, subtitles, chapters) only once the
// writing threads have ended (Close joins them first); a failure is recorded once (Fail) and every
// thread then drains what it is given without writing, so that the run is never held up.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/Options.h"
#include "host/Render.h"
#include "host/capture/OutputFile.h"
#include "host/capture/Video.h"
#include "host/capture/VideoLibrary.h"
#include "host/terminal/Terminal.h"

namespace zub {

struct Format {
  const char* extension;
  const char* muxer;
  const char* videoEncoder;
  const char* audioEncoder;
  const char* subtitleEncoder;
  AVPixelFormat pixels;
  std::int64_t audioBitRate;        // 0: lossless
  int defaultQuality, bestQuality;  // the video encoder's rate factor: the default and the highest number
};

// H.264's rate factor 23 (x264's own default) for a video site's upload: the site encodes it again, and
// at 1600 x 1200 it is 12.8 Mbit/s over the intro (418 MB), inside what the sites ask for at that size and rate.
constexpr Format kFormats[] = {
    {".mp4", "mp4", "libx264", "aac", "mov_text", AV_PIX_FMT_YUV420P, 192'000, 23, 51},
    {".mkv", "matroska", "ffv1", "flac", "subrip", AV_PIX_FMT_BGR0, 0, -1, -1},
    {".webm", "webm", "libvpx-vp9", "libopus", "webvtt", AV_PIX_FMT_YUV420P, 160'000, 24, 63},
};

// The format a file's extension names (upper or lower case), or null.
const Format* FormatOf(const std::string& path);

struct Snapshot {
  std::uint8_t mode = 3;
  std::vector<std::uint8_t> bytes;  // mode 0x13: pixels then DAC; text mode: the 80 x 25 cells

  explicit Snapshot(const Frame& f) : mode(f.mode) {
    if (mode == 0x13) {
      bytes.resize(64000 + 768);
      std::memcpy(bytes.data(), f.pixels, 64000);
      std::memcpy(bytes.data() + 64000, f.dac, 768);
    } else {
      bytes.assign(f.text, f.text + 4000);
    }
  }
  Frame AsFrame() const {
    Frame f;
    f.mode = mode;
    if (mode == 0x13) {
      f.pixels = bytes.data();
      f.dac = bytes.data() + 64000;
    } else {
      f.text = bytes.data();
    }
    return f;
  }
};

constexpr int kPictureAlign = 64;  // rows as the encoders' vector code likes them

struct FrameDeleter {
  void operator()(AVFrame* f) const { ff.av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// One step for the writing thread, in file order: a picture (converted by a worker first), the same
// picture again, a run of sound, or the end.
struct Job {
  enum Kind { kPicture, kRepeat, kSound, kEnd } kind = kPicture;
  enum State { kWaiting, kConverting, kReady } state = kReady;
  std::int64_t pts = 0;
  std::unique_ptr<Snapshot> snapshot;
  FramePtr picture;
  std::vector<std::int16_t> sound;
};

class Progress {
 public:
  // `expectedSeconds` of video in all, or 0 where that is not known.
  explicit Progress(double expectedSeconds)
      : shown_(RedrawsLines(STDERR_FILENO)), total_(expectedSeconds), start_(Clock::now()) {}
  void Update(double videoSeconds, std::uint64_t frames, bool now = false);
  void Clear() {
    if (drawn_) std::fprintf(stderr, "\r\x1b[K");
    drawn_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_;
  double total_;
  Clock::time_point start_, last_{};
  std::uint64_t calls_ = 0;
  bool drawn_ = false;
};

// The memory a video takes grows with its picture: the pictures queued and being converted, each
// worker's RGB picture, and the frames that the encoder's threads hold. At large sizes these are held to
// a budget (a few pictures, fewer threads); a size whose least needs more than the process can have is

struct MemoryPlan {
  unsigned workers = 1;
  std::size_t pictures = 8;  // queued and being converted
  int encoderThreads = 0;    // 0: the encoder's own choice
  double bytes = 0;          // what that takes at most, about
};
constexpr double kPictureBudgetBytes = 512.0 * (1 << 20), kEncoderBudgetBytes = 1024.0 * (1 << 20);
// What an encoder's thread holds of each pixel (x264 at 8192 x 8192: its frame, the filtered planes and
// its analysis, measured), and the frames it keeps beside its threads (references).
constexpr double kEncoderBytesPerPixel = 4.5;
constexpr int kEncoderFramesBeside = 3;

class FfmpegVideoWriter {
 public:
  FfmpegVideoWriter(const VideoOptions& options, const Format& format, const std::uint8_t* font, double expectedSeconds)
      : options_(options), format_(format), font_(font), progress_(expectedSeconds) {
    if (options.fpsNum > 0) {
      rate_ = {static_cast<int>(options.fpsNum), static_cast<int>(options.fpsDen)};
    } else {
      rate_ = {static_cast<int>(kRetraceRateNum), static_cast<int>(kRetraceRateDen)};
    }
    ff.av_reduce(&rate_.num, &rate_.den, rate_.num, rate_.den, 1 << 30);
  }
  ~FfmpegVideoWriter() { Abandon(); }

  bool Start(std::string& error);
  void AddFrame(const Frame& frame);
  void AddAudio(const std::int16_t* stereo, std::size_t count);
  bool Close(const Frame& finalScreen, std::string& error);
  bool Commit(std::string& error);
  void Abandon();
  // Close gave up for a signal.
  bool Broken() const { return broken_; }
  // The frames so far, and those the hold will add.
  std::int64_t Frames() const { return nextPts_; }
  std::int64_t HoldFrames() const {
    const std::int64_t hold = static_cast<std::int64_t>(options_.holdSeconds * rate_.num / rate_.den + 0.5);
    return nextPts_ + hold == 0 ? 1 : hold;
  }
  double SecondsOf(std::int64_t frames) const { return static_cast<double>(frames) * rate_.den / rate_.num; }
  bool Failed(std::string& error) {
    std::lock_guard lock(mutex_);
    if (failed_) error = error_;
    return failed_;
  }

 private:
  bool OpenVideo(std::string& error);
  bool OpenAudio(std::string& error);
  bool OpenSubtitles(std::string& error);
  bool PlanMemory(std::string& error);
  int Quality() const { return options_.quality >= 0 ? options_.quality : format_.defaultQuality; }
  // The part and the words the program shows, from the output frame `pts` on.
  void Mark(const VideoMarks& marks, std::int64_t pts);
  void EndCue(std::int64_t pts);
  bool AddChapters(std::size_t count);
  bool SetChapters();
  bool WriteSubtitles(std::string& error);
  void Push(std::unique_ptr<Job> job);
  void PushSound(std::vector<std::int16_t> sound);
  void PushPicture(const Frame& frame);
  void Convert();
  FramePtr NewPicture();
  void Write();
  void WriteSound();
  bool Encode(AVCodecContext* codec, AVStream* stream, AVPacket* packet, const AVFrame* frame);
  bool EncodeSound(bool last);
  void Fail(const std::string& message);
  void Stop();
  void Release();

  VideoOptions options_;
  const Format& format_;
  const std::uint8_t* font_;
  Progress progress_;
  AVRational rate_{};
  std::string target_, temp_;
  int pendingSlot_ = -1;  // temp_ in the table a second signal clears, or -1
  int lock_ = -1;         // holds temp_'s lock until it is renamed or removed
  AVFormatContext* muxer_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  AVCodecContext* subtitles_ = nullptr;
  AVStream* subtitleStream_ = nullptr;
  AVPacket* packet_ = nullptr;       // the writing thread's
  AVPacket* soundPacket_ = nullptr;  // the sound's thread's
  AVBufferPool* pool_ = nullptr;     // the pictures' memory
  bool finished_ = false;
  bool broken_ = false;
  bool begun_ = false;  // the run has begun: a failure removes an older file of the target's name

  // The main thread's side: output frames so far, the first retrace, sound before it.
  std::int64_t nextPts_ = 0;
  std::int64_t retraces_ = 0;
  std::optional<std::int64_t> skipSamples_;  // the sound before the first retrace, in samples
  std::vector<std::int16_t> early_;
  std::unique_ptr<Snapshot> lastQueued_;  // the screen of the last picture queued
  // The program's marks: the parts begun (part, first frame) and the words shown (first frame, end, text).
  struct Cue {
    std::int64_t start, end;
    std::string words;
  };
  std::vector<std::pair<int, std::int64_t>> chapters_;
  std::vector<Cue> cues_;
  std::string words_;
  std::int64_t wordsFrom_ = 0;
  OutputFile srt_;

  // Shared with the workers and the writing thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Job>> jobs_;
  std::size_t pictures_ = 0;  // pictures queued
  std::size_t maxPictures_ = 8;
  MemoryPlan plan_;
  std::size_t frames_ = 0;  // pictures and repeats queued
  static constexpr std::size_t kMaxQueuedFrames = 64;
  bool stopping_ = false;
  bool failed_ = false;
  std::string error_;
  std::vector<std::thread> workers_;
  std::thread writer_;
  // The sound goes to its own thread, which encodes it beside the pictures and ends with `soundEnd_`.
  std::deque<std::vector<std::int16_t>> sounds_;
  std::optional<std::int64_t> soundEnd_;  // the video's end, in frames
  std::thread soundWriter_;
  std::mutex muxing_;  // the file, written by both

  // The writing thread's own.
  FramePtr last_;
  // The sound's thread's own.
  std::vector<std::int16_t> sound_;  // not yet encoded
  std::int64_t soundPts_ = 0;
  FramePtr soundFrame_;
};

}  // namespace zub
