#include "machine/SoundCards.h"

#include <memory>

#include "machine/Gus.h"
#include "machine/Machine.h"
#include "machine/PortDac.h"
#include "machine/SoundBlaster.h"

namespace zub {

// The cards the settings name, each on its ports and on the machine's audio output. The machine owns them.
void InstallSoundCards(Machine& machine) {
  const MachineConfig& config = machine.Config();
  if (config.sbPort) {
    auto card = std::make_unique<SoundBlaster>(*config.sbPort);
    for (std::uint16_t offset : sb::kPorts) machine.Attach(static_cast<std::uint16_t>(*config.sbPort + offset), 1, card.get());
    machine.Audio().AddSource(card.get());
    machine.Own(std::move(card));
  }
  if (config.gusPort) {
    auto card = std::make_unique<Gus>(*config.gusPort, config.gusDramKb);
    machine.Attach(static_cast<std::uint16_t>(*config.gusPort + gus::kMixControl), 1, card.get());
    machine.Attach(static_cast<std::uint16_t>(*config.gusPort + gus::kVoiceSelect),
                   gus::kDramData - gus::kVoiceSelect + 1, card.get());
    machine.Audio().AddSource(card.get());
    machine.Own(std::move(card));
  }
  if (config.dacPort) {
    auto card = std::make_unique<PortDac>(*config.dacPort);
    machine.Attach(*config.dacPort, 1, card.get());
    machine.Audio().AddSource(card.get());
    machine.Own(std::move(card));
  }
}

}  // namespace zub
