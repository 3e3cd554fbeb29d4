// Videos of headless runs, inspected with ffprobe and decoded with ffmpeg as a viewer would: streams,
// frame rate, frame count and duration; the pictures against the PNG frames of the same run; the sound
// against its WAV; picture and sound in step; bad requests refused before the run.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <unistd.h>

#include "font_table.h"
#include "graphics/Video.h"
#include "host/Render.h"
#include "host/capture/Headless.h"
#include "host/capture/Video.h"
#include "intro/Intro.h"
#include "machine/Binding.h"
#include "machine/Services.h"
#include "player/Player.h"

namespace {

namespace fs = std::filesystem;

bool HaveFfmpeg() {
  return std::system("command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") == 0;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Standard output of a shell command.
std::string Output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[1 << 16];
  std::size_t n;
  while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

std::string Probe(const std::string& file, const std::string& what) {
  return Output("ffprobe -v error -count_frames " + what + " -of default=noprint_wrappers=1 " + Quote(file));
}

// The value of `key=` in ffprobe's output, from the `nth` stream that has it.
std::string Field(const std::string& probe, const std::string& key, int nth = 0) {
  const std::string text = "\n" + probe;
  std::size_t at = std::string::npos;
  for (int i = 0; i <= nth; ++i) {
    at = text.find("\n" + key + "=", at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos) return {};
  }
  const std::size_t from = at + key.size() + 2, to = text.find('\n', from);
  return text.substr(from, to - from);
}

struct Result {
  int status = -1;
  std::string stderrText;
};

// Runs zub with `args` (paths quoted by the caller); `prefix` goes in front in the same shell.
Result RunZub(const std::string& args, const fs::path& dir, const std::string& prefix = "") {
  const fs::path errors = dir.parent_path() / (dir.filename().string() + ".stderr");
  Result r;
  const int raw = std::system(
      ("bash -c " + Quote(prefix + "exec " ZUB_PROGRAM_FILE " --headless " + args + " 2>" + errors.string())).c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  std::ifstream in(errors);
  r.stderrText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove(errors);
  return r;
}

fs::path FreshDir(const std::string& name) {
  // One folder per test process: runs of the suite in several build folders at once keep apart.
  const fs::path dir = fs::temp_directory_path() / ("zub-video-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

zub::Image ReadPng(const fs::path& path) {
  zub::Image image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  png.format = PNG_FORMAT_RGB;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) image = {};
  return image;
}

// The decoded pictures, RGB, one after the other, each once as it is in the file.
std::string DecodedPictures(const fs::path& file) {
  return Output("ffmpeg -v error -i " + Quote(file) + " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
}
bool SamePicture(const zub::Image& expected, const std::string& pictures, std::size_t index) {
  const std::size_t size = expected.rgb.size();
  return pictures.size() >= (index + 1) * size &&
         std::memcmp(expected.rgb.data(), pictures.data() + index * size, size) == 0;
}

std::vector<std::int16_t> DecodedSound(const fs::path& file) {
  const std::string bytes = Output("ffmpeg -v error -i " + Quote(file) + " -map 0:a -f s16le -ac 2 -ar 48000 -");
  std::vector<std::int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The samples of a WAV file's data chunk.
std::vector<std::int16_t> ReadWavSamples(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t data = bytes.find("data", 12);
  if (data == std::string::npos) return {};
  std::vector<std::int16_t> s((bytes.size() - data - 8) / 2);
  std::memcpy(s.data(), bytes.data() + data + 8, s.size() * 2);
  return s;
}

std::int64_t SummaryNumber(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::stoll(json.substr(at + key.size() + 4));
}

double Rate(const std::string& fraction) {
  const std::size_t slash = fraction.find('/');
  return slash == std::string::npos ? 0 : std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
}

constexpr double kRetraceRate = 25'175'000.0 / (800 * 449);

// The short run of the first two tests: the dialogue answered by keys typed at times, a second of scene 1.
const std::string kShortRun = "--keys @0.4:1,@0.8:2 --until 2.5 --video-hold 0.5";
constexpr int kHoldFrames = 35;  // 0.5 s at the retrace rate, rounded

}  // namespace

TEST(Video, LosslessFileHoldsEveryRetraceItsPictureAndItsSound) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  const fs::path dir = FreshDir("mkv");
  const fs::path video = dir / "run.mkv";
  const Result r =
      RunZub(kShortRun + " --video " + Quote(video) + " --frames " + Quote(dir / "frames") + " --frame-step 5 --wav " +
                 Quote(dir / "run.wav") + " --summary " + Quote(dir / "run.json"),
             dir);
  ASSERT_EQ(r.status, 124) << r.stderrText;  // the time limit
  EXPECT_EQ(r.stderrText.find('\r'), std::string::npos) << "no progress bar when standard error is a file";
  std::ifstream summaryFile(dir / "run.json");
  const std::string summary((std::istreambuf_iterator<char>(summaryFile)), std::istreambuf_iterator<char>());
  const std::int64_t retraces = SummaryNumber(summary, "frames");
  const std::int64_t frames = retraces + kHoldFrames;
  ASSERT_GT(retraces, 150);
  EXPECT_EQ(SummaryNumber(summary, "videoFrames"), frames) << summary;
  EXPECT_NE(summary.find("\"videoSeconds\": " + std::to_string(frames / kRetraceRate).substr(0, 5)), std::string::npos)
      << summary;
  // Nothing but the outputs asked for: no temporary file is left.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frames", "run.json", "run.mkv", "run.wav"}));

  const std::string probe = Probe(video,
                                  "-show_entries stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames,"
                                  "sample_rate,channels:format=duration");
  EXPECT_EQ(Field(probe, "codec_name"), "ffv1") << probe;
  EXPECT_EQ(Field(probe, "codec_name", 1), "flac") << probe;
  EXPECT_EQ(Field(probe, "pix_fmt"), "bgr0");
  EXPECT_EQ(Field(probe, "width") + "x" + Field(probe, "height"), "1600x1200");
  EXPECT_EQ(Field(probe, "sample_rate"), "48000");
  EXPECT_EQ(Field(probe, "channels"), "2");
  // Matroska keeps a frame's duration in whole nanoseconds: the rate is exact to that.
  EXPECT_NEAR(Rate(Field(probe, "r_frame_rate")), kRetraceRate, 1e-5) << probe;
  EXPECT_EQ(Field(probe, "nb_read_frames"), std::to_string(frames));
  EXPECT_NEAR(std::stod(Field(probe, "duration")), frames / kRetraceRate, 0.002) << probe;

  // The pictures: each PNG frame enlarged to exact 5 x 6 blocks (mode 0x13) or through the same area
  // scaling (the text screen); then the final screen for the hold.
  const std::string pictures = DecodedPictures(video);
  constexpr std::size_t kPicture = 1600 * 1200 * 3;
  ASSERT_EQ(pictures.size(), kPicture * frames);
  int compared = 0, blocks = 0;
  for (std::int64_t n = 0; n < retraces; n += 5) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(n));
    const zub::Image png = ReadPng(dir / "frames" / name);
    ASSERT_GT(png.width, 0) << name;
    zub::Image expected;
    if (png.width == 320) {
      expected.rgb.resize(kPicture);
      for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1600; ++x)
          for (int c = 0; c < 3; ++c) expected.rgb[(y * 1600 + x) * 3 + c] = png.rgb[((y / 6) * 320 + x / 5) * 3 + c];
      ++blocks;
    } else {
      zub::ScaleToFrame(png, 1600, 1200, expected);
    }
    ASSERT_TRUE(SamePicture(expected, pictures, static_cast<std::size_t>(n))) << name;
    ++compared;
  }
  EXPECT_GT(blocks, 10);
  EXPECT_GT(compared - blocks, 5);  // the dialogue's text screens
  for (std::int64_t n = retraces + 1; n < frames; ++n)
    ASSERT_EQ(pictures.compare(n * kPicture, kPicture, pictures, retraces * kPicture, kPicture), 0) << n;

  // The sound: the WAV from the first retrace on (the first retrace of the text mode the machine starts
  // in), then silence to the end of the last frame.
  const zub::Time firstRetrace =
      zub::TimeOfTick(zub::kRetraceFirstLine * zub::kTextTiming.dotsPerLine, zub::kTextTiming.dotHz);
  const std::size_t skip =
      2 * static_cast<std::size_t>((firstRetrace * 48000 + zub::kNsPerSecond / 2) / zub::kNsPerSecond);
  const std::vector<std::int16_t> wav = ReadWavSamples(dir / "run.wav"), sound = DecodedSound(video);
  ASSERT_GT(wav.size(), 2 * 48000u * 2);
  const std::size_t end = 2 * static_cast<std::size_t>(std::ceil(frames * 48000 / kRetraceRate));
  ASSERT_EQ(sound.size(), end);
  ASSERT_TRUE(std::equal(wav.begin() + static_cast<std::ptrdiff_t>(skip), wav.end(), sound.begin()));
  EXPECT_TRUE(std::all_of(sound.begin() + static_cast<std::ptrdiff_t>(wav.size() - skip), sound.end(),
                          [](std::int16_t s) { return s == 0; }));
  EXPECT_GT(*std::max_element(wav.begin(), wav.end()), 1000);  // there is music to compare
  fs::remove_all(dir);
}

// Mode 0x13 in whole blocks goes from its palette indices straight to 4:2:0: the planes must be those of
// the way through RGB, bars included, and nothing written past a row's end.
TEST(Video, IndexedPicturesGiveThePlanesOfTheirRgbPictures) {
  std::vector<std::uint8_t> pixels(64000), dac(768), text(4000, 0x41);
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245 + 12345, static_cast<std::uint8_t>(seed >> 16); };
  for (auto& p : pixels) p = next();
  for (int i = 0; i < 4000; ++i) pixels[i] = static_cast<std::uint8_t>(i / 7);  // runs of colour, not noise alone
  for (auto& c : dac) c = next() & 63;
  zub::Frame frame;
  frame.mode = 0x13;
  frame.pixels = pixels.data();
  frame.dac = dac.data();
  struct Planes {
    std::vector<std::uint8_t> bytes[3];
    zub::Yuv420 yuv;
    Planes(int w, int h) {
      for (int i = 0; i < 3; ++i) {
        const int stride = (i ? w / 2 : w) + 16, rows = i ? h / 2 : h;
        bytes[i].assign(static_cast<std::size_t>(stride) * rows, 0xEE);
        yuv.plane[i] = bytes[i].data();
        yuv.stride[i] = stride;
      }
    }
  };
  // 5 x 6 blocks (odd across: two by two pixels straddle two source columns), bars at the sides, above and
  // below, and 10 x 12 blocks.
  for (auto [w, h] : {std::pair{1600, 1200}, {1920, 1200}, {1600, 1600}, {3200, 2400}}) {
    Planes fast(w, h), general(w, h);
    ASSERT_TRUE(zub::IndexedToYuv420(frame, w, h, fast.yuv)) << w << "x" << h;
    zub::Image screen, scaled;
    zub::RenderFrame(frame, nullptr, screen);
    zub::ScaleToFrame(screen, w, h, scaled);
    zub::ToYuv420(scaled, general.yuv);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fast.bytes[i] == general.bytes[i]) << w << "x" << h << " plane " << i;
    EXPECT_EQ(fast.bytes[0][w], 0xEE);  // the padding after the first row
    if (w * 3 != h * 4) {
      EXPECT_TRUE(fast.bytes[0][0] == 16 && fast.bytes[1][0] == 128 && fast.bytes[2][0] == 128);
    }
  }
  // Other sizes and the text screen go the way through RGB.
  Planes other(1920, 1080);
  EXPECT_FALSE(zub::IndexedToYuv420(frame, 1920, 1080, other.yuv));
  EXPECT_FALSE(zub::IndexedToYuv420(frame, 640, 480, other.yuv));
  zub::Frame textScreen;
  textScreen.mode = 3;
  textScreen.text = text.data();
  EXPECT_FALSE(zub::IndexedToYuv420(textScreen, 1600, 1200, other.yuv));
  EXPECT_TRUE(std::all_of(other.bytes[0].begin(), other.bytes[0].end(), [](std::uint8_t b) { return b == 0xEE; }));
}

TEST(Video, Mp4HasH264AndAacAtTheExactRateAndLooksLikeThePngFrames) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  const fs::path dir = FreshDir("mp4");
  const fs::path video = dir / "run.mp4";
  const Result r = RunZub(kShortRun + " --video " + Quote(video) + " --frames " + Quote(dir / "frames") +
                              " --frame-step 50 --summary " + Quote(dir / "run.json"),
                          dir);
  ASSERT_EQ(r.status, 124) << r.stderrText;
  std::ifstream summaryFile(dir / "run.json");
  const std::string summary((std::istreambuf_iterator<char>(summaryFile)), std::istreambuf_iterator<char>());
  const std::int64_t frames = SummaryNumber(summary, "frames") + kHoldFrames;
  const std::string probe =
      Probe(video, "-show_entries stream=codec_name,pix_fmt,r_frame_rate,nb_read_frames,color_space:format=duration");
  EXPECT_EQ(Field(probe, "codec_name"), "h264") << probe;
  EXPECT_EQ(Field(probe, "codec_name", 1), "aac") << probe;
  EXPECT_EQ(Field(probe, "pix_fmt"), "yuv420p");
  EXPECT_EQ(Field(probe, "color_space"), "bt709");
  EXPECT_EQ(Field(probe, "r_frame_rate"), "125875/1796");  // 25 175 000 / (800 x 449), reduced
  EXPECT_EQ(Field(probe, "nb_read_frames"), std::to_string(frames));
  EXPECT_NEAR(std::stod(Field(probe, "duration")), frames / kRetraceRate, 1024.0 / 48000) << probe;
  // Lossy, but close: the colours come back through the colour matrix the file names.
  const std::string pictures = DecodedPictures(video);
  constexpr std::size_t kPicture = 1600 * 1200 * 3;
  ASSERT_EQ(pictures.size(), kPicture * frames);
  for (int n : {0, 150}) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", n);
    const zub::Image png = ReadPng(dir / "frames" / name);
    ASSERT_GT(png.width, 0) << name;
    zub::Image expected;
    zub::ScaleToFrame(png, 1600, 1200, expected);
    double error = 0;
    for (std::size_t i = 0; i < kPicture; ++i)
      error += std::abs(int{expected.rgb[i]} - static_cast<std::uint8_t>(pictures[n * kPicture + i]));
    EXPECT_LT(error / kPicture, 2.0) << name;
  }
  fs::remove_all(dir);
}

TEST(Video, AnotherRateShowsTheRetraceOnScreenAndANarrowSizeIsLetterboxed) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  const fs::path dir = FreshDir("fps");
  const fs::path video = dir / "run.mkv";
  const Result r = RunZub("--keys 1,2 --until 1.5 --video-hold 0 --video-fps 25 --video-size 640x360 --video " +
                              Quote(video) + " --frames " + Quote(dir / "frames"),
                          dir);
  ASSERT_EQ(r.status, 124) << r.stderrText;
  const std::string probe = Probe(video, "-show_entries stream=r_frame_rate,nb_read_frames");
  EXPECT_EQ(Field(probe, "r_frame_rate"), "25/1");
  const std::string pictures = DecodedPictures(video);
  constexpr std::size_t kPicture = 640 * 360 * 3;
  const std::size_t frames = pictures.size() / kPicture;
  // 1.5 s of retraces (104 of them) is 38 frames at 25 a second: frame k shows retrace k * 70.086 / 25.
  ASSERT_EQ(frames, 38u) << probe;
  for (std::size_t k = 0; k < frames; ++k) {
    const auto n = static_cast<long long>(k * 125875 / (1796 * 25));
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06lld.png", n);
    zub::Image expected;
    zub::ScaleToFrame(ReadPng(dir / "frames" / name), 640, 360, expected);
    ASSERT_EQ(expected.width, 640);
    ASSERT_TRUE(SamePicture(expected, pictures, k)) << k;
  }
  // The 4:3 picture is 480 x 360 in the middle, black beside it.
  const zub::Rect rect = zub::PictureRect(640, 360);
  EXPECT_EQ(rect.x, 80);
  EXPECT_EQ(rect.width, 480);
  EXPECT_EQ(rect.height, 360);
  const std::size_t last = (frames - 1) * kPicture;
  for (int y = 0; y < 360; ++y)
    for (int x : {0, 79, 560, 639}) ASSERT_EQ(pictures[last + (y * 640 + x) * 3 + 2], 0) << x << "," << y;
  EXPECT_GT(std::count_if(pictures.begin() + last, pictures.end(), [](char c) { return c != 0; }), 1000);
  fs::remove_all(dir);
}

namespace {

// A fixture: black, then from one retrace on a white screen and the port DAC at full level together;
// it ends on a line of text.
void FlashProgram() {
  SetGraphicsMode();
  for (int i = 0; i < 40; ++i) WaitRetrace();
  SetDacEntry(0, 63, 63, 63);
  PortOut(0x378, 0xFF);
  for (int i = 0; i < 20; ++i) WaitRetrace();
  SetVideoMode(3);
  WriteLn("done");
}

}  // namespace

TEST(Video, PictureAndSoundChangeTogether) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  const fs::path dir = FreshDir("flash");
  for (const char* name : {"flash.mkv", "flash.mp4", "flash.webm"}) {
    SCOPED_TRACE(name);
    zub::Options options;
    options.programPath = ZUB_PROGRAM_FILE;
    options.video.file = dir / name;
    options.video.width = 320;
    options.video.height = 240;
    options.video.holdSeconds = 0.5;
    std::string error;
    auto machine = zub::BuildMachine(options, error);
    ASSERT_TRUE(machine) << error;
    const zub::RunReport report = zub::RunHeadless(*machine, options, FlashProgram, FontTable);
    ASSERT_TRUE(report.error.empty()) << report.error;
    const std::string pictures = DecodedPictures(options.video.file);
    constexpr std::size_t kPicture = 320 * 240 * 3;
    std::size_t white = 0;
    while ((white + 1) * kPicture <= pictures.size() &&
           static_cast<std::uint8_t>(pictures[white * kPicture + kPicture / 2]) < 128)
      ++white;
    const std::vector<std::int16_t> sound = DecodedSound(options.video.file);
    std::size_t loud = 0;
    while (2 * loud < sound.size() && std::abs(sound[2 * loud]) < 8000) ++loud;
    ASSERT_LT(white * kPicture, pictures.size());
    ASSERT_LT(2 * loud, sound.size());
    EXPECT_GT(white, 35u);
    // Within one codec frame of sound (1024 samples), both ways.
    EXPECT_NEAR(white / kRetraceRate, loud / 48000.0, 1024 / 48000.0) << white << " " << loud;
    // The hold shows the final text screen: light letters on black.
    EXPECT_GT(std::count_if(pictures.end() - kPicture, pictures.end(),
                            [](char c) { return static_cast<std::uint8_t>(c) > 100; }),
              20);
  }
  fs::remove_all(dir);
}

TEST(Video, BadRequestsFailBeforeTheRunAndLeaveNoFile) {
  const fs::path dir = FreshDir("bad");
  struct Case {
    std::string args, message;
  } cases[] = {
      {"--video " + Quote(dir / "missing" / "x.mp4"), "cannot write a video beside"},
      {"--video " + Quote(dir / "x.avi"), "unknown video type"},
      {"--video " + Quote(dir / "x"), "unknown video type"},
      {"--video " + Quote(dir / "x.mp4") + " --video-size 0x0", "bad --video-size"},
      {"--video " + Quote(dir / "x.mp4") + " --video-size 641x480", "bad --video-size"},
      {"--video " + Quote(dir / "x.mp4") + " --video-fps 0", "bad --video-fps"},
      {"--video " + Quote(dir / "x.mp4") + " --video-hold -1", "bad --video-hold"},
      {"--video " + Quote(dir / "x.mp4") + " --video-quality 52", "bad --video-quality 52 for .mp4 (0 to 51)"},
      {"--video " + Quote(dir / "x.webm") + " --video-quality 64", "bad --video-quality"},
      {"--video " + Quote(dir / "x.mkv") + " --video-quality 20", ".mkv is lossless"},
      {"--video " + Quote(dir / "x.mkv") + " --video-bitrate 8M", ".mkv is lossless"},
      {"--video " + Quote(dir / "x.mp4") + " --video-bitrate 8G", "bad --video-bitrate"},
      {"--video " + Quote(dir / "x.mp4") + " --video-bitrate 50k", "bad --video-bitrate"},
      {"--video-srt " + Quote(dir / "x.srt"), "--video-srt needs --video"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = RunZub(c.args, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.stderrText.find(c.message), std::string::npos) << r.stderrText;
    EXPECT_EQ(std::count(r.stderrText.begin(), r.stderrText.end(), '\n'), 1) << r.stderrText;  // and no run
    EXPECT_TRUE(fs::is_empty(dir));
  }
  fs::remove_all(dir);
}

TEST(Video, AFullDiskLeavesNoVideoAndSaysSo) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  const fs::path dir = FreshDir("full");
  std::ofstream(dir / "x.mkv") << "an older video";  // goes too: it is not this run's
  // Files may not grow past 1 MB: the file's writes fail part way, as on a full disk.
  const Result r =
      RunZub("--keys 1,2 --until 3 --video " + Quote(dir / "x.mkv"), dir, "ulimit -f 1024; trap \"\" XFSZ; ");
  EXPECT_EQ(r.status, zub::kExitStatusOutputFailed) << r.stderrText;
  EXPECT_NE(r.stderrText.find("File too large"), std::string::npos) << r.stderrText;
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

// On terminals of 40, 80 and 200 columns the bar redraws one line in place: every update shorter than the
// terminal, so that none wraps, its goal the run's length and the hold. The line is cleared at the end.
TEST(Video, ProgressBarFitsTheTerminalAndRedrawsInPlace) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script is not installed";
  const fs::path dir = FreshDir("progress");
  for (int columns : {40, 80, 200}) {
    SCOPED_TRACE(columns);
    const std::string out =
        Output("script -qec " +
               Quote("stty cols " + std::to_string(columns) + " rows 24; TERM=xterm exec " + ZUB_PROGRAM_FILE +
                     " --headless --keys 1,2 --until 3 --video-hold 1 --video-size 320x240 --video " +
                     (dir / "x.mp4").string()) +
               " /dev/null");
    const std::size_t lineEnd = out.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << out;
    std::string bar = out.substr(0, lineEnd);
    if (!bar.empty() && bar.back() == '\r') bar.pop_back();  // the terminal's end of line
    // "\rLINE\x1b[K" for each update, "\r\x1b[K" to clear it, and the next message on the cleared line.
    std::vector<std::string> pieces;
    for (std::size_t from = 0; from <= bar.size();) {
      std::size_t to = bar.find('\r', from);
      if (to == std::string::npos) to = bar.size();
      std::string piece = bar.substr(from, to - from);
      for (std::size_t at; (at = piece.find("\x1b[K")) != std::string::npos;) piece.erase(at, 3);
      pieces.push_back(piece);
      from = to + 1;
    }
    ASSERT_GE(pieces.size(), 3u) << out;
    EXPECT_EQ(pieces.back().rfind("zub: stopped after 3.000", 0), 0u) << out;
    std::size_t updates = 0;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      if (pieces[i].empty()) continue;
      ++updates;
      EXPECT_LT(pieces[i].size(), static_cast<std::size_t>(columns)) << pieces[i];
      EXPECT_EQ(pieces[i].rfind("zub: video ", 0), 0u) << pieces[i];
      EXPECT_NE(pieces[i].find("/4.0 s"), std::string::npos) << pieces[i];  // 3 s and the hold
    }
    EXPECT_GT(updates, 0u) << out;
    EXPECT_NE(bar.find("\x1b[K\r\x1b[Kzub: stopped"), std::string::npos) << out;  // cleared, then the message
    if (columns >= 80) {
      EXPECT_NE(out.find("x real time"), std::string::npos) << out;
    }
    EXPECT_TRUE(fs::exists(dir / "x.mp4"));
  }
  // With no terminal, no bar.
  const Result r = RunZub("--keys 1,2 --until 1 --video-size 320x240 --video " + Quote(dir / "y.mp4"), dir);
  EXPECT_EQ(r.stderrText.find("\r"), std::string::npos) << r.stderrText;
  // The line for a terminal too narrow for a bar keeps the time done.
  EXPECT_EQ(zub::ProgressLine(20, 1.5, 10, 100, 5), "zub: video 1.5/10.0");
  EXPECT_LT(zub::ProgressLine(1, 1.5, 10, 100, 5).size(), 2u);
  fs::remove_all(dir);
}

TEST(Video, ARunBrokenOffByASignalLeavesNoVideoAndSaysSo) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  const fs::path dir = FreshDir("signal");
  std::ofstream(dir / "x.mkv") << "an older video";  // goes too: it is not this run's
  const fs::path errors = dir.parent_path() / (dir.filename().string() + ".stderr");
  // The whole intro would take a while; two seconds in, Ctrl+C.
  const std::string script = std::string(ZUB_PROGRAM_FILE) + " --headless --keys 1,2 --video-size 320x240 --video " +
                             (dir / "x.mkv").string() + " 2>" + errors.string() +
                             " & pid=$!; sleep 2; kill -INT $pid; wait $pid";
  const int raw = std::system(("bash -c " + Quote(script)).c_str());
  std::ifstream in(errors);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(errors);
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 130) << text;
  EXPECT_NE(text.find("no video written"), std::string::npos) << text;
  EXPECT_EQ(text.find("video in"), std::string::npos) << text;
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

namespace {

// What the screen shows, read from the machine at every retrace of a run of the intro: the moments a
// part begins, seen in the picture and the music, and those the lyric lines appear and go, seen as the
// lyric colour's pixels in the band they stand in. Times from the first retrace, in seconds.
struct ScreenMoments {
  std::vector<std::pair<std::string, double>> parts;
  std::vector<double> linesAppear, bandsBlanked;
  double end = 0;
};

class MomentRecorder final : public zub::HostLink {
 public:
  void OnFrame(const zub::Frame& f) override {
    if (!first_) first_ = f.index;
    const double t = static_cast<double>(f.index - *first_) / kRetraceRate;
    auto begin = [&](const char* part) {
      if (m.parts.empty() || m.parts.back().first != part) m.parts.emplace_back(part, t);
    };
    if (m.parts.empty()) begin("The dialogue");
    if (f.mode != 0x13) {
      if (graphics_) begin("The credits");
    } else {
      graphics_ = true;
      std::size_t lit = 0, lower = 0, band = 0;
      for (int i = 0; i < 64000; ++i) lit += f.pixels[i] != 0;
      for (int i = 82 * 320; i < 64000; ++i) lower += f.pixels[i] != 0;
      for (int i = 0; i < 82 * 320; ++i) band += f.pixels[i] == 140;
      if (lit > 0 && m.parts.back().first == "The dialogue") begin("Scene 1");
      if (PlayerState.orderPosition >= 4 && m.parts.back().first == "Scene 1") begin("Scene 2");
      // The picture fills the screen below the band at once.
      if (PlayerState.orderPosition >= 8 && lower > 20000 && m.parts.back().first == "Scene 2") {
        begin("The picture");
      } else if (m.parts.back().first == "The picture") {
        if (band > band_) m.linesAppear.push_back(t);
        if (band == 0 && band_ > 0) m.bandsBlanked.push_back(t);
      }
      band_ = band;
    }
    m.end = t;
  }
  ScreenMoments m;

 private:
  std::optional<std::uint64_t> first_;
  bool graphics_ = false;
  std::size_t band_ = 0;
};

ScreenMoments RecordMoments(double untilSeconds) {
  zub::Options options;
  options.programPath = ZUB_PROGRAM_FILE;
  std::string error;
  EXPECT_TRUE(zub::ParseKeys("1,2", options.keys, error));
  auto machine = zub::BuildMachine(options, error);
  EXPECT_TRUE(machine) << error;
  if (!machine) return {};
  MomentRecorder recorder;
  machine->SetHost(&recorder);
  machine->SetStopTime(static_cast<zub::Time>(untilSeconds * zub::kNsPerSecond));
  BindMachine(machine.get());
  IntroReset();
  machine->Run(ZubMain);
  machine->SetHost(nullptr);
  BindMachine(nullptr);
  // The fade begins as the last page has gone: its first frame shows the band blanked the last time.
  ScreenMoments m = recorder.m;
  if (!m.bandsBlanked.empty() && m.parts.size() == 4) m.parts.emplace_back("The fade", m.bandsBlanked.back());
  // The program writes the credits and ends with no retrace between: they are first seen in the frame
  // after the last, the video's hold.
  if (m.parts.size() == 5) m.parts.emplace_back("The credits", m.end + 1 / kRetraceRate);
  return m;
}

// A number of ffprobe's, NaN where there is none.
double Num(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return end && end != text.c_str() ? v : std::nan("");
}

// Each of ffprobe's lines "a,b,..." split at the commas.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> row;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) row.push_back(cell);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

// Chapters at the parts of the intro and the lyrics as subtitles, in each container, and the file's
// metadata; the times against what the screen showed, within a frame.
TEST(Video, ChaptersAtThePartsSubtitlesAtTheLyricsAndTheIntrosMetadata) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  const fs::path dir = FreshDir("marks");
  // Three containers to the third lyric page; the whole intro once, for the last parts.
  const std::string common = std::string(ZUB_PROGRAM_FILE) + " --headless --keys 1,2 --video-size 160x120 ";
  const std::string script = "{ " + common + "--until 64 --video " + (dir / "x.mkv").string() + " & p=$!; " + common +
                             "--until 64 --video " + (dir / "x.webm").string() + " & q=$!; " + common +
                             "--video-hold 1 --video " + (dir / "x.mp4").string() + " --video-srt " +
                             (dir / "x.srt").string() +
                             "; c=$?; wait $p; a=$?; wait $q; b=$?; } 2>/dev/null; [ $a$b$c = 1241240 ]";
  ASSERT_EQ(std::system(("bash -c " + Quote(script)).c_str()), 0);
  const ScreenMoments screen = RecordMoments(600);
  ASSERT_EQ(screen.parts.size(), 6u);
  ASSERT_GT(screen.linesAppear.size(), 100u);
  const double frame = 1 / kRetraceRate + 0.0011;  // and MP4's chapters in whole milliseconds

  for (const char* name : {"x.mp4", "x.mkv", "x.webm"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir / name;
    const bool whole = std::string(name) == "x.mp4";
    // Matroska's tags are in capitals.
    std::string tags = Probe(file, "-show_entries format_tags=title,artist,date,comment");
    for (std::size_t at = 0; (at = tags.find("TAG:", at)) != std::string::npos; at += 4)
      for (std::size_t i = at + 4; i < tags.size() && tags[i] != '='; ++i)
        tags[i] = static_cast<char>(std::tolower(tags[i]));
    EXPECT_EQ(Field(tags, "TAG:title"), "ZUB") << tags;
    EXPECT_EQ(Field(tags, "TAG:artist"), "VaLLoRiaX") << tags;
    EXPECT_EQ(Field(tags, "TAG:date"), "1997") << tags;
    EXPECT_EQ(Field(tags, "TAG:comment").rfind("zub 1.", 0), 0u) << tags;

    const auto chapters = CsvRows(Output(
        "ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title -of csv=p=0 " + Quote(file)));
    const std::size_t reached = whole ? 6 : 4;
    ASSERT_EQ(chapters.size(), reached);
    for (std::size_t i = 0; i < reached; ++i) {
      ASSERT_EQ(chapters[i].size(), 3u);
      EXPECT_EQ(chapters[i][2], screen.parts[i].first);
      // The scene's first retrace, or the one before whose screen it has drawn already.
      EXPECT_NEAR(Num(chapters[i][0]), screen.parts[i].second, frame) << screen.parts[i].first;
      if (i > 0) {
        EXPECT_EQ(chapters[i - 1][1], chapters[i][0]);
      }
    }

    // One cue from each line's appearance to the next change; the band blanked ends the last one.
    const auto cues =
        CsvRows(Output("ffprobe -v error -select_streams s -show_entries packet=pts_time,duration_time,size "
                       "-of csv=p=0 " +
                       Quote(file)));
    std::vector<std::pair<double, double>> shown;
    for (const auto& cue : cues)
      if (cue.size() == 3 && Num(cue[2]) > 2) shown.emplace_back(Num(cue[0]), Num(cue[1]));  // MP4 fills gaps
    const std::size_t expected =
        whole ? screen.linesAppear.size()
              : std::count_if(screen.linesAppear.begin(), screen.linesAppear.end(), [](double t) { return t < 64; });
    ASSERT_EQ(shown.size(), expected);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_NEAR(shown[i].first, screen.linesAppear[i], frame) << i;
      const double end = shown[i].first + shown[i].second;
      const bool blanked = std::any_of(screen.bandsBlanked.begin(), screen.bandsBlanked.end(),
                                       [&](double t) { return std::abs(t - end) <= frame; });
      const bool next = i + 1 < shown.size() && std::abs(end - shown[i + 1].first) <= frame;
      EXPECT_TRUE(blanked || next || (!whole && i + 1 == shown.size())) << i;  // a cut run's last: the file's end
    }
    const std::string text = Output("ffmpeg -v error -i " + Quote(file) + " -map 0:s -f srt -");
    EXPECT_NE(text.find("Under neon skies tonight"), std::string::npos) << text.substr(0, 400);
  }
  // The sidecar: the same cues as SubRip.
  std::ifstream in(dir / "x.srt");
  const std::string srt((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(srt.rfind("1\n00:00:56,", 0), 0u) << srt.substr(0, 200);
  EXPECT_NE(srt.find("\nUnder neon skies tonight\nall the city hums a tune\n"), std::string::npos)
      << srt.substr(0, 300);
  EXPECT_NE(srt.find("\n" + std::to_string(screen.linesAppear.size()) + "\n"), std::string::npos);
  fs::remove_all(dir);
}
