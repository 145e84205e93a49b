// The Ostra dual-polarisation beamformer.
#include "orvanta/device/family.hpp"
#include "orvanta/ostra/ostra.hpp"

namespace orvanta::ostra {

namespace {
const device::FamilyRow row{device::Family{"Ostra", "orvanta.vyxdev.DevOstra", {{VYXDevType::DEV_OSTRA, "Ostra"}},
                                           DevInterface::LAN, /*dfuCapable=*/true, device::factoryOf<Ostra>()}};
}  // namespace

}  // namespace orvanta::ostra
