// The reconfigurable intelligent surface: its controller and the RD tool.
#include "orvanta/device/family.hpp"
#include "orvanta/ris/rdtool.hpp"
#include "orvanta/ris/ris_controller.hpp"

namespace orvanta::ris {

namespace {

// The RD tool has no firmware-update mode: a scan never marks it in one.
const device::FamilyRow row{device::modelFamily(
    "RIS", "orvanta.vyxdev.risdevice",
    {device::modelClass<RISController>(VYXDevType::DEV_RIS_CONTROLLER, "RISController"),
     device::modelClass<RISRdtool>(VYXDevType::DEV_RIS_RDTOOL, "RISRdtool", /*dfuCapable=*/false)})};

}  // namespace

}  // namespace orvanta::ris
