// Integers past 64 bits that the host holds. A Value carries one as the
// host's own object; the lines of the instruments that send every field as
// its own decimal text need that text, which the core cannot compute from
// the object without the host.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "orvanta/base/value.hpp"

namespace orvanta {

// What an Object carrying a host value may also be: for an integer past 64
// bits (an int, or an instance of a subclass of int), its decimal text as
// int's own conversion writes it, read without the host; empty when the host
// refuses to write one that long; nothing for any other value.
class HostInteger {
public:
    virtual ~HostInteger() = default;
    virtual std::optional<std::string> integerText() const = 0;
};

// An integer past 64 bits that the core read itself (from JSON text), kept
// as its decimal text: the host makes its own integer of it.
class BigInteger final : public Object, public HostInteger {
public:
    explicit BigInteger(std::string digits) : digits_(std::move(digits)) {}
    std::string typeName() const override { return "int"; }
    std::string repr() const override { return digits_; }
    std::optional<std::string> integerText() const override { return digits_; }

private:
    std::string digits_;
};

namespace host {

// The decimal text of an integer past 64 bits (HostInteger::integerText);
// nothing for any other value.
inline std::optional<std::string> bigIntegerText(const Value& v) {
    if (!v.isObject() || !v.asObject()) return std::nullopt;
    if (const auto* i = dynamic_cast<const HostInteger*>(v.asObject().get())) return i->integerText();
    return std::nullopt;
}

}  // namespace host
}  // namespace orvanta
