// What a file is when it is no module zubplay plays: another tracker's module, a sound or an archive
// known by its signature, or no module at all; told before the loader reads it as one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The first bytes of a file (up to kFileKindBytes of them) and its size: why it is no ProTracker module,
// as zubplay says it ("an XM module: zubplay plays ProTracker modules"), or empty when it may be one.
constexpr std::size_t kFileKindBytes = 1084;
std::string FileKindProblem(const std::uint8_t* head, std::size_t count, std::uint32_t fileSize);
