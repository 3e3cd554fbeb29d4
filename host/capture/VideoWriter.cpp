/*
 * Turns retraces and sound into a video file through several threads. The run's thread queues jobs
 * with AddFrame and AddAudio; workers convert pictures in parallel, one thread encodes them in
 * file order and another encodes the sound, both handing packets to one muxer under `muxing_`. The
 * queues, their counts and the failure state are guarded by `mutex_`, and the waits share
 * `changed_`. Start comes first; Close queues the held screen, joins the threads and finishes the
 * file under its temporary name; Commit renames it. Abandon ends the work at any stage before that
 * and removes the files.
 */
#include "host/capture/VideoWriter.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/Run.h"
#include "host/capture/Video.h"
#include "machine/Audio.h"

namespace zub {

std::string ProgressLine(int columns, double done, double total, std::uint64_t frames, double speed) {
  const std::string head = ProgramName() + ": video ";
  char seconds[48], count[40], rate[32], left[32];
  // A run that outlasts its goal moves the goal along: 70 s done of 60 shows as 70.0/70.0. Zero
  // means not known, and then there is no bar and no time left.
  total = total > 0 ? std::max(total, done) : 0;
  if (total > 0) {
    std::snprintf(seconds, sizeof seconds, " %.1f/%.1f s", done, total);
  } else {
    std::snprintf(seconds, sizeof seconds, " %.1f s", done);
  }
  std::snprintf(count, sizeof count, ", %llu frames", static_cast<unsigned long long>(frames));
  std::snprintf(rate, sizeof rate, ", %.1fx real time", speed);
  left[0] = 0;
  if (total > 0 && speed > 0) {
    // Rounded to the nearest second: 60 of 300 s done at 8x leaves 240 / 8 = 30, shown as 0:30.
    const int s = static_cast<int>((total - done) / speed + 0.5);
    std::snprintf(left, sizeof left, ", %d:%02d left", s / 60, s % 60);
  }
  // The longest tail that leaves a bar of ten; one column stays free, as a line that reaches the last
  // one wraps on some terminals.
  const int room = std::max(columns - 1, 1);
  constexpr int kLeastBar = 10, kMostBar = 40;
  const std::string tails[] = {std::string(seconds) + count + rate + left, std::string(seconds) + rate + left,
                               std::string(seconds) + left, seconds};
  for (const std::string& tail : tails) {
    // The 2 is for the brackets. With 80 columns the room is 79, so a head and tail of 50
    // characters together leave a bar of 27.
    const int bar = std::min(kMostBar, room - static_cast<int>(head.size() + tail.size()) - 2);
    if (bar < kLeastBar) continue;
    // The head's last space is cut because each tail begins with one.
    if (total <= 0) return head.substr(0, head.size() - 1) + tail;
    // Of a bar of 40, 15 s out of 60 fill 10. The clamp keeps both string lengths below from going
    // negative.
    const int filled = std::clamp(static_cast<int>(bar * done / total), 0, bar);
    return head + "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(bar - filled), ' ') + "]" + tail;
  }
  // Not even the shortest tail leaves room for a bar of ten, so the seconds stand alone, cut to
  // the room there is.
  return (head.substr(0, head.size() - 1) + seconds).substr(0, static_cast<std::size_t>(room));
}

// The extension is compared in lower case, so RUN.MP4 counts as .mp4. The pointer returned goes
// into the table kFormats and needs no freeing; null means no known extension.
const Format* FormatOf(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const Format& f : kFormats)
    if (extension == f.extension) return &f;
  return nullptr;
}

// The bar as the terminal is wide now.
void Progress::Update(double videoSeconds, std::uint64_t frames, bool now) {
  // Two brakes keep this cheap when it is called for each retrace: the clock is read on one call
  // in eight, and the line is redrawn at most every 200 ms. `now` passes both.
  if (!shown_ || (!now && ++calls_ % 8 != 0)) return;
  const Clock::time_point at = Clock::now();
  if (!now && at - last_ < std::chrono::milliseconds(200)) return;
  last_ = at;
  const double wall = std::chrono::duration<double>(at - start_).count();
  const double speed = wall > 0 ? videoSeconds / wall : 0;
  // Asked each time: the terminal may have been resized.
  winsize size{};
  const int columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  const std::string line = ProgressLine(columns, videoSeconds, total_, frames, speed);
  // The carriage return goes back over the old line, and the escape sequence erases what a longer
  // one left to the right.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  drawn_ = true;
}

namespace {

// Only pointers and row lengths are taken, so the frame has to outlive the result.
Yuv420 PlanesOf(AVFrame* f) {
  Yuv420 planes;
  for (int i = 0; i < 3; ++i) planes.plane[i] = f->data[i], planes.stride[i] = f->linesize[i];
  return planes;
}

// The scaled picture into the encoder's planes.
void ToPlanes(const Image& in, AVFrame* out) {
  // The source holds three bytes a pixel as red, green, blue; the target four as blue, green, red
  // and a zero, so pure red 255, 0, 0 becomes 0, 0, 255, 0. Target rows step by linesize, which
  // may include padding.
  if (out->format == AV_PIX_FMT_BGR0) {
    const std::size_t stride = static_cast<std::size_t>(in.width) * 3;
    for (int y = 0; y < in.height; ++y) {
      const std::uint8_t* s = &in.rgb[y * stride];
      std::uint8_t* d = out->data[0] + static_cast<std::ptrdiff_t>(y) * out->linesize[0];
      for (int x = 0; x < in.width; ++x) {
        d[4 * x] = s[3 * x + 2];
        d[4 * x + 1] = s[3 * x + 1];
        d[4 * x + 2] = s[3 * x];
        d[4 * x + 3] = 0;
      }
    }
    return;
  }
  ToYuv420(in, PlanesOf(out));
}

// The memory the process may still take: what the system has available, within its address-space limit.
double AvailableBytes() {
  // Stays 0 where nothing can be read, which PlanMemory takes as not known.
  double available = 0;
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) available = static_cast<double>(kb) * 1024;
    std::fclose(f);
  }
  rlimit limit{};
  // The first number in statm is the whole mapped size in pages, which is what RLIMIT_AS limits. A
  // limit of 4 GB with 1 GB mapped leaves 3 GB, even if the system has 10 GB available.
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    unsigned long long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const double used = static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
    const double left = std::max(0.0, static_cast<double>(limit.rlim_cur) - used);
    available = available > 0 ? std::min(available, left) : left;
  }
  return available;
}

}  // namespace

// A step that fails returns at once and leaves what was already made in the members; the caller
// then has to call Abandon, as OpenVideoSink does.
bool FfmpegVideoWriter::Start(std::string& error) {
  // Through a symbolic link to the file it names; never over what is not a regular file (a device).
  std::error_code ec;
  const std::filesystem::path target(FollowLinks(options_.file));
  if (std::filesystem::exists(target, ec) && !std::filesystem::is_regular_file(target, ec)) {
    error = "cannot write a video to " + options_.file + ": not a regular file";
    return false;
  }
  target_ = target.string();
  // A temporary name beside the target (as every output has), created here and now, so that nothing else
  // is written over.
  std::string pattern;
  const int fd = MakeTemporary(target_, pattern, lock_);
  if (fd < 0) {
    error = "cannot write a video beside " + options_.file + ": " + std::strerror(errno);
    return false;
  }
  temp_ = pattern;
  // The table keeps these two pointers, so temp_ and target_ must not change until
  // UntrackPendingOutput.
  pendingSlot_ = TrackPendingOutput(temp_.c_str(), target_.c_str());
  // The descriptor only served to create the file; FFmpeg opens it again by name in avio_open.
  // lock_ is a second descriptor and goes on holding the lock.
  close(fd);
  // The muxer's context comes before the encoders, since they check its flags for global headers
  // and add their streams to it.
  int ret = ff.avformat_alloc_output_context2(&muxer_, nullptr, format_.muxer, temp_.c_str());
  if (ret < 0 || !muxer_) {
    error = std::string("this FFmpeg cannot write ") + format_.muxer + " files";
    return false;
  }
  // A negative default quality marks a lossless format. Asking one for a quality or a bit rate is
  // refused rather than passed over.
  if (format_.defaultQuality < 0 && (options_.quality >= 0 || options_.bitRate > 0)) {
    error = std::string("--video-quality and --video-bitrate are for .mp4 and .webm: ") + format_.extension +
            " is lossless";
    return false;
  }
  if (options_.quality > format_.bestQuality) {
    error = "bad --video-quality " + std::to_string(options_.quality) + " for " + format_.extension + " (0 to " +
            std::to_string(format_.bestQuality) + ")";
    return false;
  }
  // The order counts: OpenVideo takes its thread count from PlanMemory, and the streams are
  // numbered as they are made, so video, audio, subtitles.
  if (!PlanMemory(error) || !OpenVideo(error) || !OpenAudio(error) || !OpenSubtitles(error)) return false;
  const VideoProgram& program = options_.program;
  for (auto [key, value] : {std::pair{"title", &program.title},
                            {"artist", &program.artist},
                            {"date", &program.date},
                            {"comment", &program.comment}})
    if (!value->empty()) ff.av_dict_set(&muxer_->metadata, key, value->c_str(), 0);
  if ((ret = ff.avio_open(&muxer_->pb, temp_.c_str(), AVIO_FLAG_WRITE)) < 0) {
    error = "cannot write " + options_.file + ": " + AvError(ret);
    return false;
  }
  AVDictionary* muxing = nullptr;
  // With faststart the MP4 index is moved to the front when the trailer is written, so a player
  // can begin before it has the whole file.
  if (std::strcmp(format_.muxer, "mp4") == 0) ff.av_dict_set(&muxing, "movflags", "+faststart", 0);
  ret = ff.avformat_write_header(muxer_, &muxing);
  ff.av_dict_free(&muxing);
  if (ret < 0) {
    error = "cannot write " + options_.file + ": " + AvError(ret);
    return false;
  }
  // One packet for each encoding thread, so the two never share one.
  packet_ = ff.av_packet_alloc();
  soundPacket_ = ff.av_packet_alloc();
  // The pool's buffers all have this one size. NewPicture has to lay out its planes with the same
  // format, size and alignment, or they would not fit.
  const int pictureBytes = ff.av_image_get_buffer_size(format_.pixels, options_.width, options_.height, kPictureAlign);
  pool_ = pictureBytes > 0 ? ff.av_buffer_pool_init(static_cast<std::size_t>(pictureBytes), nullptr) : nullptr;
  if (!packet_ || !soundPacket_ || !pool_) {
    error = "out of memory for the video";
    return false;
  }
  maxPictures_ = plan_.pictures;
  // The threads start last: nothing after this can fail, and they find the encoders, the packets
  // and the pool ready.
  for (unsigned i = 0; i < plan_.workers; ++i) workers_.emplace_back([this] { Convert(); });
  writer_ = std::thread([this] { Write(); });
  soundWriter_ = std::thread([this] { WriteSound(); });
  return true;
}

// Chooses how many workers, queued pictures and encoder threads the memory allows, before the
// encoders are opened. The choice goes into plan_, which OpenVideo and Start read.
bool FfmpegVideoWriter::PlanMemory(std::string& error) {
  const double pixels = static_cast<double>(options_.width) * options_.height;
  const int bytes = ff.av_image_get_buffer_size(format_.pixels, options_.width, options_.height, kPictureAlign);
  if (bytes <= 0) {
    error = "out of memory for the video";
    return false;
  }
  // One picture in the encoder's format, and one scaled picture in RGB as each worker may hold:
  // 1600x1200 takes 5.76 MB in RGB.
  const double picture = bytes, rgb = pixels * 3;
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  auto cost = [&](const MemoryPlan& p) {
    // With no thread count set the estimate is one and a half threads a core, at most 16: 8 cores
    // count as 12.
    const double threads = p.encoderThreads > 0 ? p.encoderThreads : std::min(16.0, 1.5 * cores);
    return picture * static_cast<double>(p.pictures) + rgb * p.workers +
           pixels * kEncoderBytesPerPixel * (threads + kEncoderFramesBeside);
  };
  MemoryPlan plan;
  // 8 cores give 2 workers and 2 * 2 + 4 = 8 pictures, fewer where the picture budget is smaller,
  // but not under 3.
  plan.workers = std::clamp(cores / 4, 1u, 4u);
  plan.pictures = std::min<std::size_t>(
      2 * plan.workers + 4, std::max<std::size_t>(3, static_cast<std::size_t>(kPictureBudgetBytes / picture)));
  // Where the budget cut the pictures, extra workers would have nothing to convert into: 3
  // pictures keep 1 worker.
  plan.workers = std::clamp(static_cast<unsigned>(plan.pictures / 2), 1u, plan.workers);
  const double threads = kEncoderBudgetBytes / (pixels * kEncoderBytesPerPixel);
  // A thread count is set only where the encoder's budget holds fewer threads than one and a half
  // a core; at least one remains.
  if (threads < 1.5 * cores) plan.encoderThreads = std::max(1, static_cast<int>(threads));
  plan.bytes = cost(plan);
  const double available = AvailableBytes();
  // An unknown amount, 0, skips the check. A plan that does not fit is replaced by the smallest at
  // once, and only if that does not fit either is the video refused.
  if (available > 0 && plan.bytes > available) {
    // The least that works: three pictures, one worker, one thread of the encoder's.
    MemoryPlan least{1, 3, 1, 0};
    least.bytes = cost(least);
    if (least.bytes > available) {
      char text[160];
      std::snprintf(text, sizeof text, "a %dx%d video needs about %.1f GB of memory, and %.1f GB is free",
                    options_.width, options_.height, least.bytes / 1e9, available / 1e9);
      error = text;
      return false;
    }
    plan = least;
  }
  plan_ = plan;
  return true;
}

bool FfmpegVideoWriter::OpenVideo(std::string& error) {
  const AVCodec* codec = ff.avcodec_find_encoder_by_name(format_.videoEncoder);
  if (!codec) {
    error = std::string("this FFmpeg has no ") + format_.videoEncoder + " encoder for " + format_.extension + " video";
    return false;
  }
  video_ = ff.avcodec_alloc_context3(codec);
  video_->width = options_.width;
  video_->height = options_.height;
  video_->pix_fmt = format_.pixels;
  // One tick is one output frame, so a picture's pts is simply its number. At the retrace rate,
  // pts 125875 stands for 1796 s.
  video_->time_base = av_inv_q(rate_);
  video_->framerate = rate_;
  video_->sample_aspect_ratio = {1, 1};
  video_->thread_count = plan_.encoderThreads;
  // These fields only label the stream for players and convert nothing, so they have to agree with
  // the YUV the conversion produces.
  if (format_.pixels == AV_PIX_FMT_YUV420P) {
    video_->color_range = AVCOL_RANGE_MPEG;
    video_->colorspace = AVCOL_SPC_BT709;
    video_->color_primaries = AVCOL_PRI_BT709;
    video_->color_trc = AVCOL_TRC_BT709;
  }
  // Containers such as MP4 keep the codec's setup data in the file header instead of the packets.
  // The flag only works if set before the encoder is opened.
  if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* settings = nullptr;
  if (codec->id == AV_CODEC_ID_H264) {
    // The fastest preset: it leaves out the deblocking filter, which would only soften the pixels' hard
    // edges. The rate factor holds the quality (the glow's dithering costs bits, not looks).
    ff.av_dict_set(&settings, "preset", "ultrafast", 0);
    if (options_.bitRate > 0) {
      video_->bit_rate = options_.bitRate;
    } else {
      ff.av_dict_set(&settings, "crf", std::to_string(Quality()).c_str(), 0);
    }
  } else if (codec->id == AV_CODEC_ID_FFV1) {
    ff.av_dict_set(&settings, "level", "3", 0);  // version 3: slices, so that the encoder runs on threads
    ff.av_dict_set(&settings, "slices", "16", 0);
    ff.av_dict_set(&settings, "slicecrc", "1", 0);
    video_->thread_type = FF_THREAD_SLICE;
  } else if (codec->id == AV_CODEC_ID_VP9) {
    // libvpx takes no thread count of 0 as "as many as there are cores": it is given one.
    video_->thread_count = plan_.encoderThreads > 0
                               ? plan_.encoderThreads
                               : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    if (options_.bitRate > 0) {
      video_->bit_rate = options_.bitRate;
    } else {
      // For libvpx a rate factor with a bit rate of 0 means constant quality; any other rate would
      // act as a ceiling.
      video_->bit_rate = 0;
      ff.av_dict_set(&settings, "crf", std::to_string(Quality()).c_str(), 0);
    }
    ff.av_dict_set(&settings, "deadline", "realtime", 0);
    ff.av_dict_set(&settings, "cpu-used", "8", 0);
    ff.av_dict_set(&settings, "row-mt", "1", 0);
    ff.av_dict_set(&settings, "tile-columns", "2", 0);
  }
  const int ret = ff.avcodec_open2(video_, codec, &settings);
  ff.av_dict_free(&settings);
  if (ret < 0) {
    error = std::string("cannot open the ") + format_.videoEncoder + " encoder at " + std::to_string(options_.width) +
            "x" + std::to_string(options_.height) + ": " + AvError(ret);
    return false;
  }
  videoStream_ = ff.avformat_new_stream(muxer_, nullptr);
  ff.avcodec_parameters_from_context(videoStream_->codecpar, video_);
  // Only a proposal: writing the header may settle on another time base, so Encode rescales each
  // packet to the stream's.
  videoStream_->time_base = video_->time_base;
  videoStream_->avg_frame_rate = rate_;
  videoStream_->r_frame_rate = rate_;
  return true;
}

bool FfmpegVideoWriter::OpenAudio(std::string& error) {
  const AVCodec* codec = ff.avcodec_find_encoder_by_name(format_.audioEncoder);
  if (!codec) {
    error = std::string("this FFmpeg has no ") + format_.audioEncoder + " encoder for " + format_.extension + " audio";
    return false;
  }
  audio_ = ff.avcodec_alloc_context3(codec);
  audio_->sample_rate = static_cast<int>(kAudioRateHz);
  audio_->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
  // One tick is one sample for each channel, so soundPts_ counts samples.
  audio_->time_base = {1, static_cast<int>(kAudioRateHz)};
  audio_->bit_rate = format_.audioBitRate;
  audio_->sample_fmt = AV_SAMPLE_FMT_NONE;
  // Ordered by preference, and the first match stays: an encoder taking both S16 and S16P gets
  // S16. A format added here needs its own case in EncodeSound, whose default writes planar
  // floats.
  for (AVSampleFormat wanted : {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16P})
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
      if (*f == wanted && audio_->sample_fmt == AV_SAMPLE_FMT_NONE) audio_->sample_fmt = wanted;
  if (audio_->sample_fmt == AV_SAMPLE_FMT_NONE) {
    error = std::string("the ") + format_.audioEncoder + " encoder takes no sample format zub can give";
    return false;
  }
  if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int ret = ff.avcodec_open2(audio_, codec, nullptr);
  if (ret < 0) {
    error = std::string("cannot open the ") + format_.audioEncoder + " encoder: " + AvError(ret);
    return false;
  }
  audioStream_ = ff.avformat_new_stream(muxer_, nullptr);
  ff.avcodec_parameters_from_context(audioStream_->codecpar, audio_);
  audioStream_->time_base = audio_->time_base;
  soundFrame_.reset(ff.av_frame_alloc());
  return true;
}

// The words on screen as a subtitle stream: an encoder for the container's kind of text, which takes
// them as ASS events.
bool FfmpegVideoWriter::OpenSubtitles(std::string& error) {
  // Without marks there are no words, so the video gets no subtitle stream, and only asking for a
  // subtitle file is an error. With marks the stream is made whether or not that file is wanted.
  if (!options_.program.marks) {
    if (options_.subtitlesFile.empty()) return true;
    error = "--video-srt: this program shows no words to write";
    return false;
  }
  if (!options_.subtitlesFile.empty() && !srt_.Open(options_.subtitlesFile, error)) return false;
  const AVCodec* codec = ff.avcodec_find_encoder_by_name(format_.subtitleEncoder);
  if (!codec) {
    error = std::string("this FFmpeg has no ") + format_.subtitleEncoder + " encoder for " + format_.extension +
            " subtitles";
    return false;
  }
  subtitles_ = ff.avcodec_alloc_context3(codec);
  if (!subtitles_) {
    error = "out of memory for the video";
    return false;
  }
  subtitles_->time_base = {1, 1000};
  static constexpr char kHeader[] =
      "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 384\r\nPlayResY: 288\r\n\r\n"
      "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
      "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
      "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\r\n"
      "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\r\n\r\n"
      "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";
  // Taken from FFmpeg's allocator because avcodec_free_context frees it.
  subtitles_->subtitle_header = static_cast<std::uint8_t*>(ff.av_mallocz(sizeof kHeader));
  if (!subtitles_->subtitle_header) {
    error = "out of memory for the video";
    return false;
  }
  std::memcpy(subtitles_->subtitle_header, kHeader, sizeof kHeader);
  // The closing zero is copied too but not counted.
  subtitles_->subtitle_header_size = static_cast<int>(sizeof kHeader - 1);
  if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) subtitles_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int ret = ff.avcodec_open2(subtitles_, codec, nullptr);
  if (ret < 0) {
    error = std::string("cannot open the ") + format_.subtitleEncoder + " encoder: " + AvError(ret);
    return false;
  }
  subtitleStream_ = ff.avformat_new_stream(muxer_, nullptr);
  if (!subtitleStream_) {
    error = "out of memory for the video";
    return false;
  }
  ff.avcodec_parameters_from_context(subtitleStream_->codecpar, subtitles_);
  subtitleStream_->time_base = subtitles_->time_base;
  ff.av_dict_set(&subtitleStream_->metadata, "title", "lyrics", 0);
  return true;
}

// Called with the number of the next output frame. A chapter begins when the part changes, so
// going back to an earlier part begins another one; a part outside the list is passed over.
void FfmpegVideoWriter::Mark(const VideoMarks& marks, std::int64_t pts) {
  if (marks.part >= 0 && static_cast<std::size_t>(marks.part) < options_.program.parts.size() &&
      (chapters_.empty() || chapters_.back().first != marks.part))
    chapters_.emplace_back(marks.part, pts);
  // The old words end on the frame where the new ones begin. "A" from frame 10, "B" from 50 and
  // nothing from 90 give the cues 10 to 50 and 50 to 90.
  if (marks.words != words_) {
    EndCue(pts);
    words_ = marks.words;
    wordsFrom_ = pts;
  }
}

void FfmpegVideoWriter::EndCue(std::int64_t pts) {
  // Words replaced before an output frame was made have no length and are dropped. This can happen
  // where the output rate is below the retrace rate.
  if (!words_.empty() && pts > wordsFrom_) cues_.push_back({wordsFrom_, pts, words_});
  words_.clear();
}

// `count` chapters, with no times yet.
bool FfmpegVideoWriter::AddChapters(std::size_t count) {
  if (count == 0) return true;
  // The list and the chapters come from FFmpeg's allocator, as avformat_free_context frees both.
  // The count goes up with each chapter stored, so stopping halfway leaves a list that can still
  // be freed.
  void* list = ff.av_realloc_array(muxer_->chapters, muxer_->nb_chapters + count, sizeof(AVChapter*));
  if (!list) return false;
  muxer_->chapters = static_cast<AVChapter**>(list);
  for (std::size_t i = 0; i < count; ++i) {
    auto* chapter = static_cast<AVChapter*>(ff.av_mallocz(sizeof(AVChapter)));
    if (!chapter) return false;
    chapter->id = muxer_->nb_chapters + 1;
    chapter->time_base = av_inv_q(rate_);
    muxer_->chapters[muxer_->nb_chapters++] = chapter;
  }
  return true;
}

// The parts the run went through, each from its first frame to the next one's, the last to the end. They
// go in at the end, when their times are known: Matroska and WebM write them then, MP4 as Nero chapters
// (its QuickTime chapter track would have to be known before the first frame).
bool FfmpegVideoWriter::SetChapters() {
  if (options_.program.parts.empty()) return true;
  if (muxer_->nb_chapters < chapters_.size() && !AddChapters(chapters_.size() - muxer_->nb_chapters)) return false;
  for (std::size_t i = 0; i < chapters_.size(); ++i) {
    AVChapter* chapter = muxer_->chapters[i];
    chapter->start = chapters_[i].second;
    // With chapters starting at 0 and 700 and 1500 frames in all, the first runs from 0 to 700 and
    // the second from 700 to 1500.
    chapter->end = i + 1 < chapters_.size() ? chapters_[i + 1].second : nextPts_;
    ff.av_dict_set(&chapter->metadata, "title",
                   options_.program.parts[static_cast<std::size_t>(chapters_[i].first)].c_str(), 0);
  }
  return true;
}

// The cues into the subtitle stream and the sidecar file, now that the pictures and the sound are in.
bool FfmpegVideoWriter::WriteSubtitles(std::string& error) {
  if (!subtitles_) return true;
  const AVRational ms{1, 1000};
  std::string srt;
  std::vector<std::uint8_t> buffer(1 << 16);
  AVPacket* packet = ff.av_packet_alloc();
  if (!packet) {
    error = "out of memory for the video";
    return false;
  }
  bool ok = true;
  int number = 0;
  for (const Cue& cue : cues_) {
    // From frames to the nearest millisecond: at the retrace rate frame 70 is at 998.77 ms, so
    // 999. Cues that meet on a frame also meet on the millisecond, as both ends are converted
    // alike.
    const std::int64_t start = ff.av_rescale_q_rnd(cue.start, av_inv_q(rate_), ms, AV_ROUND_NEAR_INF);
    const std::int64_t end = ff.av_rescale_q_rnd(cue.end, av_inv_q(rate_), ms, AV_ROUND_NEAR_INF);
    // The fields of an ASS event as the encoder takes it, without times; these go in the packet. A
    // line break inside the words is written as \N.
    std::string ass = "0,0,Default,,0,0,0,,", text;
    for (char c : cue.words) ass += c == '\n' ? std::string("\\N") : std::string(1, c);
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_ASS;
    rect.ass = ass.data();
    AVSubtitleRect* rects[] = {&rect};
    AVSubtitle sub{};
    sub.format = 1;
    sub.num_rects = 1;
    sub.rects = rects;
    sub.pts = start * 1000;  // AV_TIME_BASE
    sub.end_display_time = static_cast<std::uint32_t>(end - start);
    const int bytes = ff.avcodec_encode_subtitle(subtitles_, buffer.data(), static_cast<int>(buffer.size()), &sub);
    if (bytes < 0) {
      error = std::string("the ") + format_.subtitleEncoder + " encoder failed: " + AvError(bytes);
      ok = false;
      break;
    }
    // The packet only borrows the buffer. FFmpeg copies data that has no reference count, so the
    // next cue may overwrite it. No lock is needed for the muxer, as Close has joined both
    // encoding threads by now.
    packet->data = buffer.data();
    packet->size = bytes;
    packet->pts = packet->dts = start;
    packet->duration = end - start;
    packet->stream_index = subtitleStream_->index;
    ff.av_packet_rescale_ts(packet, ms, subtitleStream_->time_base);
    const int ret = ff.av_interleaved_write_frame(muxer_, packet);
    if (ret < 0) {
      error = "cannot write " + options_.file + ": " + AvError(ret);
      ok = false;
      break;
    }
    // Hours, minutes, seconds and milliseconds as SubRip writes them: 3723045 becomes
    // 01:02:03,045.
    auto stamp = [](std::int64_t t) {
      char text[32];
      std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(t / 3'600'000),
                    static_cast<long long>(t / 60'000 % 60), static_cast<long long>(t / 1000 % 60),
                    static_cast<long long>(t % 1000));
      return std::string(text);
    };
    srt += std::to_string(++number) + "\n" + stamp(start) + " --> " + stamp(end) + "\n" + cue.words + "\n\n";
  }
  ff.av_packet_free(&packet);
  // A write that fails here is reported by srt_.Close in Close.
  if (ok && srt_.IsOpen()) srt_.Write(srt.data(), srt.size());
  return ok;
}

// Queues a job and holds the run back when the encoders fall behind. Sound and the end marker do
// not wait. Once stopping_ is set nothing waits, so the run cannot hang on threads that are gone.
void FfmpegVideoWriter::Push(std::unique_ptr<Job> job) {
  std::unique_lock lock(mutex_);
  // Pictures to convert hold the run back first; repeats, which take no converting, only a second ahead.
  const bool picture = job->kind == Job::kPicture, frame = picture || job->kind == Job::kRepeat;
  changed_.wait(lock, [&] {
    return stopping_ || ((!picture || pictures_ < maxPictures_) && (!frame || frames_ < kMaxQueuedFrames));
  });
  pictures_ += picture;
  frames_ += frame;
  if (job->kind == Job::kSound) {
    sounds_.push_back(std::move(job->sound));
  } else {
    // The video's end is also the sound's, so the sound thread learns it under the same lock.
    if (job->kind == Job::kEnd) soundEnd_ = job->pts;
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

void FfmpegVideoWriter::PushSound(std::vector<std::int16_t> sound) {
  if (sound.empty()) return;
  auto job = std::make_unique<Job>();
  job->kind = Job::kSound;
  job->sound = std::move(sound);
  Push(std::move(job));
}

// The next output frame: the screen, or a repeat of the last picture when the program left the screen as
// it was (most retraces of the scenes repeat one), which takes no work to convert.
void FfmpegVideoWriter::PushPicture(const Frame& frame) {
  auto job = std::make_unique<Job>();
  job->pts = nextPts_++;
  auto snapshot = std::make_unique<Snapshot>(frame);
  // Compared with the last picture queued, which need not be converted yet. The first frame has
  // nothing to compare with and so is a picture, which gives Write something to repeat.
  if (lastQueued_ && lastQueued_->bytes == snapshot->bytes && lastQueued_->mode == snapshot->mode) {
    job->kind = Job::kRepeat;
  } else {
    // A copy of its own, because the job's snapshot goes to a worker that frees it after
    // converting.
    lastQueued_ = std::make_unique<Snapshot>(*snapshot);
    job->snapshot = std::move(snapshot);
    job->state = Job::kWaiting;
  }
  Push(std::move(job));
}

void FfmpegVideoWriter::AddFrame(const Frame& frame) {
  begun_ = true;
  // On the first retrace its time is turned into samples, to the nearest one: at 48 kHz, 20 ms
  // leaves out 960. The sound kept so far then goes through AddAudio again, which now skips
  // instead of storing.
  if (!skipSamples_) {
    // The file's time 0 is this retrace: the sound before it is left out.
    skipSamples_ = (frame.time * static_cast<std::int64_t>(kAudioRateHz) + kNsPerSecond / 2) / kNsPerSecond;
    std::vector<std::int16_t> early = std::move(early_);
    AddAudio(early.data(), early.size());
  }
  // At the retrace rate each retrace gives one frame. At 30 frames a second a / b is about 2.34,
  // so frames 0, 1, 2 and 3 show retraces 0, 2, 4 and 7; at a rate above the retrace's the loop
  // below pushes some retraces more than once.
  const std::int64_t n = retraces_++;
  // Output frame k shows the retrace on screen at k / rate: floor(k * retrace rate / rate).
  const std::int64_t a = kRetraceRateNum * rate_.den, b = kRetraceRateDen * static_cast<std::int64_t>(rate_.num);
  // Asked before the pictures are pushed, so a change starts at the first output frame that can
  // show it.
  if (options_.program.marks) Mark(options_.program.marks(), nextPts_);
  while (nextPts_ * a / b == n) PushPicture(frame);
  progress_.Update(SecondsOf(nextPts_), static_cast<std::uint64_t>(nextPts_));
}

// `count` is in single values, two for each stereo sample. Until the first frame sets the file's
// time 0 the sound is only kept.
void FfmpegVideoWriter::AddAudio(const std::int16_t* stereo, std::size_t count) {
  begun_ = true;
  if (!skipSamples_) {
    early_.insert(early_.end(), stereo, stereo + count);
    return;
  }
  // With 100 samples to skip, a block of 480 values loses its first 200 and the rest is queued. A
  // block of 120 is dropped whole and leaves 40 samples to skip.
  const std::size_t skip = std::min(count, static_cast<std::size_t>(*skipSamples_) * 2);
  *skipSamples_ -= static_cast<std::int64_t>(skip / 2);
  PushSound(std::vector<std::int16_t>(stereo + skip, stereo + count));
}

bool FfmpegVideoWriter::Close(const Frame& finalScreen, std::string& error) {
  // Without a single frame there is no first retrace to line up with, so all the sound kept goes
  // in.
  if (!skipSamples_) skipSamples_ = 0;
  std::vector<std::int16_t> early = std::move(early_);
  PushSound(std::move(early));
  // The final screen for the hold, at least one frame in all. A signal now ends it, as it ends the run.
  if (options_.program.marks) Mark(options_.program.marks(), nextPts_);
  const std::int64_t hold = HoldFrames();
  for (std::int64_t i = 0; i < hold; ++i) {
    // Abandon joins the threads and removes the files; broken_ then tells the caller that this was
    // a signal and no fault of the output.
    if (BreakSignals::Raised()) {
      Abandon();
      broken_ = true;
      return false;
    }
    PushPicture(finalScreen);
    progress_.Update(SecondsOf(nextPts_), static_cast<std::uint64_t>(nextPts_));
  }
  // Words still on screen last to the end of the hold.
  EndCue(nextPts_);
  auto end = std::make_unique<Job>();
  end->kind = Job::kEnd;
  end->pts = nextPts_;
  Push(std::move(end));
  // The end marker lets both threads finish what is queued and empty their encoders. After the
  // joins this thread alone uses the muxer, which the chapters, subtitles and trailer rely on.
  writer_.join();
  soundWriter_.join();
  Stop();
  progress_.Clear();
  bool ok = !failed_;
  if (ok && !SetChapters()) Fail("out of memory for the video");
  if (ok && !WriteSubtitles(error)) Fail(error);
  ok = !failed_;
  if (ok) {
    const int ret = ff.av_write_trailer(muxer_);
    if (ret < 0) Fail("cannot write " + options_.file + ": " + AvError(ret));
    ok = !failed_;
  }
  // The file is closed after a failure too, but its result counts only if all went well before:
  // buffered bytes may reach the disk only here.
  if (muxer_ && muxer_->pb) {
    const int ret = ff.avio_closep(&muxer_->pb);
    if (ok && ret < 0) Fail("cannot write " + options_.file + ": " + AvError(ret));
    ok = !failed_;
  }
  if (ok && srt_.IsOpen() && !srt_.Close(error)) Fail(error);
  ok = !failed_;
  if (ok) {
    // On the disk before it has the name.
    const int fd = open(temp_.c_str(), O_RDONLY);
    // fsync works on the file and not on the descriptor that wrote it, so a read-only one opened
    // afresh will do.
    if (fd < 0 || fsync(fd) != 0) Fail("cannot write " + options_.file + ": " + std::strerror(errno));
    if (fd >= 0) close(fd);
    ok = !failed_;
  }
  if (!ok) {
    error = error_;
    Abandon();
  } else {
    // FFmpeg's objects are no longer needed; the temporary file, its lock and its slot stay for
    // Commit.
    Release();
  }
  return ok;
}

bool FfmpegVideoWriter::Commit(std::string& error) {
  if (finished_) return true;  // nothing to name: abandoned
  // The subtitles get their name first: if that fails, the video is not named either.
  if (!options_.subtitlesFile.empty() && options_.program.marks && !srt_.Commit(error)) {
    Abandon();
    return false;
  }
  // Out of the table before the rename: a signal now may leave the temporary file, never remove the
  // finished one.
  UntrackPendingOutput(pendingSlot_);
  pendingSlot_ = -1;
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = "cannot name the video " + options_.file + ": " + std::strerror(errno);
    Abandon();
    return false;
  }
  temp_.clear();
  // Held until after the rename, as another run may remove a temporary file whose lock is free.
  close(lock_);
  lock_ = -1;
  finished_ = true;
  return true;
}

// Ends the work from any stage and may be called again, since finished_ makes later calls return
// at once. The threads are joined before Release, because they use what it frees.
void FfmpegVideoWriter::Abandon() {
  if (finished_) return;
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a thread between testing its condition and going to sleep cannot
    // miss the wake-up.
    stopping_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (soundWriter_.joinable()) soundWriter_.join();
  Stop();
  progress_.Clear();
  Release();
  UntrackPendingOutput(pendingSlot_);
  pendingSlot_ = -1;
  srt_.Discard();
  if (!temp_.empty()) std::remove(temp_.c_str());
  std::error_code ec;
  // Once frames or sound have come, an older file of this name would pass for this run's result,
  // so it goes as well. A start that failed leaves it alone.
  if (begun_ && !target_.empty() && std::filesystem::is_regular_file(target_, ec)) std::filesystem::remove(target_, ec);
  temp_.clear();
  if (lock_ >= 0) close(lock_);
  lock_ = -1;
  finished_ = true;
}

// Ends the workers. Close and Abandon may both get here; the cleared list leaves the second call
// nothing to join.
void FfmpegVideoWriter::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

// The file is closed before the context that refers to it. Each pointer ends up null, and FFmpeg's
// free calls accept null, so Abandon can run this again after a failed Close or a Start that
// stopped early.
void FfmpegVideoWriter::Release() {
  if (muxer_ && muxer_->pb) ff.avio_closep(&muxer_->pb);
  ff.avformat_free_context(muxer_);
  muxer_ = nullptr;
  ff.avcodec_free_context(&video_);
  ff.avcodec_free_context(&audio_);
  ff.avcodec_free_context(&subtitles_);
  ff.av_packet_free(&packet_);
  ff.av_packet_free(&soundPacket_);
  ff.av_buffer_pool_uninit(&pool_);  // freed when the last picture comes back
  last_.reset();
  soundFrame_.reset();
}

// Keeps the first message, as later failures tend to follow from it. It takes `mutex_`, so it must
// not be called with that held.
void FfmpegVideoWriter::Fail(const std::string& message) {
  std::lock_guard lock(mutex_);
  if (!failed_) error_ = message;
  failed_ = true;
}

// A worker: the oldest picture not taken yet, rendered, scaled and put into the encoder's planes.
void FfmpegVideoWriter::Convert() {
  // Kept outside the loop so that their memory can serve one picture after another.
  Image screen, scaled;
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        if (stopping_) return true;
        for (auto& j : jobs_)
          if (j->state == Job::kWaiting) return true;
        return false;
      });
      // The lock is held from here until the state changes, so two workers cannot take the same
      // job. The pointer stays good without it, as Write removes a job only once it is ready.
      for (auto& j : jobs_)
        if (j->state == Job::kWaiting) {
          job = j.get();
          break;
        }
      // When stopping, a worker still converts the pictures that wait and returns once there are
      // none.
      if (!job) return;
      if (failed_) {  // nothing more goes into the file: the picture is not needed
        job->state = Job::kReady;
        changed_.notify_all();
        continue;
      }
      job->state = Job::kConverting;
    }
    // Done without the lock, so that several workers convert at the same time and the queue stays
    // open to the run.
    FramePtr picture = NewPicture();
    if (picture) {
      const Frame frame = job->snapshot->AsFrame();
      // Mode 0x13 in whole blocks goes from the indices straight to 4:2:0; the rest through RGB.
      if (format_.pixels != AV_PIX_FMT_YUV420P ||
          !IndexedToYuv420(frame, options_.width, options_.height, PlanesOf(picture.get()))) {
        RenderFrame(frame, font_, screen);
        ScaleToFrame(screen, options_.width, options_.height, scaled);
        ToPlanes(scaled, picture.get());
      }
    }
    const bool allocated = picture != nullptr;
    {
      std::lock_guard lock(mutex_);
      // A picture that got no memory is passed on as null and still marked ready; otherwise Write
      // would wait for it without end. Write then reports the failure.
      job->picture = allocated ? std::move(picture) : nullptr;
      job->snapshot.reset();
      job->state = Job::kReady;
    }
    changed_.notify_all();
  }
}

// A picture for the encoder from the writer's pool: the encoders copy what they are sent, so the buffer
// comes back as soon as it is sent, and the same few buffers serve the whole video without the page
// faults of fresh memory every frame.
FramePtr FfmpegVideoWriter::NewPicture() {
  FramePtr f(ff.av_frame_alloc());
  if (!f) return nullptr;
  f->format = format_.pixels;
  f->width = options_.width;
  f->height = options_.height;
  // The frame owns the buffer through buf[0] and the planes point into it, so freeing the frame
  // returns the buffer to the pool, on the failing path too.
  f->buf[0] = ff.av_buffer_pool_get(pool_);
  if (!f->buf[0] || ff.av_image_fill_arrays(f->data, f->linesize, f->buf[0]->data, format_.pixels, options_.width,
                                            options_.height, kPictureAlign) < 0)
    return nullptr;
  return f;
}

// Sends one frame, or null to empty the encoder, and writes whatever packets come out; one frame
// may give none or several. The pictures' and the sound's threads both call it, each with its own
// encoder, stream and packet.
bool FfmpegVideoWriter::Encode(AVCodecContext* codec, AVStream* stream, AVPacket* packet, const AVFrame* frame) {
  int ret = ff.avcodec_send_frame(codec, frame);
  if (ret < 0) {
    Fail(std::string("the ") + codec->codec->name + " encoder failed: " + AvError(ret));
    return false;
  }
  while ((ret = ff.avcodec_receive_packet(codec, packet)) == 0) {
    // From the encoder's ticks to the stream's: with a stream in milliseconds, frame 70 at the
    // retrace rate becomes 999.
    ff.av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    {
      // The muxer interleaves the two streams' packets by time, whichever thread brings them.
      std::lock_guard lock(muxing_);
      ret = ff.av_interleaved_write_frame(muxer_, packet);
    }
    if (ret < 0) {
      Fail("cannot write " + options_.file + ": " + AvError(ret));
      return false;
    }
  }
  // EAGAIN means the encoder wants another frame, EOF that it has been emptied; both are the
  // normal end of the loop.
  if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
    Fail(std::string("the ") + codec->codec->name + " encoder failed: " + AvError(ret));
    return false;
  }
  return true;
}

// Whole encoder frames of the sound waiting; with `last`, the rest too, padded where the encoder needs it.
bool FfmpegVideoWriter::EncodeSound(bool last) {
  const bool variable = audio_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
  // An encoder with a fixed frame size must get exactly that many samples; one that takes any size
  // gets blocks of 4096.
  const std::size_t frameSize =
      audio_->frame_size > 0 && !variable ? static_cast<std::size_t>(audio_->frame_size) : 4096;
  const bool smallLast =
      audio_->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  std::size_t done = 0;
  // With frames of 1024 samples, 5000 values waiting give two whole frames and leave 904. With
  // `last` those 452 samples go too, padded to 1024 unless the encoder takes a short last frame.
  while (sound_.size() - done >= 2 * frameSize || (last && sound_.size() > done)) {
    std::size_t samples = std::min(frameSize, (sound_.size() - done) / 2);
    const std::size_t real = samples;
    if (samples < frameSize && !smallLast) samples = frameSize;
    AVFrame* f = soundFrame_.get();
    // The encoder may still hold the buffer of the frame before, so that one is let go and a new
    // one taken.
    ff.av_frame_unref(f);
    f->format = audio_->sample_fmt;
    f->nb_samples = static_cast<int>(samples);
    f->sample_rate = audio_->sample_rate;
    ff.av_channel_layout_copy(&f->ch_layout, &audio_->ch_layout);
    if (ff.av_frame_get_buffer(f, 0) < 0) {
      Fail("out of memory for the sound");
      return false;
    }
    const std::int16_t* s = sound_.data() + done;
    for (std::size_t i = 0; i < samples; ++i) {
      const std::int16_t l = i < real ? s[2 * i] : 0, r = i < real ? s[2 * i + 1] : 0;
      switch (audio_->sample_fmt) {
        case AV_SAMPLE_FMT_S16:
          reinterpret_cast<std::int16_t*>(f->data[0])[2 * i] = l;
          reinterpret_cast<std::int16_t*>(f->data[0])[2 * i + 1] = r;
          break;
        case AV_SAMPLE_FMT_S16P:
          reinterpret_cast<std::int16_t*>(f->data[0])[i] = l;
          reinterpret_cast<std::int16_t*>(f->data[1])[i] = r;
          break;
        case AV_SAMPLE_FMT_FLT:
          // Divided by 32768, the range becomes -1.0 to just under 1.0.
          reinterpret_cast<float*>(f->data[0])[2 * i] = l / 32768.0f;
          reinterpret_cast<float*>(f->data[0])[2 * i + 1] = r / 32768.0f;
          break;
        default:
          reinterpret_cast<float*>(f->data[0])[i] = l / 32768.0f;
          reinterpret_cast<float*>(f->data[1])[i] = r / 32768.0f;
          break;
      }
    }
    f->pts = soundPts_;
    // The time counts the padding, while `done` counts only values really taken from sound_.
    soundPts_ += static_cast<std::int64_t>(samples);
    done += 2 * real;
    if (!Encode(audio_, audioStream_, soundPacket_, f)) return false;
  }
  sound_.erase(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(done));
  return true;
}

// The sound's thread: the sound in order into its encoder and the file, then silence to the end of the
// last frame, then what the encoder still holds.
void FfmpegVideoWriter::WriteSound() {
  for (;;) {
    std::vector<std::int16_t> sound;
    std::optional<std::int64_t> end;
    bool failed = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !sounds_.empty() || soundEnd_; });
      if (stopping_) return;
      // The end is looked at only when the queue is empty, so sound queued before it is not lost.
      if (!sounds_.empty()) {
        sound = std::move(sounds_.front());
        sounds_.pop_front();
      } else {
        end = soundEnd_;
      }
      failed = failed_;
    }
    if (failed) {
      if (end) return;
      continue;
    }
    if (!end) {
      sound_.insert(sound_.end(), sound.begin(), sound.end());
      EncodeSound(false);
      continue;
    }
    // Rounded up so that the sound covers the last frame whole: 420 frames at the retrace rate are
    // 287645.36 samples, so 287646. Sound already longer than that is not cut.
    const std::int64_t last = ff.av_rescale_q_rnd(*end, av_inv_q(rate_), audio_->time_base, AV_ROUND_UP);
    const std::int64_t have = soundPts_ + static_cast<std::int64_t>(sound_.size() / 2);
    if (last > have) sound_.resize(sound_.size() + 2 * static_cast<std::size_t>(last - have), 0);
    if (EncodeSound(true)) Encode(audio_, audioStream_, soundPacket_, nullptr);
    return;
  }
}

// The writing thread: the pictures in file order into the encoder and the file.
void FfmpegVideoWriter::Write() {
  for (;;) {
    std::unique_ptr<Job> job;
    bool failed = false;
    {
      std::unique_lock lock(mutex_);
      // Workers may finish out of order, but only the front job is taken, and only when ready, so
      // the encoder gets the pictures in file order.
      changed_.wait(lock, [&] { return stopping_ || (!jobs_.empty() && jobs_.front()->state == Job::kReady); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      pictures_ -= job->kind == Job::kPicture;
      frames_ -= job->kind == Job::kPicture || job->kind == Job::kRepeat;
      failed = failed_;
    }
    // Wakes a Push that waits for room.
    changed_.notify_all();
    if (failed) {
      if (job->kind == Job::kEnd) return;
      continue;  // drained, so that the run is never held up
    }
    switch (job->kind) {
      case Job::kPicture:
        if (!job->picture) {
          Fail("out of memory for the picture");
          break;
        }
        // Kept after encoding, as the repeats that follow show it again.
        last_ = std::move(job->picture);
        [[fallthrough]];
      case Job::kRepeat: {
        // The clone shares the pixels and has a pts of its own, so a repeat copies no picture.
        FramePtr frame(ff.av_frame_clone(last_.get()));
        frame->pts = job->pts;
        Encode(video_, videoStream_, packet_, frame.get());
        break;
      }
      case Job::kSound: break;  // the sound's thread's
      case Job::kEnd:
        Encode(video_, videoStream_, packet_, nullptr);  // what the encoder still holds
        return;
    }
  }
}

}  // namespace zub
