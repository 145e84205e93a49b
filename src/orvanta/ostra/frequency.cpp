// LO and RF frequency, the LO and system status, and the frequency ranges.
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/device/operation.hpp"
#include "orvanta/ostra/ostra.hpp"
#include "orvanta/ostra/replies.hpp"

namespace orvanta::ostra {

namespace {

// The cast relies on every operation in this file being run by the Ostra methods below, which pass
// *this.
const OstraModel& modelOf(const device::Device& d) { return static_cast<const Ostra&>(d).model(); }

// Both bounds are inclusive, and nullopt lets the value through. With min 100 and max 200, 200
// passes, while 201 gives ERROR_UD_FREQ "Invalid frequency: 201 (100 - 200)".
std::optional<RetType> inRange(std::int64_t value, std::int64_t min, std::int64_t max) {
    if (value >= min && value <= max) return std::nullopt;
    return RetType(RetCode::ERROR_UD_FREQ, "Invalid frequency: " + pyfmt::repr(value) + " (" + pyfmt::repr(min) +
                                               " - " + pyfmt::repr(max) + ")");
}

// The setters' argument goes out as plain decimal text, so 28000 becomes "28000".
Value decimal(const Value& args) { return Value(pyfmt::repr(args.asInt())); }

// Puts the requested integer and the reply's value() into the failure text, for example "Failed to
// set RF frequency: 28000 (error: ...)".
std::string failedSet(const char* what, const Value& args, const RetType& reply) {
    return fmt::format("Failed to set {} frequency: {} (error: {})", what, args.asInt(), reply.value());
}

// The reply is handed back as its text; only its arrival is logged.
template <const char* What>
RetType readFrequency(const device::Device& d, const Value&, RetType reply) {
    // Checking the level first skips the pyfmt::str formatting when DEBUG is off. The reply is
    // returned as received, with nothing parsed or checked.
    if (d.logger().enabled(log::DEBUG)) d.logger().debug("Get {} frequency: {} kHz", What, pyfmt::str(reply.data));
    return reply;
}
// These are named arrays, not literals, because a const char* template argument must point to an
// object. "lo" stays lower case in the messages built from it.
constexpr char kRF[] = "RF";
constexpr char kLO[] = "lo";

// A status code that names no member: ERROR naming the code, logged.
RetType unknownStatus(const device::Device& d, const char* unknown, const StatusCode& code) {
    // code.shown is the status as it arrived, so the log and the returned ERROR both carry the
    // unmatched text.
    std::string message = unknown + code.shown;
    d.logger().log(log::ERROR, message);
    return RetType(RetCode::ERROR, std::move(message));
}

// A code with no number, or one naming no OstraLoStatus member, ends in unknownStatus. Otherwise
// web mode answers {"status": name}, and the other mode maps the member onto UD_PLO. For example,
// 17 gives LO_UNLOCKED, which becomes UD_PLO::UNLOCK.
RetType readLoStatus(const device::Device& d, const Value&, RetType reply) {
    const StatusCode code = readStatusCode(reply.data);
    auto member = code.number ? enumFromValue<OstraLoStatus>(*code.number) : std::nullopt;
    if (!member) return unknownStatus(d, "Unknown LO status value: ", code);
    const std::string name(enumName(*member));
    if (d.isWebMode()) {
        Value data = Value::map({{Value("status"), Value(name)}});
        if (d.logger().enabled(log::DEBUG)) d.logger().debug("LO status: {}", pyfmt::str(data));
        return RetType::ok(std::move(data));
    }
    d.logger().debug("LO status: {}", name);
    return RetType::ok(Value(*member == OstraLoStatus::LO_LOCKED ? UD_PLO::LOCK : UD_PLO::UNLOCK));
}

// This mirrors readLoStatus. 0 becomes DUT_SYSTEM_STATE::NORMAL, and 17 becomes SYS_ERROR. A code
// such as 2 names no member and returns ERROR with "Unknown system status value: 2".
RetType readSysStatus(const device::Device& d, const Value&, RetType reply) {
    const StatusCode code = readStatusCode(reply.data);
    auto member = code.number ? enumFromValue<OstraSysStatus>(*code.number) : std::nullopt;
    if (!member) return unknownStatus(d, "Unknown system status value: ", code);
    Value data = d.isWebMode() ? Value::map({{Value("status"), Value(std::string(enumName(*member)))}})
                               : Value(*member == OstraSysStatus::SYS_NORMAL ? DUT_SYSTEM_STATE::NORMAL
                                                                             : DUT_SYSTEM_STATE::SYS_ERROR);
    if (d.logger().enabled(log::DEBUG)) d.logger().debug("System status: {}", pyfmt::str(data));
    return RetType::ok(std::move(data));
}

// The guard checks the argument against the model's RF limits and refuses with ERROR_UD_FREQ when
// it falls outside them. failText builds the message for a failed reply.
const device::Operation setRF{
    .key = "_setRFFreq",
    .format = decimal,
    .guards = {[](const device::Device& d, const Value& a) {
        return inRange(a.asInt(), modelOf(d).rfFreqMin, modelOf(d).rfFreqMax);
    }},
    .failText = [](const Value& a, const RetType& r) { return failedSet(kRF, a, r); },
};
const device::Operation setLO{
    .key = "_setLoFreq",
    .format = decimal,
    .guards = {[](const device::Device& d, const Value& a) {
        return inRange(a.asInt(), modelOf(d).loFreqMin, modelOf(d).loFreqMax);
    }},
    .failText = [](const Value& a, const RetType& r) { return failedSet(kLO, a, r); },
};
// The getters have no format or guards, so they take no argument, and their replies pass through
// the readOn functions above.
const device::Operation getRF{.key = "_getRFFreq", .readOn = readFrequency<kRF>};
const device::Operation getLO{.key = "_getLoFreq", .readOn = readFrequency<kLO>};
const device::Operation loStatus{.key = "_getLoStatus", .readOn = readLoStatus};
const device::Operation sysStatus{.key = "_getSysStatus", .readOn = readSysStatus};

}  // namespace

// The setters wrap the integer in a Value, which the guards and decimal read back with asInt.
RetType Ostra::setRFFreq(std::int64_t rfFreq) { return device::runOperation(*this, setRF, Value(rfFreq)); }
RetType Ostra::getRFFreq() { return device::runOperation(*this, getRF); }
RetType Ostra::setLoFreq(std::int64_t loFreq) { return device::runOperation(*this, setLO, Value(loFreq)); }
RetType Ostra::getLoFreq() { return device::runOperation(*this, getLO); }
RetType Ostra::getLoStatus() { return device::runOperation(*this, loStatus); }
RetType Ostra::getSysStatus() { return device::runOperation(*this, sysStatus); }

// Reads only the model's limits and sends nothing. It reports RF, IF and LO as (min, max) tuples,
// although this file has setters only for RF and LO.
RetType Ostra::getUdRange() const {
    auto pair = [](std::int64_t min, std::int64_t max) { return Value::tuple({Value(min), Value(max)}); };
    return RetType::ok(Value::map({{Value("RF"), pair(model_.rfFreqMin, model_.rfFreqMax)},
                                   {Value("IF"), pair(model_.ifFreqMin, model_.ifFreqMax)},
                                   {Value("LO"), pair(model_.loFreqMin, model_.loFreqMax)}}));
}

}  // namespace orvanta::ostra
