// The frequency plan: the converter equation, the sub-harmonic windows of the
// IF and the LO setting with the firmware's status.
#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/converter/replies.hpp"
#include "orvanta/converter/ud_converter.hpp"

namespace orvanta::converter {

namespace {

// The IF windows are centred on LO/8, LO/4, LO/2 and LO, tested in that order.
constexpr std::int64_t kDivisors[] = {8, 4, 2, 1};
constexpr std::int64_t kGuardBand = 20000;  // kHz beyond the bandwidth
// What a frequency sum past 64 bits is called in its OverflowError.
constexpr const char* kFreqValue = "frequency value";
// Firmware statuses beside OK's and WARNING's values.
constexpr std::int64_t kStatusSuccess = 255;
constexpr std::int64_t kStatusPloCrc = 254;

}  // namespace

RetType UDConverter::getRecommendLO() {
    return RetType(RetCode::ERROR_METHOD_NOT_SUPPORT, "getRecommendLO is deprecated");
}

// LSI is RF - IF and HSI is RF + IF, both given as reals. Example: RF 2000 and IF 300 give LSI
// 1700.0 and HSI 2300.0.
RetType UDConverter::getInjectionLO(const Value& freqRf, const Value& freqIf) {
    host::require(freqRf, "freq_rf");
    host::require(freqIf, "freq_if");
    Value m = Value::map();
    m.set(Value("LSI"), Value(host::sub(freqRf, freqIf, kFreqValue).asDouble()));
    m.set(Value("HSI"), Value(host::add(freqRf, freqIf, kFreqValue).asDouble()));
    return RetType::ok(std::move(m));
}

RetType UDConverter::getHarmonic(const Value& freqUd, const Value& freqIf, const Value& bandwidth) {
    host::require(freqUd, "freq_ud");
    host::require(freqIf, "freq_if");
    host::require(bandwidth, "bandwidth");
    // Each window reaches bandwidth + 20000 kHz on either side of its centre.
    const Value guard = host::add(bandwidth, Value(kGuardBand), kFreqValue);
    struct Window {
        Value lower, upper;
    };
    std::vector<Window> windows;
    for (std::int64_t d : kDivisors) {
        // Example: LO 2400000 and bandwidth 10000 give a guard of 30000. The centres are 300000.0,
        // 600000.0, 1200000.0 and 2400000.0. An IF of 610000 falls in the LO/4 window, 570000.0 to
        // 630000.0.
        const Value centre = host::divide(freqUd, d);
        windows.push_back({host::sub(centre, guard, kFreqValue), host::add(centre, guard, kFreqValue)});
    }
    // The first window holding the IF, bounds included, ends the search. It returns OK with data
    // true, which setUDFreq turns into WARNING_HARMONIC.
    for (const Window& w : windows) {
        if (!host::lessEqual(w.lower, freqIf) || !host::lessEqual(freqIf, w.upper)) continue;
        std::string msg = "Harmonic warning <LO:" + host::truncatedText(freqUd) + ",IF:" + host::truncatedText(freqIf) +
                          "> by IF range: (" + pyfmt::repr(w.lower) + ", " + pyfmt::repr(w.upper) + ")";
        logger().warning("{}", msg);
        return RetType(RetCode::OK, std::move(msg), Value(true));
    }
    return RetType::ok(Value(false));
}

// The base command uses only the LO; the RF, IF and force flag are there for the models'
// overrides.
RetType UDConverter::sendUDFreqCmd(const Value& freqUd, const Value&, const Value&, bool) {
    host::require(freqUd, "freq_ud");
    // Hz, cut toward zero after the multiplication (a real is multiplied as a real).
    return callKey("_setLOFreq", Value(host::truncatedText(host::multiply(freqUd, 1000, kFreqValue))));
}

RetType UDConverter::setUDFreq(const Value& freqUd, const Value& freqRf, const Value& freqIf, const Value& bandwidth,
                               bool forceSend) {
    RetType ret;
    // With forceSend the equation and harmonic checks are skipped. ret stays default, so no
    // harmonic warning can follow.
    if (!forceSend) {
        host::require(freqUd, "freq_ud");
        host::require(freqRf, "freq_rf");
        host::require(freqIf, "freq_if");
        // LO = RF + IF or LO = RF - IF, in the user's own numbers.
        if (host::equal(freqRf, host::sub(freqUd, freqIf, kFreqValue)) ||
            host::equal(freqRf, host::add(freqUd, freqIf, kFreqValue))) {
            ret = getHarmonic(freqUd, freqIf, bandwidth);
        } else {
            logger().error("Frequency equation error !");
            return RetType(RetCode::ERROR_FREQ_EQUATION, "Frequency equation error !");
        }
    }
    RetType rsp = sendUDFreqCmd(freqUd, freqRf, freqIf, forceSend);
    if (!rsp.isOk()) return rsp;
    std::string answer;
    std::int64_t status = 0;
    // Over USB the status arrives in the reply's own name and value; on other interfaces it is the
    // last field of the reply text.
    if (devInterface() == DevInterface::USB) {
        answer = rsp.name();
        status = rsp.value();
    } else {
        answer = replyText(rsp.data);
        status = readSetStatus(answer);
    }
    logger().info("Set freq to FW: {}", answer);
    // OK, WARNING and 255 all count as success. The harmonic flag from getHarmonic then turns
    // success into WARNING_HARMONIC, carrying its message.
    if (status == static_cast<std::int64_t>(RetCode::OK) || status == static_cast<std::int64_t>(RetCode::WARNING) ||
        status == kStatusSuccess) {
        if (ret.data.isBool() && ret.data.asBool()) return RetType(RetCode::WARNING_HARMONIC, ret.msg, ret.data);
        return RetType::ok();
    }
    if (status == kStatusPloCrc) return RetType(RetCode::ERROR_PLO_CRC, "PLO response CRC error");
    // A status that is a known RetCode is returned as that code. An unknown one is logged with a
    // traceback and ends as ERROR_CMD.
    if (auto code = enumFromValue<RetCode>(status)) return RetType(*code);
    try {
        throw ValueError(pyfmt::repr(status) + " is not a valid RetCode");
    } catch (const ValueError& e) {
        logger().exception("Exception", e);
    }
    return RetType(RetCode::ERROR_CMD, "exception");
}

}  // namespace orvanta::converter
