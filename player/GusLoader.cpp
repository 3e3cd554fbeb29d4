// PlayerLoad's sample step for the Ultrasound: the samples go from the file through one transfer block
// into the card's DRAM, back to back from address 16, in sample order; DRAM bytes 0..15 stay 0.
//
// A module is outside input, and the card's memory is limited: a module whose samples do not fit the DRAM
// the card has is refused before anything is uploaded, a sample longer than the transfer block goes up in
// several pieces, a sample longer than one segment keeps its first 65534 bytes as on the other devices, a
// loop that reaches past the sample's data ends with the data, and an empty sample points at the zero
// bytes below address 16, so that nothing but silence plays where a module names one.
#include "player/GusLoader.h"

#include <algorithm>
#include <iterator>

#include "player/GusDriver.h"
#include "player/GusReplay.h"
#include "player/Loader.h"

namespace {

constexpr std::uint16_t kTransferBytes = 65528;
constexpr std::uint32_t kFirstSampleAddress = 16;
constexpr std::uint32_t kLoopingLength = 3;  // loops of 0..2 bytes are ProTracker's "no loop"

std::uint16_t Fail(LoadFailureKind kind, std::uint32_t needed = 0, std::uint32_t available = 0) {
  LoadFailure.kind = kind;
  LoadFailure.needed = needed;
  LoadFailure.available = available;
  return 0;
}

// A file that ends before the data its headers announce: the runtime's error 100, or a failure for a
// front end that reports it.
std::uint16_t ShortFile(FileRec& file, std::uint32_t needed) {
  if (!PlayerOptions.shortFileFails) RunError(100, file.name);
  return Fail(LoadShortFile, needed, FileSize(file));
}

// The loudest byte of every 256 of the card's memory, for the replay's levels.
void NotePeaks(const std::uint8_t* data, std::uint32_t at, std::uint16_t count) {
  // Block by block: the loudest byte of the piece in each, then the block's peak.
  for (std::uint32_t i = 0; i < count;) {
    const std::uint32_t address = at + i;
    const std::uint32_t n = std::min<std::uint32_t>(count - i, kGusPeakBlockBytes - address % kGusPeakBlockBytes);
    int loudest = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      const int s = static_cast<std::int8_t>(data[i + k]);
      loudest = std::max(loudest, s < 0 ? -s : s);
    }
    std::uint8_t& peak = GusBlockPeak[(address / kGusPeakBlockBytes) % std::size(GusBlockPeak)];
    peak = static_cast<std::uint8_t>(std::max<int>(peak, loudest));
    i += n;
  }
}

std::uint16_t UploadSample(FileRec& file, std::uint16_t block, std::uint32_t address, std::uint16_t length) {
  std::uint16_t done = 0;
  while (done < length) {
    const std::uint16_t left = static_cast<std::uint16_t>(length - done);
    const std::uint16_t piece = left < kTransferBytes ? left : kTransferBytes;
    if (PlayerOptions.shortFileFails && file.position + piece > FileSize(file))
      return ShortFile(file, file.position + piece);
    FileRead(file, SegmentPtr(block), piece);
    const std::uint32_t at = address + done;
    NotePeaks(SegmentPtr(block), at, piece);
    GusUpload(FarPtr{0, block}, static_cast<std::uint8_t>(at >> 16), static_cast<std::uint16_t>(at), piece);
    done = static_cast<std::uint16_t>(done + piece);
  }
  return 1;
}

void SetLoop(SampleInfo& s, std::uint32_t storedLoopStart, std::uint32_t storedLoopLength) {
  std::uint32_t loopEnd = storedLoopStart + storedLoopLength;
  if (loopEnd > s.length) loopEnd = s.length;
  if (storedLoopLength < kLoopingLength || storedLoopStart >= loopEnd) {
    s.loops = 0;
    s.dramLoopStart = s.dramStart;
    s.dramEnd = s.length ? s.dramStart + s.length - 1 : s.dramStart;
    return;
  }
  // The GF1 jumps back when its position reaches the end address, before it plays the byte there: the end
  // of a loop is the address after its last byte, so that the loop sounds with all its bytes.
  s.loops = 1;
  s.dramLoopStart = s.dramStart + storedLoopStart;
  s.dramEnd = s.dramStart + loopEnd;
}

}  // namespace

std::uint16_t GusLoadSamples(FileRec& file, const std::uint32_t storedLength[], const std::uint32_t storedLoopStart[],
                             const std::uint32_t storedLoopLength[]) {
  const std::uint32_t dramSize = GusDramSize();
  for (std::uint16_t a = 0; a < kFirstSampleAddress; ++a) GusPoke(0, a, 0);
  PlayerState.dramNext = kFirstSampleAddress;

  std::uint32_t needed = kFirstSampleAddress;
  for (std::uint16_t i = 0; i < PlayerState.sampleCount; ++i) needed += ModuleData.samples[i].length;
  if (needed > dramSize) return Fail(LoadUltrasound, needed, dramSize);

  if (MaxAvail() < kTransferBytes) return Fail(LoadTransferMemory);
  const std::uint16_t block = GetBlock(kTransferBytes);
  for (std::uint16_t i = 0; i < PlayerState.sampleCount; ++i) {
    SampleInfo& s = ModuleData.samples[i];
    if (s.length != 0) {
      if (!UploadSample(file, block, PlayerState.dramNext, s.length)) {
        FreeBlock(block, kTransferBytes);
        return 0;
      }
      if (storedLength[i] > s.length) FileSeek(file, file.position + (storedLength[i] - s.length));
      s.dramStart = PlayerState.dramNext;
      PlayerState.dramNext += s.length;
    } else {
      s.dramStart = 0;
    }
    SetLoop(s, storedLoopStart[i], storedLoopLength[i]);
  }
  FreeBlock(block, kTransferBytes);
  // The last sample's data must be there in full, also when its tail was read past.
  if (file.position > FileSize(file)) return ShortFile(file, file.position);
  return 1;
}
