// The reference clock: configuration number, read-back and write, source
// switching with its confirmation wait, and the internal reference output.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/decimal.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/comm/waits.hpp"
#include "orvanta/converter/replies.hpp"
#include "orvanta/converter/ud_converter.hpp"

namespace orvanta::converter {

namespace {

constexpr double kPollPause = 0.3;  // seconds between two status reads

// The waited time of the confirmation wait grows by the exact value of the
// double nearest 0.3 per pause, summed in 28-digit decimal (half to even):
// its doubles are not those of a double sum (10 steps read exactly 3.0), and
// the number of status reads before a time-out depends on them.
constexpr std::string_view kPauseStep = "0.299999999999999988897769753748434595763683319091796875";

// A missing key, or a value that is not a map, throws KeyError with the key quoted.
const Value& field(const Value& map, std::string_view key) {
    const Value* v = map.isMap() ? map.find(key) : nullptr;
    if (!v) throw KeyError(pyfmt::reprText(key));
    return *v;
}

// list[i] with the host's negative positions.
const Value& at(const Value& list, std::int64_t i) {
    if (!list.isList()) throw TypeError("a frequency list must be a list, not " + list.typeName());
    return list.asList()[checked::hostPosition(i, list.asList().size())];
}

// Accepts a plain integer or an enumeration member, taking the member's value.
std::int64_t intOf(const Value& v) {
    if (v.isInt()) return v.asInt();
    if (v.isEnum()) return v.asEnumValue().value;
    throw TypeError("a configuration entry must be an integer, not " + v.typeName());
}

UD_REF refOf(const Value& v) {
    const std::int64_t n = intOf(v);
    if (auto r = enumFromValue<UD_REF>(n)) return *r;
    throw ValueError(pyfmt::repr(n) + " is not a valid UD_REF");
}

std::string memberText(UD_REF r) { return pyfmt::str(Value(r)); }

}  // namespace

// ---- configuration ------------------------------------------------------------------

Value UDConverter::convertToRefEnum(UD_REF source, const Value& refFreq) {
    // Frequency 0 gives INTERNAL whatever the source. Otherwise the internal source gives 1 or 2
    // and the external source 3 or 4, and 100000 selects the upper member. Any other nonzero
    // frequency gets the 10M member.
    if (host::equal(refFreq, 0)) return Value(RefType::INTERNAL);
    std::int64_t v = 1;
    if (source == UD_REF::EXTERNAL) v += 2;
    if (host::equal(refFreq, 100000)) v += 1;
    return Value(static_cast<RefType>(v));
}

// The base ignores the source and sends "SET_REF_CONFIG n", expecting an integer reply.
RetType UDConverter::setRefConfig(UD_REF, std::int64_t typeIdx) {
    return sendCMD(Value("SET_REF_CONFIG " + pyfmt::repr(typeIdx)), RspType::RSP_INT);
}

RetType UDConverter::getRefConfigList() {
    RetType ret = callKey("_getRefConfig");
    if (!ret.isOk()) return ret;
    // A configuration number outside 0 to 4 throws ValueError from readRefConfig here.
    Value list = readRefConfig(replyText(ret.data));
    return RetType::ok(std::move(list));
}

RetType UDConverter::getRefConfig(bool returnIntSource) {
    if (auto refused = needMaps("getRefConfig", true)) return *refused;
    RetType ret = getRefConfigList();
    if (!ret.isOk()) return ret;
    const UD_REF source = refOf(at(ret.data, 0));
    const std::int64_t index = intOf(at(ret.data, 1));
    std::string text = "Get reference source from config: " + memberText(source) + ", and ";
    Value freq(0);
    if (source == UD_REF::INTERNAL) {
        // Internal index 0 means no output, and freq stays 0. Indexes from 1 pick
        // supported_freq[index-1] and record it as the map's current "freq". External indexes pick
        // supported_freq[index] directly.
        if (index == 0) {
            text += "not output";
        } else {
            Value& internal = refMapOf("INTERNAL");
            freq = at(field(internal, "supported_freq"), index - 1);
            internal.set(Value("freq"), freq);
            text += "output " + host::truncatedText(freq) + "kHz";
        }
    } else {
        Value& external = refMapOf("EXTERNAL");
        freq = at(field(external, "supported_freq"), index);
        external.set(Value("freq"), freq);
        text += "accept " + host::truncatedText(freq) + "kHz";
    }
    logger().info("{}", text);
    Value out = Value::map();
    // The source is a plain integer when returnIntSource is set, and otherwise the UD_REF member.
    out.set(Value("source"), returnIntSource ? Value(static_cast<std::int64_t>(source)) : Value(source));
    out.set(Value("freq"), std::move(freq));
    return RetType::ok(std::move(out));
}

RetType UDConverter::getRefFrequencyList(UD_REF source) {
    if (auto refused = needMaps("getRefFrequencyList", true)) return *refused;
    // The list is returned as it is stored; nothing is sent to the converter.
    return RetType::ok(field(refMapOf(enumName(source)), "supported_freq"));
}

// ---- switching -----------------------------------------------------------------------

RetType UDConverter::checkSupportedRef(std::string_view sourceName, const Value& freq) {
    Value& map = refMapOf(sourceName);
    const Value& supported = field(map, "supported_freq");
    if (!supported.isList()) throw TypeError("a frequency list must be a list, not " + supported.typeName());
    std::int64_t position = 0;
    // Positions count from 1, and entries that are not numbers are skipped. Example: with [10000,
    // 100000], 100000 matches at position 2. That frequency is then recorded as the map's "freq".
    for (const auto& f : supported.asList()) {
        ++position;
        if (f.isNumber() && host::equal(f, freq)) {
            map.set(Value("freq"), freq);
            return RetType::ok(Value(position));
        }
    }
    // No command is sent when the frequency is not listed.
    return RetType(RetCode::ERROR_FREQ_RANGE, std::string(sourceName) + " reference source freq is not supported!");
}

RetType UDConverter::setRefSource(UD_REF source, const Value& extRefFreq, double timeout) {
    if (auto refused = needMaps("setRefSource", true)) return *refused;
    host::require(extRefFreq, "ext_ref_freq");
    logger().info("Setting reference source to {}: {}kHz", memberText(source), host::truncatedText(extRefFreq));
    Value freq = extRefFreq;
    // The internal source ignores the given frequency and uses 0, which maps to configuration
    // INTERNAL.
    if (source == UD_REF::INTERNAL) {
        freq = Value(0);
    } else {
        // An external frequency must be in the external list; otherwise ERROR_FREQ_RANGE is
        // returned before anything is sent.
        RetType checked = checkSupportedRef(enumName(source), extRefFreq);
        if (!checked.isOk()) return checked;
    }
    const Value code = convertToRefEnum(source, freq);
    if (!code.isEnum()) throw AttributeError("the reference configuration has no value");
    RetType ret = setRefConfig(source, code.asEnumValue().value);
    if (!ret.isOk()) return ret;
    // The unit now runs from the requested source: later output switching
    // must judge by it, and code 0 has turned the internal output off.
    setRecordedSource(source);
    if (source == UD_REF::INTERNAL) refMapOf("INTERNAL").set(Value("output"), Value(false));
    // A zero timeout returns right after the write, without reading the status back.
    if (timeout == 0) return RetType::ok();

    const decimal::Decimal step = decimal::Decimal::parse(kPauseStep);
    decimal::Decimal elapsed;
    bool confirmed = false;
    // Success needs two status reads in a row that report the requested source; a failed read or a
    // different source resets this. The time-out is checked after each read, before the pause.
    // Example: with timeout 1.0, reads happen at about 0, 0.3, 0.6 and 0.9 s. The fifth read, at
    // about 1.2 s, times out unless it confirms first.
    while (true) {
        RetType status = callKey("_getRefStatus");
        if (status.isOk()) {
            const Value n = convertUDState(status.data);
            // A reply with several fields becomes a list, and the wait cannot compare a list with
            // a source.
            if (!n.isInt()) throw ValueError("a single status reply holds more than one value");
            if (refOf(n) == source) {
                if (confirmed) {
                    logger().info("Reference source changed to {} successfully", memberText(source));
                    return RetType::ok();
                }
                confirmed = true;
            } else {
                confirmed = false;
            }
        } else {
            confirmed = false;
        }
        const double waited = elapsed.toDouble();
        if (waited >= timeout)
            return RetType(RetCode::ERROR_REF_CHANGE, "Reference source changing timeout for " + pyfmt::fixed(waited, 1) + "s");
        // When pollPause yields a result, the wait ends with it instead of reading again.
        if (auto stopped = comm::pollPause(logger(), kPollPause, RetCode::ERROR_REF_CHANGE, "Reference source changing"))
            return std::move(*stopped);
        elapsed = elapsed.plus(step);
    }
}

RetType UDConverter::getOutputReference() {
    if (auto refused = needMaps("getOutputReference", true)) return *refused;
    // The lock state is read only for its side effects and log; its result is not used.
    getUDState(VeskState::REF_LOCK, false);
    // needMaps has already ensured the recorded source exists.
    const UD_REF source = *recordedSource();
    logger().info("Get reference source: {}", memberText(source));
    // An external source reports no internal output without querying the configuration.
    if (source == UD_REF::EXTERNAL) return RetType::ok(Value(false));
    RetType ret = getRefConfigList();
    if (!ret.isOk()) return ret;
    const std::int64_t index = intOf(at(ret.data, 1));
    Value& internal = refMapOf("INTERNAL");
    internal.set(Value("output"), Value(index != 0));
    // Index 0 (no output) reads the last entry, as the host's list[-1] does.
    const Value freq = at(field(internal, "supported_freq"), index - 1);
    internal.set(Value("freq"), freq);
    logger().info("Internal reference source output: {}kHz", host::truncatedText(freq));
    return RetType::ok(Value(index != 0));
}

RetType UDConverter::setOutputReference(bool output, const Value& refFreq) {
    if (auto refused = needMaps("setOutputReference", true)) return *refused;
    const UD_REF source = *recordedSource();
    if (source == UD_REF::EXTERNAL)
        return RetType(RetCode::ERROR_UD_STATE, "Not allow output from external reference source.");
    logger().info("Turn {} internal reference source output", output ? "ON" : "OFF");
    Value freq(0);
    // Turning output off sends frequency 0, which is configuration INTERNAL. Turning it on needs a
    // frequency from the internal list.
    if (output) {
        host::require(refFreq, "ref_freq");
        logger().info("Setting reference source output: {} kHz", host::truncatedText(refFreq));
        RetType checked = checkSupportedRef("INTERNAL", refFreq);
        if (!checked.isOk()) return checked;
        freq = refFreq;
    }
    refMapOf("INTERNAL").set(Value("output"), Value(output));
    const Value code = convertToRefEnum(UD_REF::INTERNAL, freq);
    if (!code.isEnum()) throw AttributeError("the reference configuration has no value");
    // The recorded source is INTERNAL here, since an external source returned earlier.
    RetType ret = setRefConfig(source, code.asEnumValue().value);
    if (!ret.isOk()) return ret;
    return RetType::ok();
}

// The configuration is read as in getRefConfig, but neither map's "freq" is updated. Internal
// index 0 reports output false with freq 0.
RetType UDConverter::getFullRefSourceStatus() {
    if (auto refused = needMaps("getFullRefSourceStatus", true)) return *refused;
    RetType ret = getRefConfigList();
    if (!ret.isOk()) return ret;
    const UD_REF source = refOf(at(ret.data, 0));
    const std::int64_t index = intOf(at(ret.data, 1));
    bool output = false;
    Value freq(0);
    if (source == UD_REF::INTERNAL) {
        if (index != 0) {
            output = true;
            freq = at(field(refMapOf("INTERNAL"), "supported_freq"), index - 1);
        }
    } else {
        freq = at(field(refMapOf("EXTERNAL"), "supported_freq"), index);
    }
    Value status = Value::map();
    status.set(Value("source"), Value(source));
    status.set(Value("output"), Value(output));
    status.set(Value("freq"), std::move(freq));
    logger().info("Full ref source status: {}", pyfmt::str(status));
    return RetType::ok(std::move(status));
}

}  // namespace orvanta::converter
