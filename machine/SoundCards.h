// The sound devices of the virtual PC, created from the machine settings and attached to its port bus
// and its audio mixer. The record owns them; a card the settings leave out is null.
#pragma once
#include <memory>

#include "machine/Audio.h"
#include "machine/Gus.h"
#include "machine/PortBus.h"
#include "machine/PortDac.h"
#include "machine/SoundBlaster.h"

namespace zub {

struct MachineConfig;

struct SoundCards {
  SoundCards(const MachineConfig& config, PortBus& bus, AudioMixer& audio);
  std::unique_ptr<SoundBlaster> blaster;
  std::unique_ptr<Gus> gus;
  std::unique_ptr<PortDac> dac;
};

}  // namespace zub
