// The converter core: command table, bring-up and the frequency read-outs.
#include "orvanta/converter/ud_converter.hpp"

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/converter/replies.hpp"

namespace orvanta {

namespace {
// The module name under which both enumeration tables below register their host names.
constexpr const char* kModule = "orvanta.vyxdev.DevUpDown";
}

// RefType's host name "_Ref_Type" is the one readRefConfig uses in its ValueError wording.
ORVANTA_ENUM_TABLE_AS(SideBand, "_SideBand", kModule, EnumKind::Plain, ORVANTA_SIDEBAND_MEMBERS)
ORVANTA_ENUM_TABLE_AS(RefType, "_Ref_Type", kModule, EnumKind::Plain, ORVANTA_REF_TYPE_MEMBERS)

}  // namespace orvanta

namespace orvanta::converter {

namespace {

// {"min": lo, "max": hi}: the IF bounds every converter starts from.
Value bounds(Value lo, Value hi) {
    // Keys are inserted "min" first, then "max", which is the order the map prints in the debug
    // log.
    Value m = Value::map();
    m.set(Value("min"), std::move(lo));
    m.set(Value("max"), std::move(hi));
    return m;
}

}  // namespace

// Gives the reply parsers a string whatever the reply data holds: text as it is, anything else as
// the host prints it.
std::string replyText(const Value& data) { return data.isText() ? data.asText() : pyfmt::str(data); }

// The key names are the UDFreq enumeration names. RFFreq and IFFreq stay 0 here; getUDFreq fills
// in only the UDFreq entry.
Value currentFreqMap(Value lo) {
    Value freq = Value::map();
    freq.set(Value(std::string(enumName(UDFreq::UDFreq))), std::move(lo));
    freq.set(Value(std::string(enumName(UDFreq::RFFreq))), Value(0));
    freq.set(Value(std::string(enumName(UDFreq::IFFreq))), Value(0));
    return freq;
}

namespace {

// Only the IFFreq entry is seeded (1000000 to 8000000). storeFreqBounds later adds the UDFreq and
// RFFreq entries next to it.
Value seededFreqMap() {
    Value m = Value::map();
    m.set(Value(std::string(enumName(UDFreq::IFFreq))), bounds(Value(1000000), Value(8000000)));
    return m;
}

}  // namespace

// The base table is set up first, then each key is mapped to its firmware command text and reply
// type. callKey looks commands up by these keys, so renaming one breaks every caller that uses the
// old name.
void UDConverter::initDevCmd() {
    Device::initDevCmd();
    auto& t = cmdList();
    t.set("_queryDevType", {"GET_DEVICE_TYPE", RspType::RSP_INT});
    t.set("_getLOCapability", {"GET_LO_CAPABILITY", RspType::RSP_STRING});
    t.set("_getLORange", {"GET_LO_RANGE", RspType::RSP_STRING});
    t.set("_setLOFreq", {"SET_LO_FREQ", RspType::RSP_STRING});
    t.set("_setLOFreqNS", {"SET_LO_FREQ_NOSAVE", RspType::RSP_STRING});
    t.set("_queryFreq", {"GET_LO_FREQ", RspType::RSP_STRING});
    t.set("_getAllStatus", {"GET_ALL_STATUS", RspType::RSP_STRING});
    t.set("_getSysStatus", {"GET_SYS_STATUS", RspType::RSP_STRING});
    t.set("_getLOStatus", {"GET_LO_STATUS", RspType::RSP_STRING});
    t.set("_getRefStatus", {"GET_REF_STATUS", RspType::RSP_STRING});
    t.set("_getRefConfig", {"GET_REF_CONFIG", RspType::RSP_STRING});
}

void UDConverter::onConstructed() { logger().debug("{} init", "DevUpDown"); }

void UDConverter::initDevStruct() {
    // Every step runs whatever the versions answered; instanceInit then
    // refuses a converter that answered neither version query.
    startIdentityRecord();
    RetType fw = queryFWVer();
    noteIdentityReply(fw);
    if (fw.isOk()) setFwVer(VER(pyfmt::str(fw.data)));
    // A device type that is not a VYXDevType value throws here, after the firmware version is
    // recorded and before udType_ is set.
    auto type = enumFromValue<VYXDevType>(devtype());
    if (!type) throw ValueError(pyfmt::repr(devtype()) + " is not a valid VYXDevType");
    udType_ = *type;
    RetType hw = queryHWVer();
    noteIdentityReply(hw);
    const std::string_view typeName = enumName(*type);
    logger().info("{}: {}, FW: {}", typeName, hw.str(), fwVer().str());
    // Types whose name starts with "DEV_UD_" get no frequency or reference maps. For them,
    // needMaps later refuses every operation that needs the maps.
    if (!typeName.starts_with("DEV_UD_")) {
        // The maps must exist, as maps, before the two reads. Otherwise needMaps would refuse them
        // and storeFreqBounds would throw. The reads' results are ignored, so a failed read leaves
        // the seeded map.
        udLimit_ = seededFreqMap();
        udRange_ = seededFreqMap();
        getUDFreqLimit();
        getUDFreqRange();
        logger().debug("{} init done", "DevUpDown");
        Value internal = Value::map();
        internal.set(Value("output"), Value(false));
        // Internal output index 1 selects 10000 and index 2 selects 100000. This is the index-1
        // lookup in getRefConfig and getOutputReference.
        internal.set(Value("supported_freq"), Value::list({Value(10000), Value(100000)}));
        internal.set(Value("freq"), Value(10000));
        refInternal_ = std::move(internal);
        Value external = Value::map();
        external.set(Value("supported_freq"), Value::list({Value(10000)}));
        external.set(Value("freq"), Value(10000));
        refExternal_ = std::move(external);
        // The recorded source starts as INTERNAL without asking the unit; only setRefSource
        // changes it later.
        refSource_ = UD_REF::INTERNAL;
    }
    // This runs for every type, mapped or not; its result is only logged.
    RetType state = bringUpState();
    logger().info("Current state: {}", state.str());
}

std::optional<Value> UDConverter::refMap() const {
    // If any of the three parts is missing, there is no `_ref` at all.
    if (!refSource_ || !refInternal_ || !refExternal_) return std::nullopt;
    Value m = Value::map();
    m.set(Value("source"), Value(*refSource_));
    m.set(Value(std::string(enumName(UD_REF::INTERNAL))), *refInternal_);
    m.set(Value(std::string(enumName(UD_REF::EXTERNAL))), *refExternal_);
    return m;
}

std::optional<RetType> UDConverter::needMaps(std::string_view operation, bool refs) const {
    // A nullopt result means the caller may go on. Otherwise the result is the
    // ERROR_METHOD_NOT_SUPPORT reply to return unchanged.
    const bool present = refs ? (refSource_ && refInternal_ && refExternal_) : (udLimit_ && udRange_);
    if (present) return std::nullopt;
    std::string msg = std::string(operation) + " is not supported by this converter";
    logger().error("{}", msg);
    return RetType(RetCode::ERROR_METHOD_NOT_SUPPORT, msg);
}

Value& UDConverter::refMapOf(std::string_view sourceName) {
    // Any name other than EXTERNAL's enumeration name selects the internal map. That is why
    // callers can pass the literal "INTERNAL".
    std::optional<Value>& m = sourceName == enumName(UD_REF::EXTERNAL) ? refExternal_ : refInternal_;
    if (!m || !m->isMap()) throw TypeError("the reference map of " + std::string(sourceName) + " is not a map");
    return *m;
}

// ---- capability, ranges, current LO ----------------------------------------------

RetType UDConverter::storeFreqBounds(std::string_view key, std::optional<Value>& store, std::string_view logText) {
    // The refusal names the public method, chosen from the command key.
    if (auto refused = needMaps(key == "_getLOCapability" ? "getUDFreqLimit" : "getUDFreqRange", false))
        return *refused;
    RetType ret = callKey(key);
    // A failed command returns as it is, and nothing is stored.
    if (!ret.isOk()) return ret;
    if (!store || !store->isMap()) throw TypeError("the frequency map is not a map");
    // The reply reads whole before anything is stored: a garbled one leaves
    // the map as it was.
    const auto [lo, hi] = readFreqBounds(replyText(ret.data));
    // UDFreq and RFFreq get the same bounds from one reply; IFFreq keeps the value it had.
    store->set(Value(std::string(enumName(UDFreq::UDFreq))), bounds(lo, hi));
    store->set(Value(std::string(enumName(UDFreq::RFFreq))), bounds(lo, hi));
    if (logger().enabled(log::DEBUG)) {
        std::string text(logText);
        // Both callers pass a log text holding one "%s", which is replaced by the printed map.
        text.replace(text.find("%s"), 2, pyfmt::str(*store));
        logger().log(log::DEBUG, text);
    }
    // The whole map is returned, IFFreq included.
    return RetType::ok(*store);
}

RetType UDConverter::getUDFreqLimit() { return storeFreqBounds("_getLOCapability", udLimit_, "UDC freq capability range: %s"); }

RetType UDConverter::getUDFreqRange() { return storeFreqBounds("_getLORange", udRange_, "Vesk available freq range : %s"); }

RetType UDConverter::getUDFreq() {
    try {
        Value freq = currentFreqMap();
        RetType ret = callKey("_queryFreq");
        if (!ret.isOk()) return ret;
        const std::string reply = replyText(ret.data);
        // An empty reply leaves UDFreq at 0. Otherwise Hz becomes kHz as a real, for example
        // "2400000" gives 2400.0.
        if (!reply.empty()) freq[enumName(UDFreq::UDFreq)] = host::divide(Value(host::parseInt(reply)), 1000);
        return RetType::ok(std::move(freq));
    } catch (const std::exception& e) {
        logger().exception("Exception", e);
        return RetType(RetCode::ERROR_CMD, "Exception");
    }
}

}  // namespace orvanta::converter
