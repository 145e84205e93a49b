// VornetQemra: the converter's reference source, the wait for its LO to
// lock again, and the LO state.
#include <cmath>

#include "orvanta/base/decimal.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/wait.hpp"
#include "orvanta/comm/waits.hpp"
#include "orvanta/vornet/editions.hpp"

namespace orvanta::vornet {

namespace {

// The waited time grows by the exact value of the double nearest 0.3 s per
// poll, summed in 28-digit decimal: the host's sum, whose doubles decide how
// many polls a time-out allows (0.9 s allows five, not four).
constexpr std::string_view kPollStep = "0.299999999999999988897769753748434595763683319091796875";

template <RegisteredEnum E>
E replyMember(const RetType& reply) {
    const std::string text = reply.data.isText() ? reply.data.asText() : pyfmt::str(reply.data);
    auto n = pyfmt::parseInt(text);
    if (!n) throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(text.substr(0, 32)));
    auto m = enumFromValue<E>(*n);
    if (!m) throw ValueError(pyfmt::repr(*n) + " is not a valid " + enumInfo<E>().name);
    return *m;
}

template <RegisteredEnum E>
std::string memberText(E e) {
    return enumInfo<E>().textOf(static_cast<std::int64_t>(e));
}

}  // namespace

void VornetQemra::setPollPause(double seconds) {
    if (!(seconds >= 0 && std::isfinite(seconds))) throw ValueError("the poll pause must be a finite number of seconds, 0 or more");
    // The sleep counts in nanoseconds: a longer pause would overflow it.
    if (seconds > wait::kLongestWait) throw ValueError("the poll pause must be at most 1000000000 seconds");
    pollPause_ = seconds;
}

RetType VornetQemra::setRefConfig(UD_REF source) {
    return sendCMD(Value("SET_REF_CONFIG " + pyfmt::str(Value(static_cast<std::int64_t>(source)))), RspType::RSP_INT);
}

RetType VornetQemra::setRefSource(UD_REF source, const Value& extRefFreq, const Value& timeout) {
    host::require(timeout, "timeout");
    // A wait that could never end is refused before the switch.
    if (timeout.isFloat() && !std::isfinite(timeout.asDouble())) throw ValueError("timeout must be a finite number");
    logger().info("Setting reference source to {}: {}kHz", memberText(source), host::truncatedText(extRefFreq));
    RetType ret = setRefConfig(source);
    if (!ret.isOk()) return ret;
    const double limit = timeout.asDouble();
    if (limit == 0) return ret;

    const decimal::Decimal step = decimal::Decimal::parse(kPollStep);
    decimal::Decimal elapsed;
    bool lockedBefore = false;
    while (true) {
        RetType state = callKey("_getLOStatus");
        const bool locked = state.isOk() && replyMember<UD_PLO>(state) == UD_PLO::LOCK;
        if (locked && lockedBefore) {
            logger().info("Reference source changed to {} successfully", memberText(source));
            return RetType();
        }
        lockedBefore = locked;
        const double waited = elapsed.toDouble();
        if (waited >= limit)
            return RetType(RetCode::ERROR_REF_CHANGE, "Reference source changing timeout for " + pyfmt::fixed(waited, 1) + "s");
        if (auto stopped = comm::pollPause(logger(), pollPause_, RetCode::ERROR_REF_CHANGE, "Reference source changing"))
            return std::move(*stopped);
        elapsed = elapsed.plus(step);
    }
}

RetType VornetQemra::getRefConfig(bool returnIntSource) {
    RetType reply = callKey("_getRefConfig");
    if (!reply.isOk()) return reply;
    const UD_REF source = replyMember<UD_REF>(reply);
    logger().info("Get reference source: {}", memberText(source));
    return RetType::ok(returnIntSource ? Value(static_cast<std::int64_t>(source)) : Value(source));
}

RetType VornetQemra::getUDState(bool returnIntState) {
    RetType reply = callKey("_getLOStatus");
    if (!reply.isOk()) return reply;
    const UD_PLO state = replyMember<UD_PLO>(reply);
    reply.data = returnIntState ? Value(static_cast<std::int64_t>(state)) : Value(state);
    return reply;
}

}  // namespace orvanta::vornet
