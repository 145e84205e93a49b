/*
 * Converts Values to double and int64 as the host's float() and int() do. Booleans become 0 or 1,
 * numbers are taken directly, and text goes through the pyfmt parsers. Any other type raises
 * TypeError. Text that does not parse raises ValueError.
 */
#include "orvanta/tables/py_convert.hpp"

#include <cmath>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta::tables {

double toFloat(const Value& v) {
    if (v.isBool()) return v.asBool() ? 1.0 : 0.0;
    if (v.isNumber()) return v.asDouble();
    if (v.isText()) {
        if (auto d = pyfmt::parseFloat(v.asText())) return *d;
        throw ValueError("could not convert string to float: " + pyfmt::reprText(v.asText()));
    }
    throw TypeError("float() argument must be a string or a real number, not '" + v.typeName() + "'");
}

// int(): truncates toward zero.
std::int64_t toInt(const Value& v) {
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isInt()) return v.asInt();
    if (v.isFloat()) {
        // Truncates first, so 2.9 gives 2 and -2.9 gives -2.
        const double d = std::trunc(v.asDouble());
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        // The int64 range as doubles, -2^63 inclusive to 2^63 exclusive; infinities and values
        // such as 1e19 fail here.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            throw ValueError("cannot convert float " + pyfmt::repr(v.asDouble()) + " to integer");
        return static_cast<std::int64_t>(d);
    }
    if (v.isText()) {
        if (auto n = pyfmt::parseInt(v.asText())) return *n;
        throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(v.asText()));
    }
    throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" + v.typeName() +
                    "'");
}

}  // namespace orvanta::tables
