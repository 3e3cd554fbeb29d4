/*
 * Creates the sound devices the settings give a port for and hands each to the port bus and the
 * mixer as a bare pointer, while the record keeps the ownership.
 */
#include "machine/SoundCards.h"

#include "machine/Machine.h"

namespace zub {

SoundCards::SoundCards(const MachineConfig& config, PortBus& bus, AudioMixer& audio) {
  if (config.sbPort) {
    blaster = std::make_unique<SoundBlaster>(*config.sbPort);
    for (std::uint16_t offset : sb::kPorts)
      bus.Attach(static_cast<std::uint16_t>(*config.sbPort + offset), 1, blaster.get());
    audio.AddSource(blaster.get());
  }
  if (config.gusPort) {
    gus = std::make_unique<Gus>(*config.gusPort, config.gusDramKb);
    bus.Attach(static_cast<std::uint16_t>(*config.gusPort + gus::kMixControl), 1, gus.get());
    // Both ends belong to the range, hence the + 1; kMixControl is attached separately, as a range
    // of one port.
    bus.Attach(static_cast<std::uint16_t>(*config.gusPort + gus::kVoiceSelect), gus::kDramData - gus::kVoiceSelect + 1,
               gus.get());
    audio.AddSource(gus.get());
  }
  if (config.dacPort) {
    dac = std::make_unique<PortDac>(*config.dacPort);
    bus.Attach(*config.dacPort, 1, dac.get());
    audio.AddSource(dac.get());
  }
}

}  // namespace zub
