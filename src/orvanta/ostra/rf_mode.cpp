// The RF mode: transmit, receive or standby. The public numbering
// (CellRFMode) and the instrument's (the IC modes that "TDD" carries) meet
// by member name.
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/device/operation.hpp"
#include "orvanta/ostra/ostra.hpp"
#include "orvanta/ostra/replies.hpp"
#include "orvanta/public/ic_mode.hpp"

namespace orvanta::ostra {

namespace {

// Acts as a guard: it returns nullopt when the number names a CellRFMode member, and otherwise a
// refusal quoting the number, such as "Invalid RF mode value: 7.".
std::optional<RetType> knownMode(const device::Device&, const Value& args) {
    if (enumFromValue<CellRFMode>(args.asInt())) return std::nullopt;
    return RetType(RetCode::ERROR_INVALID_PARAMETER, "Invalid RF mode value: " + pyfmt::repr(args.asInt()) + ".");
}

// Casts without a check, so it is called only on arguments that knownMode has passed; the returned
// name is the key into ICMode.
std::string_view modeName(const Value& args) { return enumName(static_cast<CellRFMode>(args.asInt())); }

RetType readMode(const device::Device& d, const Value&, RetType reply) {
    std::optional<CellRFMode> mode = readRFMode(reply.data);
    if (!mode) {
        // A reply that names no mode is logged and returned as ERROR_BF_STATE, carrying the
        // reply's str() text.
        std::string message = "Unknown RF mode value from device: " + pyfmt::str(reply.data);
        d.logger().log(log::ERROR, message);
        return RetType(RetCode::ERROR_BF_STATE, std::move(message));
    }
    // In web mode the result is a map {"mode": name}; otherwise it is the CellRFMode value itself.
    if (d.isWebMode()) return RetType::ok(Value::map({{Value("mode"), Value(std::string(enumName(*mode)))}}));
    return RetType::ok(Value(*mode));
}

const device::Operation setMode{
    .key = "_setTRx",
    .format = [](const Value& a) {
        // The command carries the ICMode number of the member with the same name, printed by repr.
        // CellRFMode::TX therefore sends ICMode::TX's number, whatever the public numbering is.
        return Value(pyfmt::repr(enumInfo<ICMode>().byName(modeName(a))->value));
    },
    .guards = {knownMode},
    .failText = [](const Value& a, const RetType& r) {
        return fmt::format("Failed to set RF mode: {} (error: {})", modeName(a), r.value());
    },
};
const device::Operation getMode{.key = "_getTRx", .readOn = readMode};

}  // namespace

RetType Ostra::setRFMode(std::int64_t rfMode) { return device::runOperation(*this, setMode, Value(rfMode)); }
RetType Ostra::getRFMode() { return device::runOperation(*this, getMode); }

}  // namespace orvanta::ostra
