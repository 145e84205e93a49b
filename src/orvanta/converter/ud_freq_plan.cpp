// The frequency plan: the converter equation, the sub-harmonic windows of the
// IF and the LO setting with the firmware's status.
#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/converter/py_number.hpp"
#include "orvanta/converter/replies.hpp"
#include "orvanta/converter/ud_converter.hpp"

namespace orvanta::converter {

namespace {

constexpr std::int64_t kDivisors[] = {8, 4, 2, 1};
constexpr std::int64_t kGuardBand = 20000;  // kHz beyond the bandwidth
// Firmware statuses beside OK's and WARNING's values.
constexpr std::int64_t kStatusSuccess = 255;
constexpr std::int64_t kStatusPloCrc = 254;

}  // namespace

RetType UDConverter::getRecommendLO() {
    return RetType(RetCode::ERROR_METHOD_NOT_SUPPORT, "getRecommendLO is deprecated");
}

RetType UDConverter::getInjectionLO(const Value& freqRf, const Value& freqIf) {
    num::require(freqRf, "freq_rf");
    num::require(freqIf, "freq_if");
    Value m = Value::map();
    m.set(Value("LSI"), Value(num::toDouble(num::sub(freqRf, freqIf))));
    m.set(Value("HSI"), Value(num::toDouble(num::add(freqRf, freqIf))));
    return RetType::ok(std::move(m));
}

RetType UDConverter::getHarmonic(const Value& freqUd, const Value& freqIf, const Value& bandwidth) {
    num::require(freqUd, "freq_ud");
    num::require(freqIf, "freq_if");
    num::require(bandwidth, "bandwidth");
    const Value guard = num::add(bandwidth, Value(kGuardBand));
    struct Window {
        Value lower, upper;
    };
    std::vector<Window> windows;
    for (std::int64_t d : kDivisors) {
        const Value centre = num::divide(freqUd, d);
        windows.push_back({num::sub(centre, guard), num::add(centre, guard)});
    }
    for (const Window& w : windows) {
        if (!num::lessEqual(w.lower, freqIf) || !num::lessEqual(freqIf, w.upper)) continue;
        std::string msg = "Harmonic warning <LO:" + num::truncatedText(freqUd) + ",IF:" + num::truncatedText(freqIf) +
                          "> by IF range: (" + pyfmt::repr(w.lower) + ", " + pyfmt::repr(w.upper) + ")";
        logger().warning("{}", msg);
        return RetType(RetCode::OK, std::move(msg), Value(true));
    }
    return RetType::ok(Value(false));
}

RetType UDConverter::sendUDFreqCmd(const Value& freqUd, const Value&, const Value&, bool) {
    num::require(freqUd, "freq_ud");
    // Hz, cut toward zero after the multiplication (a real is multiplied as a real).
    return callKey("_setLOFreq", Value(num::truncatedText(num::multiply(freqUd, 1000))));
}

RetType UDConverter::setUDFreq(const Value& freqUd, const Value& freqRf, const Value& freqIf, const Value& bandwidth,
                               bool forceSend) {
    RetType ret;
    if (!forceSend) {
        num::require(freqUd, "freq_ud");
        num::require(freqRf, "freq_rf");
        num::require(freqIf, "freq_if");
        // LO = RF + IF or LO = RF - IF, in the user's own numbers.
        if (num::equal(freqRf, num::sub(freqUd, freqIf)) || num::equal(freqRf, num::add(freqUd, freqIf))) {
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
    if (devInterface() == DevInterface::USB) {
        answer = rsp.name();
        status = rsp.value();
    } else {
        answer = replyText(rsp.data);
        status = readSetStatus(answer);
    }
    logger().info("Set freq to FW: {}", answer);
    if (status == static_cast<std::int64_t>(RetCode::OK) || status == static_cast<std::int64_t>(RetCode::WARNING) ||
        status == kStatusSuccess) {
        if (ret.data.isBool() && ret.data.asBool()) return RetType(RetCode::WARNING_HARMONIC, ret.msg, ret.data);
        return RetType::ok();
    }
    if (status == kStatusPloCrc) return RetType(RetCode::ERROR_PLO_CRC, "PLO response CRC error");
    if (auto code = enumFromValue<RetCode>(status)) return RetType(*code);
    try {
        throw ValueError(pyfmt::repr(status) + " is not a valid RetCode");
    } catch (const ValueError& e) {
        logger().exception("Exception", e);
    }
    return RetType(RetCode::ERROR_CMD, "exception");
}

}  // namespace orvanta::converter
