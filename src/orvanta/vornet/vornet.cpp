// Vornet: construction, the command table, bring-up and the RF mode read
// back from the beamformer IC.
#include "orvanta/vornet/vornet.hpp"

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/lumo/models.hpp"
#include "orvanta/vornet/replies.hpp"

namespace orvanta::vornet {

namespace {

// Long replies are cut in messages: the name is what a reader needs.
constexpr std::size_t kShownReply = 64;

std::string shown(std::string_view text) {
    return pyfmt::reprText(text.size() > kShownReply ? text.substr(0, kShownReply) : text);
}

// The IC mode named as a member of the cell's RF modes is (TX, RX,
// STANDBY), matched by name once: every common-gain and switch call asks
// for the mode the device holds, and the enumerations never change.
const EnumMember* icModeOfCellMode(const EnumMember& cell) {
    static const auto byMember = [] {
        const EnumInfo& cells = enumInfo<CellRFMode>();
        std::vector<std::pair<const EnumMember*, const EnumMember*>> out;
        for (const EnumMember& m : cells.members) out.emplace_back(&m, enumInfo<ICMode>().byName(m.name));
        return out;
    }();
    for (const auto& [member, ic] : byMember)
        if (member == &cell) return ic;
    return enumInfo<ICMode>().byName(cell.name);
}

}  // namespace

void Vornet::initDevCmd() {
    Lumo::initDevCmd();
    device::CmdTable& t = cmdList();
    // "queryTCEnable" keeps its name although the operation of that name
    // wins over it: the operation sends the Lumo's "_queryTCEnable".
    t.set("queryTCEnable", {"QUERY_TC_SWITCH", RspType::RSP_STRING});
    t.set("_queryTCConfig", {"QUERY_TC_CONFIG", RspType::RSP_STRING});
    t.set("_setTCEnable", {"ATC_EN", RspType::RSP_INT});
    t.set("_queryICMode", {"QUERY_TDD", RspType::RSP_STRING});
    t.set("_queryStat", {"STAT:OPER?", RspType::RSP_STRING});
    t.set("_queryModuleConfig", {"QUERY_MODULE_CH_CONFIG", RspType::RSP_STRING});
    t.set("_setChannel", {"VIRTUAL_CH_CTRL", RspType::RSP_INT});
    t.set("_setIcComGain", {"COM_CH_IC_CTRL", RspType::RSP_INT});
    t.set("_setIcConfig", {"CH_IC_CTRL", RspType::RSP_INT});
    t.set("_setModuleConfig", {"CH_MODULE_CTRL", RspType::RSP_INT});
    t.set("_setAllChannel", {"ALL_VIRTUAL_CH_CTRL", RspType::RSP_INT});
    t.set("_setAllCom", {"ALL_COM_CH_CTRL", RspType::RSP_INT});
}

void Vornet::onConstructed() {
    Lumo::onConstructed();
    setRfMode(Value(CellRFMode::STANDBY));
    // One board of one IC with four channels in a 2x2 array, two
    // polarisations; no chain until an edition gives its map.
    lumo::shapeModel(*this, "DevVornet",
                     {.boards = 1, .icsPerBoard = 1, .channelsPerIc = 4, .channelsPerRow = 2, .polarizations = 2, .chainIcMap = {}});
    setPreLoadTable(true);
    setLoadBeamTable(false);
    // Only what the read-back raises stops construction: its refusal does not.
    (void)getRFMode();
}

RetType Vornet::instanceInit(bool isCustomCalibration) {
    RetType ret = Lumo::instanceInit(isCustomCalibration);
    if (!ret.isOk()) return ret;
    (void)getOperatingConfig(CellRFMode::TX);
    (void)getOperatingConfig(CellRFMode::RX);
    return ret;
}

ICModeResult Vornet::getICRFMode(const Value& mode, std::optional<std::int64_t> slotBit) {
    if (!mode.isNone()) {
        if (!mode.isEnum()) throw TypeError("'" + mode.typeName() + "' object has no attribute 'name'");
        // The member's name read in its table; a value that names no member
        // raises as the host's naming of it does.
        const EnumValue& e = mode.asEnumValue();
        const EnumMember* member = e.type->byValue(e.value);
        if (member && e.type == &enumInfo<CellRFMode>()) {
            if (const EnumMember* m = icModeOfCellMode(*member)) return ICModeResult{static_cast<ICMode>(m->value), {}};
        } else {
            const std::string other = member ? std::string() : host::memberName(mode, host::MemberNaming::NotAMember);
            if (const EnumMember* m = enumInfo<ICMode>().byName(member ? std::string_view(member->name) : other))
                return ICModeResult{static_cast<ICMode>(m->value), {}};
        }
    }
    RetType r = callKey("_queryICMode", slotBit ? Value(*slotBit) : Value());
    if (!r.isOk()) return ICModeResult{ICMode::STANDBY, std::move(r)};
    const std::string reply = r.data.isText() ? r.data.asText() : pyfmt::str(r.data);
    logger().debug("Get ICMode: {}", reply);
    lastModeReply_ = reply;
    std::string name;
    const std::optional<ICMode> ic = icModeOfReply(reply, name);
    if (!ic) throw KeyError(shown(name));
    logger().debug("Get ICMode enum : {}", pyfmt::str(Value(*ic)));
    return ICModeResult{*ic, {}};
}

RetType Vornet::getRFMode() {
    const ICModeResult ic = getICRFMode();
    if (!ic.ok()) return *ic.failure;
    const std::string_view name = enumName(ic.mode);
    const EnumMember* rf = enumInfo<CellRFMode>().byName(name);
    // A sleeping IC has no RF mode: the mode held stays.
    if (!rf) return fail(RetCode::ERROR_BF_RFMODE, "IC mode " + std::string(name) + " has no RF mode, read back: " + shown(lastModeReply_));
    setRfMode(Value(static_cast<CellRFMode>(rf->value)));
    return RetType::ok(rfMode());
}

RetType Vornet::setAllGainPhase() {
    (void)getICRFMode(rfMode());
    return RetType();
}

std::optional<std::string_view> Vornet::heldModeName() const {
    if (!rfMode().isEnum()) return std::nullopt;
    const EnumValue& e = rfMode().asEnumValue();
    if (const EnumMember* m = e.type->byValue(e.value)) return std::string_view(m->name);
    // A value that names no member raises as the host's naming of it does.
    (void)host::memberName(rfMode(), host::MemberNaming::NotAMember);
    return std::nullopt;
}

}  // namespace orvanta::vornet
