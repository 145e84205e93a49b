// Indexing of configuration lists and layout lists that stays inside them:
// an index outside raises IndexError, as the host's lists do, instead of
// reaching another chain's or IC's entry. And the arithmetic on layout
// attributes and table values, which come from models, scripts and files:
// a result past 64 bits raises OverflowError (or, for a gain, goes on as a
// real) instead of wrapping.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/value.hpp"

namespace orvanta::lumo {

[[noreturn]] inline void indexError() { throw Failure("IndexError", "list index out of range"); }

inline const Value& item(const Value& list, std::int64_t i) {
    if (!list.isList() || i < 0 || i >= static_cast<std::int64_t>(list.asList().size())) indexError();
    return list.asList()[static_cast<std::size_t>(i)];
}

inline Value& item(Value& list, std::int64_t i) {
    if (!list.isList() || i < 0 || i >= static_cast<std::int64_t>(list.asList().size())) indexError();
    return list.asList()[static_cast<std::size_t>(i)];
}

inline std::int64_t item(const std::vector<std::int64_t>& v, std::int64_t i) {
    if (i < 0 || i >= static_cast<std::int64_t>(v.size())) indexError();
    return v[static_cast<std::size_t>(i)];
}

[[noreturn]] inline void overflowError(const std::string& what) { throw Failure("OverflowError", what + " out of range"); }

inline std::int64_t checkedAdd(std::int64_t a, std::int64_t b, const char* what) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) overflowError(what);
    return r;
}

inline std::int64_t checkedMul(std::int64_t a, std::int64_t b, const char* what) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) overflowError(what);
    return r;
}

// a + b of two numbers as the host adds them: integers stay integers while
// the sum fits; beyond, the sum goes on as a real, which is how every gain
// is read afterwards.
inline Value addNumbers(const Value& a, const Value& b) {
    if (a.isInt() && b.isInt()) {
        std::int64_t r = 0;
        if (!__builtin_add_overflow(a.asInt(), b.asInt(), &r)) return Value(r);
    }
    return Value(a.asDouble() + b.asDouble());
}

// int(x) of a finite real, written as the host writes it: every digit, no sign on zero.
inline std::string truncated(double x) { return fmt::format("{:.0f}", std::trunc(x) + 0.0); }

// The most channels (and ICs, and boards) a layout may have: far above any
// instrument, and low enough that the trees, tables and lines made per
// channel stay a few megabytes. A layout beyond is refused before anything
// is made for it.
inline constexpr std::int64_t kMaxLayoutChannels = std::int64_t{1} << 16;

}  // namespace orvanta::lumo
