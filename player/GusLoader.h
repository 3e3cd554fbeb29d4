// PlayerLoad's sample step for the Ultrasound.
#pragma once
#include <cstdint>

#include "machine/Services.h"

// PlayerLoad's step for the Ultrasound, from the file's position at the first sample's data: sizes the
// card's DRAM, clears its bytes 0..15 and uploads every sample back to back from address 16. The three
// tables give each sample's data, loop start and loop length in bytes as the file has them (the data may
// exceed the segment that SampleInfo.length is kept to). Returns 0, with LoadFailure set, on failure.
std::uint16_t GusLoadSamples(FileRec& file, const std::uint32_t storedLength[], const std::uint32_t storedLoopStart[],
                             const std::uint32_t storedLoopLength[]);
