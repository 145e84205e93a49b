// The fast-beam configuration import: a whole table as one map, applied
// entry by entry through the editing operations, then written to the
// instrument. Not all or nothing: the first failure ends the import, the
// entries before it stay changed in memory, and nothing is sent.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_integer.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/fastbeam/records.hpp"
#include "orvanta/host.hpp"
#include "orvanta/ostra/ostra.hpp"

namespace orvanta::ostra {

namespace {

const Value* at(const Value& map, std::string_view key) { return map.find(key); }

// A key whose value is none counts as absent.
const Value* entryOf(const Value& map, std::string_view key) {
    const Value* v = at(map, key);
    return v && !v->isNone() ? v : nullptr;
}

// Whether a value is a str the host holds as an object because it has no
// UTF-8 form (lone surrogates): text to int(), and no number.
bool heldStr(const Value& v) {
    if (!v.isObject() || !v.asObject() || v.asObject()->typeName() != "str") return false;
    std::optional<Value> form = v.asObject()->jsonForm();
    return form && form->isText();
}

// int()'s refusal of a text: its repr cut to 200 characters, as "%.200R".
ValueError notAnIntLiteral(const std::string& repr) {
    std::size_t chars = 0, end = 0;
    for (; end < repr.size(); ++end) {
        const bool lead = (static_cast<unsigned char>(repr[end]) & 0xC0) != 0x80;
        if (lead && chars++ == 200) break;
    }
    return ValueError("invalid literal for int() with base 10: " + repr.substr(0, end));
}

// int() of an id: decimal text (blanks around it allowed) or a number. A str
// with lone surrogates is text to int() too, and never a number. What the
// core's reading (ASCII) does not take is read by the host's own int(), so
// that digits and blanks of other scripts count as they do there ('٤' is
// 4), and a refusal is int()'s own; an id past 64 bits names no beam, and
// is refused alike whether it came as an int or as text.
std::int64_t idOf(const Value& id) {
    const bool text = id.isText();
    if (!text && !heldStr(id)) {
        if (host::bigIntegerText(id)) throw Failure("OverflowError", "beam_id is out of range");
        return fastbeam::intOfNumber(id, "beam_id");
    }
    if (text)
        if (auto n = pyfmt::parseInt(id.asText())) return *n;
    bool past64 = false;
    if (auto n = host::intOfText(id, past64)) return *n;
    if (past64 || (text && pyfmt::readIntLiteral(id.asText())))
        throw Failure("OverflowError", "beam_id is out of range");
    throw notAnIntLiteral(text ? pyfmt::reprText(id.asText()) : pyfmt::repr(id));
}

// The truth of a configuration's "enable": a document's "0" and "false" (any
// case) mean off, though any other non-empty text is on.
bool enabled(const Value& v) {
    if (v.isText()) {
        std::string t;
        for (char c : v.asText()) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (t == "0" || t == "false") return false;
    }
    return v.truthy();
}

const Value::Map& itemsOf(const Value& section) {
    if (!section.isMap()) throw Failure("AttributeError", "'" + section.typeName() + "' object has no attribute 'items'");
    return section.asMap();
}

}  // namespace

RetType Ostra::setFastBeamPattern(const Value& fbsId, const Value& fbsCfg) {
    if (!fbsId.isText() && !heldStr(fbsId)) throw TypeError("fbs_id must be str, not " + fbsId.typeName());
    if (!fbsCfg.isMap()) throw TypeError("fbs_cfg must be dict, not " + fbsCfg.typeName());
    const std::int64_t beamId = idOf(fbsId);  // a str with lone surrogates is refused here
    const std::string& idText = fbsId.asText();
    const Value* found = at(fbsCfg, "rf_mhz");
    const Value rfMhz = found ? *found : Value();
    std::optional<double> mhz;
    std::string why;
    if (rfMhz.isNumber() || rfMhz.isBool()) mhz = rfMhz.asDouble();
    else if (rfMhz.isText()) {
        mhz = pyfmt::parseFloat(rfMhz.asText());
        if (!mhz) why = "could not convert string to float: " + pyfmt::reprText(rfMhz.asText());
    } else {
        why = "float() argument must be a string or a real number, not '" + rfMhz.typeName() + "'";
    }
    if (!mhz) {
        const std::string msg = "Invalid RF frequency for beam_id " + idText + ": " + pyfmt::str(rfMhz) + ". Must be a number.";
        logger().exception(msg, why.rfind("could not", 0) == 0 ? static_cast<const std::exception&>(ValueError(why))
                                                               : static_cast<const std::exception&>(TypeError(why)));
        return RetType(RetCode::ERROR_INVALID_PARAMETER, msg);
    }
    const double rfKhz = *mhz * 1000.0;
    RetType ret;
    if (at(fbsCfg, "theta") && at(fbsCfg, "phi")) {
        ret = setFastBeamPatternThetaPhi(beamId, rfKhz, fastbeam::floatOfNumber(*at(fbsCfg, "theta"), "theta"),
                                         fastbeam::floatOfNumber(*at(fbsCfg, "phi"), "phi"));
    } else if (at(fbsCfg, "az") && at(fbsCfg, "el")) {
        ret = setFastBeamPatternAzEl(beamId, rfKhz, fastbeam::floatOfNumber(*at(fbsCfg, "az"), "azimuth"),
                                     fastbeam::floatOfNumber(*at(fbsCfg, "el"), "elevation"));
    } else {
        return refuseLogged(RetCode::ERROR_INVALID_PARAMETER,
                          "Invalid FBS config for beam_id " + idText + ": " + pyfmt::repr(fbsCfg));
    }
    if (!ret.isOk())
        return refuseLogged(RetCode::ERROR, "Failed to set FBS config for beam_id " + idText + ": " +
                                              (ret.msg ? *ret.msg : std::string("None")));
    return RetType();
}

RetType Ostra::setFastBeamGainForMode(RFMode mode, std::string_view key, const Value& data) {
    const Value* section = at(data, key);
    if (!section || !section->truthy()) return RetType();
    for (const auto& [id, entry] : itemsOf(*section)) {
        if (!entry.isMap()) throw Failure("AttributeError", "'" + entry.typeName() + "' object has no attribute 'get'");
        const Value* enable = entryOf(entry, "enable");
        const Value* com = entryOf(entry, "com");
        const Value* ele = entryOf(entry, "ele");
        if (!enable || !com || !ele)
            return RetType(RetCode::ERROR_INVALID_PARAMETER,
                           "Invalid TDBS config for rf_mode " + std::string(enumName(mode)) + ", beam_id " + pyfmt::str(id) +
                               ": " + pyfmt::repr(entry) + ". Must include 'enable', 'com', and 'ele' keys.");
        RetType ret = setFastBeamGain(Value(mode), idOf(id), enabled(*enable), fastbeam::intOfNumber(*com, "com_gain"),
                                      fastbeam::intOfNumber(*ele, "ele_gain"));
        if (!ret.isOk()) return ret;
    }
    return RetType();
}

RetType Ostra::setFastBeamConfig(const PlainMapArg& arg) {
    if (auto refused = fastBeamGate()) return std::move(*refused);
    if (!arg.exact) throw TypeError("data must be dict, not " + arg.typeName);
    RetType guard = validateNotExternalControl();
    if (!guard.isOk()) return guard;
    const Value& data = arg.value;
    for (const char* key : {"phase", "tx_gain", "rx_gain"})
        if (!at(data, key)) return RetType(RetCode::ERROR_INVALID_PARAMETER, "FBS config must contain " + std::string(key) + ".");
    const Value& phase = *at(data, "phase");
    if (phase.truthy()) {
        for (const auto& [id, entry] : itemsOf(phase)) {
            RetType ret = setFastBeamPattern(id, entry);
            if (!ret.isOk()) return ret;
        }
    }
    for (const auto& [mode, key] : {std::pair{RFMode::TX, "tx_gain"}, std::pair{RFMode::RX, "rx_gain"}}) {
        RetType ret = setFastBeamGainForMode(mode, key, data);
        if (!ret.isOk()) return ret;
    }
    RetType synced = syncFastBeamConfig();
    if (!synced.isOk()) return synced;
    return RetType();
}

}  // namespace orvanta::ostra
