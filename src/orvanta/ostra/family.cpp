// The Ostra dual-polarisation beamformer.
#include "orvanta/device/family.hpp"

namespace orvanta::ostra {

namespace {
const device::FamilyRow row{device::Family{"Ostra", "orvanta.vyxdev.DevOstra", {{VYXDevType::DEV_OSTRA, "Ostra"}}}};
}  // namespace

}  // namespace orvanta::ostra
