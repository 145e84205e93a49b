// The Vornet cell beamformers and their editions.
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/comm/comm_service.hpp"
#include "orvanta/device/family.hpp"
#include "orvanta/vornet/cell_status.hpp"
#include "orvanta/vornet/editions.hpp"
#include "orvanta/vornet/vornet.hpp"

namespace orvanta::vornet {

namespace {

constexpr std::string_view kModule = "orvanta.vyxdev.DevVornet";
constexpr const char* kWrongStatusCount = "FW returns the wrong numbers of operating status";

device::Family vornetFamily() {
    return device::modelFamily("Vornet", kModule,
                               {device::modelClass<Vornet>(VYXDevType::DEV_VORNET, "Vornet"),
                                device::modelClass<VornetPlon>(VYXDevType::DEV_VORNET_PLON, "VornetPlon"),
                                device::modelClass<VornetTrevik>(VYXDevType::DEV_VORNET_TREVIK, "VornetTrevik"),
                                device::modelClass<VornetQemra>(VYXDevType::DEV_VORNET_QEMRA, "VornetQemra")});
}

const device::FamilyRow row{vornetFamily()};

RetType cellStatus(comm::VYXCommService& service, const std::string& sn, const Value&) {
    RetType ret = service.sendXVNCmd(sn, Value("STAT:OPER?\r\n"));
    if (ret.code != RetCode::OK) return ret;
    // This path answers every unreadable status alike.
    std::optional<Value> status;
    try {
        if (ret.data.isText()) status = decodeOperatingStatus(ret.data.asText());
    } catch (const ValueError&) {
    }
    if (!status) {
        service.logger().error("{}", kWrongStatusCount);
        return RetType::error(RetCode::ERROR_BF_STATE, kWrongStatusCount);
    }
    return RetType::ok(std::move(*status));
}

const comm::InstrumentPathRow statusPath{"getXVNStat", cellStatus};

}  // namespace

}  // namespace orvanta::vornet
