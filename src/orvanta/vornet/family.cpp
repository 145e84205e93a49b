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
ORVANTA_ENUM_TABLE_TEXT_AS(XVN_STAT, "_XVN_STAT", "orvanta.VYXCommService", EnumKind::Integer, ORVANTA_XVN_STAT_MEMBERS)
ORVANTA_ENUM_TABLE_TEXT_AS(VORNET_STAT, "_STAT", "orvanta.vyxdev.DevVornet", EnumKind::Integer, ORVANTA_XVN_STAT_MEMBERS)
}  // namespace orvanta

namespace orvanta::vornet {

namespace {

constexpr std::string_view kModule = "orvanta.vyxdev.DevVornet";
constexpr const char* kWrongStatusCount = "FW returns the wrong numbers of operating status";
constexpr std::size_t kStatusFields = 16;

// The editions with firmware steering keep their types; their classes are
// not built yet, so the service answers that for them.
device::Family vornetFamily() {
    device::Family family = device::modelFamily("Vornet", kModule,
                                                {device::modelClass<Vornet>(VYXDevType::DEV_VORNET, "Vornet"),
                                                 device::modelClass<VornetPlon>(VYXDevType::DEV_VORNET_PLON, "VornetPlon")});
    auto built = family.factory;
    family.classes.push_back({VYXDevType::DEV_VORNET_TREVIK, "VornetTrevik"});
    family.classes.push_back({VYXDevType::DEV_VORNET_QEMRA, "VornetQemra"});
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

std::vector<std::int64_t> replyIntegers(std::string_view answer) {
    std::vector<std::int64_t> fields;
    for (std::string_view piece : text::split(answer, ',')) {
        auto n = pyfmt::parseInt(piece);
        if (!n) {
            constexpr std::size_t shown = 32;
            throw ValueError("invalid literal for int() with base 10: " +
                             pyfmt::reprText(piece.size() > shown ? piece.substr(0, shown) : piece));
        }
        fields.push_back(*n);
    }
    return fields;
}

std::optional<Value> decodeOperatingStatus(std::string_view answer) {
    // Sixteen integers: four power-detect values per polarisation, the raw
    // temperature, one unused field, then V, I, P of the two supply rails.
    const std::vector<std::int64_t> fields = replyIntegers(answer);
    if (fields.size() != kStatusFields) return std::nullopt;

    auto ints = [&](std::size_t from, std::size_t count) {
        Value::List l;
        for (std::size_t i = from; i < from + count; ++i) l.emplace_back(fields[i]);
        return Value::list(std::move(l));
    };
    auto rail = [&](std::size_t from) {
        Value r = Value::map();
        r.set("V", fields[from]);
        r.set("I", fields[from + 1]);
        r.set("P", fields[from + 2]);
        return r;
    };
    auto key = [](XVN_STAT s) { return std::string(enumInfo<XVN_STAT>().textOf(static_cast<std::int64_t>(s))); };

    Value pdet = Value::map();
    pdet.set(enumInfo<POLARIZATION>().textOf(static_cast<std::int64_t>(POLARIZATION::HORIZON)), ints(0, 4));
    pdet.set(enumInfo<POLARIZATION>().textOf(static_cast<std::int64_t>(POLARIZATION::VERTICAL)), ints(4, 4));
    Value power = Value::map();
    power.set("vddPa", rail(10));
    power.set("vdd1v8", rail(13));

    Value status = Value::map();
    status.set(key(XVN_STAT::PDET), std::move(pdet));
    status.set(key(XVN_STAT::TEMPERATURE), pyfmt::round(-0.92 * static_cast<double>(fields[8]) + 148.0, 2));
    status.set(key(XVN_STAT::POWER), std::move(power));
    return status;
}

}  // namespace orvanta::vornet
