// The Vornet cell beamformers and their editions.
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/comm/comm_service.hpp"
#include "orvanta/device/family.hpp"
#include "orvanta/vornet/cell_status.hpp"
#include "orvanta/vornet/vornet.hpp"

namespace orvanta {
// Both tables come from the same member list, one registered as "_XVN_STAT" for the service and
// one as "_STAT" for the device module, so a group's number agrees in both.
ORVANTA_ENUM_TABLE_TEXT_AS(XVN_STAT, "_XVN_STAT", "orvanta.VYXCommService", EnumKind::Integer, ORVANTA_XVN_STAT_MEMBERS)
ORVANTA_ENUM_TABLE_TEXT_AS(VORNET_STAT, "_STAT", "orvanta.vyxdev.DevVornet", EnumKind::Integer, ORVANTA_XVN_STAT_MEMBERS)
}  // namespace orvanta

namespace orvanta::vornet {

namespace {

constexpr std::string_view kModule = "orvanta.vyxdev.DevVornet";
// The same text is logged and returned, whatever made the status unreadable.
constexpr const char* kWrongStatusCount = "FW returns the wrong numbers of operating status";

// The editions with firmware steering keep their types; their classes are
// not built yet, so the service answers that for them.
device::Family vornetFamily() {
    // Only Vornet and VornetPlon are built by the stock factory.
    device::Family family = device::modelFamily("Vornet", kModule,
                                                {device::modelClass<Vornet>(VYXDevType::DEV_VORNET, "Vornet"),
                                                 device::modelClass<VornetPlon>(VYXDevType::DEV_VORNET_PLON, "VornetPlon")});
    auto built = family.factory;
    // The two firmware editions are listed so the family still names their types.
    family.classes.push_back({VYXDevType::DEV_VORNET_TREVIK, "VornetTrevik"});
    family.classes.push_back({VYXDevType::DEV_VORNET_QEMRA, "VornetQemra"});
    // The wrapper turns those two types into a ValueError before anything is built; any other type
    // goes to the stock factory.
    family.factory = [built](const std::string& sn, const std::string& address, std::int64_t devType,
                             std::shared_ptr<comm::DevConnection> connection) -> std::shared_ptr<device::Device> {
        for (auto [type, name] : {std::pair{VYXDevType::DEV_VORNET_TREVIK, "VornetTrevik"},
                                  std::pair{VYXDevType::DEV_VORNET_QEMRA, "VornetQemra"}})
            if (devType == static_cast<std::int64_t>(type))
                throw ValueError(std::string("The device class ") + name + " is not built in this release");
        return built(sn, address, devType, std::move(connection));
    };
    return family;
}

// A namespace-scope object, so the family row is made when this file's statics are initialised.
const device::FamilyRow row{vornetFamily()};

RetType cellStatus(comm::VYXCommService& service, const std::string& sn, const Value&) {
    // The command carries its own line ending.
    RetType ret = service.sendXVNCmd(sn, Value("STAT:OPER?\r\n"));
    if (ret.code != RetCode::OK) return ret;
    // This path answers every unreadable status alike.
    std::optional<Value> status;
    // A non-text answer, a field that is no integer (its ValueError swallowed) and a count other
    // than sixteen all leave `status` empty.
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

// The path "getXVNStat" runs cellStatus; its value argument is never read.
const comm::InstrumentPathRow statusPath{"getXVNStat", cellStatus};

}  // namespace

}  // namespace orvanta::vornet
