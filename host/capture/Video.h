// A video of a headless run, written while it goes: every retrace one frame at the VGA's own rate (or the
// retrace shown at each frame of another rate), the picture scaled to one 4:3 size, the capture's 48 kHz
// sound in step, the final screen held at the end. The file's extension picks container and codecs:
//   .mp4   H.264 in yuv420p (BT.709, limited range) and AAC
//   .mkv   FFV1 in RGB and FLAC, both lossless
//   .webm  VP9 in yuv420p and Opus
// The file's time 0 is the first retrace: the capture's sound from that moment on starts the audio, so
// the sound of retrace n is at n / rate in the file. It is written under a temporary name beside the
// target and renamed only when complete.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "host/Options.h"
#include "host/Version.h"
#include "host/capture/Headless.h"

namespace zub {

// The VGA's frame rate in mode 0x13: 25 175 000 dots a second, 800 x 449 dots a frame, reduced.
constexpr std::int64_t kRetraceRateNum = 125'875;
constexpr std::int64_t kRetraceRateDen = 1'796;

// The video the options name, as an output of the headless run: the extension is checked, the encoders
// opened, the temporary file created and the header written before the run. While the run goes, a
// progress bar goes to standard error when it is a terminal. On failure: null, with a one-line message in
// `error`, and no file left behind.
std::unique_ptr<HeadlessSink> OpenVideoSink(const Options& options, const std::uint8_t* font, std::string& error);

std::string VideoHelp();

// FFmpeg's libraries of the headers and those opened (opening them).
LibraryVersions FfmpegVersions();

// The progress bar's line for a terminal `columns` wide, always shorter than that: `done` of `total`
// seconds of video (0: not known), the frames, the speed as a multiple of real time, the time left.
std::string ProgressLine(int columns, double done, double total, std::uint64_t frames, double speed);

}  // namespace zub
