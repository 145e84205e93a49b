// VornetQemra: construction, the command table, slot masks, the slot
// bring-up and the RF mode of each slot.
#include <string>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/vornet/editions.hpp"
#include "orvanta/vornet/replies.hpp"

namespace orvanta::vornet {

namespace {

Value slotList(const std::vector<std::int64_t>& slots) {
    Value out = Value::list();
    for (std::int64_t s : slots) out.push(Value(s));
    return out;
}

}  // namespace

void VornetQemra::initDevCmd() {
    Vornet::initDevCmd();
    device::CmdTable& t = cmdList();
    // The Lumo's "_initBF" key is shadowed by the operation of that name.
    t.set("_initBFRed", {"INIT", RspType::RSP_INT});
    t.set("_getCali", {"GET_CALI_TABLE", RspType::RSP_STRING});
    t.set("_setBeam", {"SETBEAM", RspType::RSP_INT});
    t.set("_disableSlot", {"DISable_SLOT", RspType::RSP_INT});
    t.set("_setPLOFreq", {"PLO_FREQ_CTRL", RspType::RSP_INT});
    t.set("_getLOStatus", {"GET_LO_STATUS", RspType::RSP_STRING});
    t.set("_getRefConfig", {"GET_REF_CONFIG", RspType::RSP_STRING});
    t.set("_setExtTR", {"Rel_TR", RspType::RSP_INT});
    t.set("_queryExtTR", {"QUERY_TR_Rel_STatus?", RspType::RSP_BOOL});
    t.set("_setAmpIC", {"AMP_IC_CTRL", RspType::RSP_INT});
    t.set("_setUdicTXAtt", {"TX_USER_ATT", RspType::RSP_INT});
    t.set("_setUdicRXAtt", {"RX_USER_ATT", RspType::RSP_INT});
}

void VornetQemra::onConstructed() {
    // The cell's share ends with the mode read back, which on the tile is
    // the per-slot one: its list is then cleared, the first slot's mode kept.
    Vornet::onConstructed();
    auto info = currentDevClassInfo();
    logger().debug("{} init", info ? info->className : std::string_view("None"));
    setChainIcMap({1});
    setFreq(Value(std::int64_t{28}));
    supportedFreq_ = Value::list({Value(26.5), Value(std::int64_t{28}), Value(29.5)});
    initList_.clear();
    rfModeList_ = Value::list();
    setPreLoadTable(false);
    Value pols = Value::map();
    pols.set(Value("HORIZON"), Value::list());
    pols.set(Value("VERTICAL"), Value::list());
    caliTblL2_ = Value::map();
    caliTblL2_.set(Value("TX"), pols);
    caliTblL2_.set(Value("RX"), pols);
    caliTbl_ = Value::map();
    caliTbl_.set(Value("theta_max"), Value(std::int64_t{60}));
    if (connection()) connection()->setConnTimeout(20.0);
}

Value VornetQemra::defaultSlots() {
    return Value::list({Value(std::int64_t{1}), Value(std::int64_t{2}), Value(std::int64_t{3}), Value(std::int64_t{4})});
}

std::int64_t VornetQemra::slotMask(const Value& slots) {
    requireList(slots, "slots");
    std::int64_t mask = 0;
    // A slot named twice is still one bit: a sum would name another slot.
    for (const Value& entry : slots.asList()) {
        // The member named "SLOT_" and the entry's text; a slot number's
        // name fits the string's own room, as every beam line names its slots.
        if (entry.isInt()) {
            std::string name = "SLOT_";
            pyfmt::appendRepr(name, entry.asInt());
            if (const EnumMember* m = enumInfo<Slots>().byName(name)) mask |= m->value;
            continue;
        }
        if (const EnumMember* m = enumInfo<Slots>().byName("SLOT_" + pyfmt::str(entry))) mask |= m->value;
    }
    return mask;
}

Value VornetQemra::convertDictToList(const Value& slots) { return Value(slotMask(slots)); }

Value VornetQemra::initStatusList() const { return slotList(initList_); }

void VornetQemra::setInitStatusList(const Value& slots) {
    std::vector<std::int64_t> list;
    for (const Value& s : requireList(slots, "the slot record").asList()) {
        if (!s.isInt()) throw TypeError("a slot number must be an integer, not " + s.typeName());
        list.push_back(s.asInt());
    }
    initList_ = std::move(list);
}

RetType VornetQemra::initBF(const std::optional<Value>& given) {
    const Value slots = given ? *given : defaultSlots();
    const std::int64_t mask = slotMask(slots);
    RetType reply = callKey("_initBFRed", Value(mask));
    initList_.clear();
    // A failed INIT has no answer to read: its failure is the result.
    if (!reply.isOk()) return reply;
    if (!reply.data.isInt()) return RetType(RetCode::ERROR_INIT_OBJECT, "all slots init failed");
    const std::int64_t answer = reply.data.asInt();
    // The answer's set bits are the requested slots that failed; a bit
    // outside the request names no slot that was asked for.
    if (const std::int64_t stray = answer & ~mask)
        logger().warning("INIT answer {} names slots that were not requested (mask {}): ignored", answer, stray);
    const std::int64_t up = mask & ~answer;
    for (int k = 0; k < 4; ++k)
        if (up & (std::int64_t{1} << k)) initList_.push_back(k + 1);
    if (initList_.empty()) return RetType(RetCode::ERROR_INIT_OBJECT, "all slots init failed");
    if (initList_.size() != slots.size())
        logger().warning("Assign slots: {}, but only init slots: {}", pyfmt::str(slots), pyfmt::str(slotList(initList_)));
    return RetType::ok(slotList(initList_));
}

RetType VornetQemra::instanceInit(bool) {
    if (!checkState(DevInitState::ST_COMM))
        return RetType(RetCode::ERROR_INIT_OBJECT, "Current state:" + enumInfo<DevInitState>().textOf(
                                                       static_cast<std::int64_t>(DevInitState::ST_COMM)) +
                                                       " not ready, can't process init");
    RetType init = initBF();
    logger().info("initBF result: {}:{}", enumInfo<RetCode>().textOf(static_cast<std::int64_t>(init.code)),
                  pyfmt::str(init.data));
    if (init.isOk()) return setRFMode(Value(CellRFMode::STANDBY), init.data);
    logger().error("Init failed due to: {}", init.msg ? *init.msg : "None");
    return init;
}

RetType VornetQemra::setRFMode(const Value& mode, const std::optional<Value>& slots) {
    const Value given = slots ? *slots : defaultSlots();
    requireList(given, "slots");
    return Lumo::setRFMode(mode, given);
}

RetType VornetQemra::getRFMode(const Value& slots) {
    const std::int64_t mask = slotMask(slots);
    RetType reply = callKey("_queryICMode", Value(mask));
    if (!reply.isOk()) return reply;
    const std::string text = reply.data.isText() ? reply.data.asText() : pyfmt::str(reply.data);
    logger().debug("Get ICMode: {}", text);
    Value modes = Value::list();
    for (ICMode ic : slotICModes(text)) {
        const EnumMember* rf = enumInfo<CellRFMode>().byName(enumName(ic));
        // A sleeping slot has no RF mode: what is held stays.
        if (!rf) {
            constexpr std::size_t shown = 64;
            return fail(RetCode::ERROR_BF_RFMODE, "IC mode " + std::string(enumName(ic)) + " has no RF mode, read back: " +
                                                      pyfmt::reprText(text.substr(0, shown)));
        }
        modes.push(Value(rf->value));
    }
    logger().debug("Get CellRFMode enum : {}", pyfmt::str(modes));
    rfModeList_ = modes;
    setRfMode(Value(static_cast<CellRFMode>(modes.asList().front().asInt())));
    Value bySlot = Value::map();
    const Value::List& list = modes.asList();
    for (std::size_t i = 0; i < slots.size(); ++i)
        bySlot.set(Value(pyfmt::str(slots.asList()[i])), i < list.size() ? list[i] : list.front());
    return RetType::ok(std::move(bySlot));
}

RetType VornetQemra::disableSlot(bool disable, const Value& modeGiven, const Value& polarGiven, const Value& slots) {
    requireList(slots, "slots");
    const CellRFMode mode = cellModeOf(modeGiven);
    if (mode == CellRFMode::STANDBY)
        return fail(RetCode::ERROR_BF_RFMODE, "Invalid RFMode for setBeam: " + std::string(enumName(mode)));
    const POLARIZATION polar = polarOf(polarGiven);
    // No operation code covers both polarisations at once.
    if (polar == POLARIZATION::DUAL) return fail(RetCode::ERROR_BF_BEAM, "Not allow dual setting");
    const OPType op = opTypeOf(mode, polar);
    const std::string arg = std::string(disable ? "True" : "False") + "," +
                            pyfmt::str(Value(static_cast<std::int64_t>(op))) + "," + pyfmt::str(Value(slotMask(slots)));
    RetType reply = callKey("_disableSlot", Value(arg));
    if (!reply.isOk()) return fail(RetCode::ERROR_CMD, "Disable failed: " + std::string(enumName(reply.code)));
    return RetType();
}

}  // namespace orvanta::vornet
