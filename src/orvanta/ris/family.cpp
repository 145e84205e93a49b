// The reconfigurable intelligent surface: its controller and the RD tool.
#include <string>
#include <utility>

#include "orvanta/base/errors.hpp"
#include "orvanta/device/family.hpp"
#include "orvanta/ris/ris_controller.hpp"

namespace orvanta::ris {

namespace {

// The RD tool keeps its type; its class is not built yet, so the service
// answers that for it.
device::Family risFamily() {
    device::Family family = device::modelFamily(
        "RIS", "orvanta.vyxdev.risdevice",
        {device::modelClass<RISController>(VYXDevType::DEV_RIS_CONTROLLER, "RISController")});
    auto built = family.factory;
    family.classes.push_back({VYXDevType::DEV_RIS_RDTOOL, "RISRdtool"});
    family.factory = [built](const std::string& sn, const std::string& address, std::int64_t devType,
                             std::shared_ptr<comm::DevConnection> connection) -> std::shared_ptr<device::Device> {
        if (devType == static_cast<std::int64_t>(VYXDevType::DEV_RIS_RDTOOL))
            throw ValueError("The device class RISRdtool is not built in this release");
        return built(sn, address, devType, std::move(connection));
    };
    return family;
}

const device::FamilyRow row{risFamily()};

}  // namespace

}  // namespace orvanta::ris
