#include <cstring>

#include "machine/Pc.h"
#include "player/Player.h"

PlayerStateType PlayerState;
StepTableType StepTable;

void BuildStepTable() {
  for (std::uint32_t p = 1; p < 1024; ++p) {
    // The truncation of the frequency comes before the scaling; it is part of the values.
    const std::uint64_t whole = kAmigaClock / p;
    const std::uint64_t step = (whole * 65536) / PlayerState.mixRate;
    StepTable.integer[p] = static_cast<std::uint16_t>(step >> 16);
    StepTable.fraction[p] = static_cast<std::uint16_t>(step & 0xFFFF);
  }
}
