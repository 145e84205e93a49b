// The reconfigurable intelligent surface: its controller and the RD tool.
#include "orvanta/device/family.hpp"

namespace orvanta::ris {

namespace {
const device::FamilyRow row{device::Family{"RIS",
                                           "orvanta.vyxdev.risdevice",
                                           {{VYXDevType::DEV_RIS_CONTROLLER, "RISController"},
                                            {VYXDevType::DEV_RIS_RDTOOL, "RISRdtool"}}}};
}  // namespace

}  // namespace orvanta::ris
