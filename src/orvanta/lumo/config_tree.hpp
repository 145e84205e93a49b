// How the engine and the gain setters read the configuration trees and the
// values in them: the failures they raise are the ones a caller of either
// sees, so both take them from here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/public/enums.hpp"

namespace orvanta::lumo::config_tree {

inline const Value& field(const Value& map, std::string_view key) {
    if (!map.isMap()) throw TypeError("'" + map.typeName() + "' object is not subscriptable");
    const Value* v = map.find(key);
    if (!v) throw KeyError(std::string(key));
    return *v;
}

inline Value& field(Value& map, std::string_view key) { return const_cast<Value&>(field(std::as_const(map), key)); }

// What a refused gain or phase is called: they take no truth values
// (host::number's rule).
inline constexpr const char* kGainOrPhase = "a gain or phase";

// A register value as the command lines carry it: an integer (a truth value
// as 1 or 0); anything else stops the conversion before the line is built.
inline Value registerValue(const Value& v) {
    if (v.isInt()) return v;
    if (v.isBool()) return Value(std::int64_t{v.asBool() ? 1 : 0});
    throw TypeError("a register value must be an integer, not " + v.typeName());
}

// element + common, as Python adds them: integers stay integers (while
// they fit in 64 bits).
inline Value plus(const Value& a, const Value& b) { return host::plus(a, b, "a gain or phase"); }

// The mode's name, a mode no member has refused as RFMode(n) refuses it.
inline std::string memberName(const Value& member) {
    return host::memberName(member, host::MemberNaming::NotValid, "an RF mode member");
}

inline RFMode rfModeNamed(std::string_view name) {
    if (const EnumMember* m = enumInfo<RFMode>().byName(name)) return static_cast<RFMode>(m->value);
    throw ValueError("'" + std::string(name) + "' is not a valid RFMode");
}

// POLARIZATION of a member or its number, or of what its own call makes of
// another value (host::memberNumber); nullopt for none.
inline std::optional<POLARIZATION> polarOf(const Value& polar) {
    if (polar.isNone()) return std::nullopt;
    const std::optional<std::int64_t> n = host::memberNumber(enumInfo<POLARIZATION>(), polar);
    if (!n) throw TypeError(pyfmt::repr(polar) + " is not a valid POLARIZATION");
    const std::int64_t v = *n;
    if (!(v == 0 || enumInfo<POLARIZATION>().isValid(v)))
        throw ValueError(pyfmt::repr(polar) + " is not a valid POLARIZATION");
    return static_cast<POLARIZATION>(v);
}

}  // namespace orvanta::lumo::config_tree
