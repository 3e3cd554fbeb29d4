#include "host/capture/Wav.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zub {

namespace {

constexpr int kChannels = 2;
constexpr int kBytesPerSample = 2;

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  Put32(p, static_cast<std::uint32_t>(v));
  Put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// RIFF or RF64 header, JUNK or ds64 (28 bytes: RIFF size, data size, sample frames, an empty table),
// fmt, then the data chunk's header. Sizes of 0xFFFFFFFF stand for "unknown" until the end (a pipe
// keeps them: readers then take the data to the end of the stream).
void Header(std::uint8_t* h, int rateHz, std::uint64_t dataBytes, bool known, bool rf64) {
  std::memset(h, 0, WavWriter::kHeaderBytes);
  const std::uint64_t riff = WavWriter::kHeaderBytes - 8 + dataBytes;
  std::memcpy(h, rf64 ? "RF64" : "RIFF", 4);
  Put32(h + 4, known && !rf64 ? static_cast<std::uint32_t>(riff) : 0xFFFFFFFFu);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, rf64 ? "ds64" : "JUNK", 4);
  Put32(h + 16, 28);
  if (rf64) {
    Put64(h + 20, riff);
    Put64(h + 28, dataBytes);
    Put64(h + 36, dataBytes / (kChannels * kBytesPerSample));
  }
  std::memcpy(h + 48, "fmt ", 4);
  Put32(h + 52, 16);
  Put16(h + 56, 1);  // PCM
  Put16(h + 58, kChannels);
  Put32(h + 60, static_cast<std::uint32_t>(rateHz));
  Put32(h + 64, static_cast<std::uint32_t>(rateHz) * kChannels * kBytesPerSample);
  Put16(h + 68, kChannels * kBytesPerSample);
  Put16(h + 70, 8 * kBytesPerSample);
  std::memcpy(h + 72, "data", 4);
  Put32(h + 76, known && !rf64 ? static_cast<std::uint32_t>(dataBytes) : 0xFFFFFFFFu);
}

}  // namespace

bool WavWriter::Open(const std::string& path, int rateHz, std::string& error, bool writeBehind) {
  rateHz_ = rateHz;
  dataBytes_ = 0;
  closed_ = false;
  if (!file_.Open(path, error)) return false;
  // The audio comes a retrace's worth at a time; written in blocks of 256 KiB (about 1.4 s), it costs the
  // system far less.
  file_.Buffer(256 * 1024, writeBehind);
  std::uint8_t h[kHeaderBytes];
  Header(h, rateHz_, 0, false, false);
  file_.Write(h, sizeof h);
  return true;
}

bool WavWriter::Write(const std::int16_t* stereo, std::size_t samples) {
  if constexpr (std::endian::native == std::endian::little) {
    // The samples are already in the file's byte order.
    dataBytes_ += samples * kBytesPerSample;
    return file_.Write(stereo, samples * kBytesPerSample);
  }
  block_.resize(samples * kBytesPerSample);
  for (std::size_t i = 0; i < samples; ++i) Put16(&block_[i * 2], static_cast<std::uint16_t>(stereo[i]));
  dataBytes_ += block_.size();
  return file_.Write(block_.data(), block_.size());
}

bool WavWriter::Close(std::string& error) {
  if (!closed_) {
    closed_ = true;
    std::uint8_t h[kHeaderBytes];
    Header(h, rateHz_, dataBytes_, true, kHeaderBytes - 8 + dataBytes_ > riffLimit_);
    file_.Overwrite(0, h, sizeof h);  // a pipe keeps the header with the sizes unknown
  }
  return file_.Close(error);
}

bool WavWriter::Commit(std::string& error) { return Close(error) && file_.Commit(error); }

std::size_t AudioLeadIn::Before(std::size_t samples) {
  if (!start_) return 0;
  const std::uint64_t frames = samples / kChannels;
  const std::uint64_t seen = framesSeen_;
  framesSeen_ += frames;
  const std::optional<Time> start = start_();
  if (!start) return samples;
  const std::uint64_t first =
      (static_cast<std::uint64_t>(std::max<Time>(*start, 0)) * static_cast<std::uint64_t>(rateHz_) + kNsPerSecond / 2) /
      kNsPerSecond;
  return first > seen ? static_cast<std::size_t>(std::min(frames, first - seen)) * kChannels : 0;
}

}  // namespace zub
