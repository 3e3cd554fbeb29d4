// The audio file of a run, written as the audio is made: 16-bit stereo PCM in blocks, so that a day of
// sound needs no more memory than a second of it. A RIFF WAV's sizes are 32-bit, 4 GiB at most (about
// 6 h 12 min at 48 kHz); a longer file becomes RF64 (EBU Tech 3306), the same layout with 64-bit sizes
// in a "ds64" chunk, for which the header keeps a "JUNK" chunk of the right size from the start.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/capture/OutputFile.h"
#include "machine/Time.h"

namespace zub {

// Where a WAV's audio begins, in virtual time: nothing until the program has said (zubplay: the music's
// start, after the Ultrasound's sample upload), or, where no one asks, the run's start.
using AudioStart = std::optional<Time> (*)();

// Cuts what comes before the start off the audio as it is made. The audio reaches the file a batch
// behind the machine, so whatever came before the program said when its music starts lies before it.
class AudioLeadIn {
 public:
  explicit AudioLeadIn(AudioStart start = nullptr, int rateHz = 0) : start_(start), rateHz_(rateHz) {}
  // How many of a block's `samples` (interleaved left, right) lie before the start.
  std::size_t Before(std::size_t samples);

 private:
  AudioStart start_;
  int rateHz_;
  std::uint64_t framesSeen_ = 0;
};

class WavWriter {
 public:
  // The largest RIFF size field; past it the file is written as RF64. A test may give a smaller one.
  static constexpr std::uint64_t kRiffLimit = 0xFFFFFFFFu;
  static constexpr std::size_t kHeaderBytes = 80;

  explicit WavWriter(std::uint64_t riffLimit = kRiffLimit) : riffLimit_(riffLimit) {}
  // `writeBehind`: the blocks go to the system on a thread of the file's own (OutputFile::Buffer).
  bool Open(const std::string& path, int rateHz, std::string& error, bool writeBehind = true);
  // Interleaved left, right samples.
  bool Write(const std::int16_t* stereo, std::size_t samples);
  // Puts the sizes into the header, then OutputFile::Close; Commit closes (unless done) and renames.
  bool Close(std::string& error);
  bool Commit(std::string& error);
  void Discard() { file_.Discard(); }
  std::uint64_t DataBytes() const { return dataBytes_; }

 private:
  OutputFile file_;
  std::uint64_t riffLimit_;
  std::uint64_t dataBytes_ = 0;
  int rateHz_ = 0;
  bool closed_ = false;
  std::vector<std::uint8_t> block_;
};

}  // namespace zub
