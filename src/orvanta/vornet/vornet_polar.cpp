// Vornet: the polarisation synthesis setting (kept and reported only, never
// sent) and the default antenna kit every bring-up registers.
#include <cmath>

#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/vornet/vornet.hpp"

namespace orvanta::vornet {

namespace {

// The member of POLAR_SYNTHESIS whose value equals `v` numerically. The
// setting can also be assigned as it is: an integer enumeration member
// counts as its number, and anything that is no number here (an integer
// past 64 bits among them) equals no member, as the host's == has it.
std::optional<POLAR_SYNTHESIS> synthesisOf(const Value& v) {
    double angle = 0;
    if (v.isNumber()) angle = v.asDouble();
    else if (v.isEnum() && v.asEnumValue().type->isInteger()) angle = static_cast<double>(v.asEnumValue().value);
    else return std::nullopt;
    for (const EnumMember& m : enumInfo<POLAR_SYNTHESIS>().members) {
        if (angle == static_cast<double>(m.value)) return static_cast<POLAR_SYNTHESIS>(m.value);
    }
    return std::nullopt;
}

Value ints(std::initializer_list<std::int64_t> l) {
    Value out = Value::list();
    for (std::int64_t v : l) out.push(Value(v));
    return out;
}

}  // namespace

RetType Vornet::setPolarSynthesis(const Value& deltaPhase) {
    Value stored;
    if (deltaPhase.isInt()) {
        const std::int64_t r = deltaPhase.asInt() % 360;
        stored = Value(r < 0 ? r + 360 : r);
    } else if (deltaPhase.isFloat()) {
        const double d = deltaPhase.asDouble();
        // Nothing is kept that no message could print.
        if (!std::isfinite(d)) throw ValueError("cannot convert float " + pyfmt::repr(d) + " to integer");
        double r = std::fmod(d, 360.0);
        if (r < 0) r += 360.0;
        // A tiny negative angle rounds up to a whole turn: that is 0.
        if (r >= 360.0) r = 0.0;
        stored = Value(r + 0.0);
    } else {
        throw TypeError("unsupported operand type(s) for %: '" + deltaPhase.typeName() + "' and 'int'");
    }
    deltaPolarPhase_ = stored;
    std::string message = fmt::format("Set polarization synthesis to {:03d}", static_cast<std::int64_t>(stored.asDouble()));
    if (auto member = synthesisOf(stored)) message += " -> " + pyfmt::str(Value(*member));
    logger().info("{}", message);
    return RetType();
}

RetType Vornet::getPolarSynthesisName() const {
    if (auto member = synthesisOf(deltaPolarPhase_)) return RetType::ok(Value(*member));
    return RetType::ok(Value("Unknown"));
}

RetType Vornet::constructDefaultAAKit() {
    auto kits = aakitMgt();
    if (!kits) throw AttributeError("'NoneType' object has no attribute 'setAAKitInfo'");
    const Value offsets = Value::map({{Value("HORIZON"), ints({180, 0, 0, 180})}, {Value("VERTICAL"), ints({0, 0, 180, 180})}});
    RetType r = kits->setAAKitInfo("Vorn2x2", ints({5, 5}), ints({-60, 60}), ints({60, 60}), offsets, offsets, /*custom=*/0);
    if (!r.isOk()) return r;
    r = kits->selectAAKit("Vorn2x2");
    if (!r.isOk()) return r;
    return RetType();
}

}  // namespace orvanta::vornet
