// The reference source: internal, or an external 10 MHz or 100 MHz input.
#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/device/operation.hpp"
#include "orvanta/ostra/ostra.hpp"
#include "orvanta/ostra/replies.hpp"

namespace orvanta::ostra {

namespace {

// The argument is the plain source number. Any number that is not an OstraRefSource member is
// refused, and the message lists every member's value.
std::optional<RetType> knownSource(const device::Device&, const Value& args) {
    if (enumFromValue<OstraRefSource>(args.asInt())) return std::nullopt;
    std::string valid;
    for (const EnumMember& m : enumInfo<OstraRefSource>().members)
        valid += (valid.empty() ? "" : ", ") + pyfmt::repr(m.value);
    return RetType(RetCode::ERROR_INVALID_PARAMETER,
                   "Invalid reference source value: " + pyfmt::repr(args.asInt()) + ". Valid values: [" + valid + "]");
}

std::string codeText(const RetType& r) { return pyfmt::str(Value(r.code)); }

// The number is sent as its decimal text after the guard passes.
const device::Operation setSource{
    .key = "_setRefSource",
    .format = [](const Value& a) { return Value(pyfmt::repr(a.asInt())); },
    .guards = {knownSource},
    .failText = [](const Value& a, const RetType& r) {
        return fmt::format("Failed to set reference source: {} (error: {})", a.asInt(), r.value());
    },
};
// A failed query is answered with ERROR_UD_STATE, not the code the instrument returned.
const device::Operation readSource{
    .key = "_getRefSource",
    .failCode = RetCode::ERROR_UD_STATE,
    .failText = [](const Value&, const RetType& r) { return "Failed to get reference source (error: " + codeText(r) + ")"; },
};
const device::Operation readStatus{
    .key = "_getRefStatus",
    .failCode = RetCode::ERROR_UD_STATE,
    .failText = [](const Value&, const RetType& r) {
        return "Failed to get reference lock status (error: " + codeText(r) + ")";
    },
};

}  // namespace

RetType Ostra::setRefSource(std::int64_t source) { return device::runOperation(*this, setSource, Value(source)); }

// Source and lock status are two separate queries, made in this order. A failure of either is
// returned as is before any reply is parsed.
RetType Ostra::getRefSource() {
    RetType source = device::runOperation(*this, readSource);
    if (!source.isOk()) return source;
    RetType status = device::runOperation(*this, readStatus);
    if (!status.isOk()) return status;

    const StatusCode sourceNumber = readStatusCode(source.data);
    auto member = sourceNumber.number ? enumFromValue<OstraRefSource>(*sourceNumber.number) : std::nullopt;
    // A source number outside the enum raises instead of returning an error result, unlike an
    // unknown lock status below.
    if (!member) throw ValueError(sourceNumber.shown + " is not a valid _REF_SOURCE");
    const std::string sourceName(enumName(*member));
    logger().debug("Get reference source: {}", sourceName);

    // A lock state the instrument does not define is not reported as a lock.
    const StatusCode statusNumber = readStatusCode(status.data);
    auto lock = statusNumber.number ? enumFromValue<OstraRefStatus>(*statusNumber.number) : std::nullopt;
    if (!lock) {
        std::string message = "Unknown reference status value: " + statusNumber.shown;
        logger().log(log::ERROR, message);
        return RetType(RetCode::ERROR_UD_STATE, std::move(message));
    }
    // Any defined lock state other than REF_UNLOCKED is reported as "REF_LOCKED".
    const char* statusText = *lock == OstraRefStatus::REF_UNLOCKED ? "REF_UNLOCKED" : "REF_LOCKED";
    logger().debug("Get reference lock status: {}", statusText);
    // The result maps "source" to the member's name and "status" to the lock text.
    return RetType::ok(Value::map({{Value("source"), Value(sourceName)}, {Value("status"), Value(statusText)}}));
}

}  // namespace orvanta::ostra
