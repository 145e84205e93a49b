/*
 * Implements the number helpers declared in the header. Two integers go through checked 64-bit
 * arithmetic, which throws an OverflowError Failure instead of wrapping. A real on either side
 * turns the operation into double arithmetic. Mixed integer/real comparisons go through
 * compareIntReal, so the integer is never rounded to a double first. The text helpers give an
 * integer's digits or a truncated real's whole part, and parse one reply field with the host's
 * ValueError wording.
 */
#include "orvanta/converter/py_number.hpp"

#include <cmath>
#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta::converter::num {

namespace {

// Integers beyond 64 bits are not numbers a converter takes; the host would
// carry on with big integers, we refuse instead of wrapping.
[[noreturn]] void tooLarge() { throw Failure("OverflowError", "frequency value out of range"); }

// -1, 0, 1: the exact order of an integer and a finite real.
int compareIntReal(std::int64_t i, double d) {
    constexpr double k2p63 = 9223372036854775808.0;
    if (d >= k2p63) return -1;
    if (d < -k2p63) return 1;
    // The integer is compared with floor(d) first; on a tie, a leftover fraction means d is
    // larger. Example: i=3, d=3.5 gives floor 3, a tie, then 3.5 > 3, so -1. For i=-3, d=-2.5,
    // floor is -3, a tie, so again -1.
    const double whole = std::floor(d);
    const auto w = static_cast<std::int64_t>(whole);
    if (i < w) return -1;
    if (i > w) return 1;
    return d > whole ? -1 : 0;
}

}  // namespace

void require(const Value& v, const char* what) {
    if (!v.isNumber()) throw TypeError(fmt::format("{} must be a number, not {}", what, v.typeName()));
}

double toDouble(const Value& a) { return a.asDouble(); }

Value add(const Value& a, const Value& b) {
    if (a.isInt() && b.isInt()) {
        std::int64_t r;
        // The builtin returns true when the exact sum does not fit in 64 bits; the result is then
        // discarded and the call throws.
        if (__builtin_add_overflow(a.asInt(), b.asInt(), &r)) tooLarge();
        return Value(r);
    }
    return Value(toDouble(a) + toDouble(b));
}

Value sub(const Value& a, const Value& b) {
    if (a.isInt() && b.isInt()) {
        std::int64_t r;
        if (__builtin_sub_overflow(a.asInt(), b.asInt(), &r)) tooLarge();
        return Value(r);
    }
    return Value(toDouble(a) - toDouble(b));
}

Value multiply(const Value& a, std::int64_t k) {
    if (a.isInt()) {
        std::int64_t r;
        if (__builtin_mul_overflow(a.asInt(), k, &r)) tooLarge();
        return Value(r);
    }
    // A real operand is multiplied as a double, so the result stays a real even when k is whole.
    return Value(toDouble(a) * static_cast<double>(k));
}

Value divide(const Value& a, std::int64_t d) {
    if (a.isInt()) {
        // Exact below 2^53; above, through the wider type, so the quotient is
        // the nearest real as the host's division gives it.
        const std::int64_t n = a.asInt();
        if (n > -(std::int64_t{1} << 53) && n < (std::int64_t{1} << 53))
            return Value(static_cast<double>(n) / static_cast<double>(d));
        return Value(static_cast<double>(static_cast<long double>(n) / static_cast<long double>(d)));
    }
    return Value(toDouble(a) / static_cast<double>(d));
}

bool equal(const Value& a, const Value& b) {
    if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
    // Two reals compare as doubles, so a NaN is never equal to anything, itself included.
    if (a.isFloat() && b.isFloat()) return a.asDouble() == b.asDouble();
    const Value& i = a.isInt() ? a : b;
    const double d = (a.isInt() ? b : a).asDouble();
    // A NaN or an infinity can never equal a 64-bit integer.
    if (!std::isfinite(d)) return false;
    return compareIntReal(i.asInt(), d) == 0;
}

bool lessEqual(const Value& a, const Value& b) {
    if (a.isInt() && b.isInt()) return a.asInt() <= b.asInt();
    if (a.isFloat() && b.isFloat()) return a.asDouble() <= b.asDouble();
    // For integer <= real, +inf is above every integer and -inf is below every integer. NaN makes
    // the comparison false.
    if (a.isInt()) {
        const double d = b.asDouble();
        if (std::isnan(d)) return false;
        if (std::isinf(d)) return d > 0;
        return compareIntReal(a.asInt(), d) <= 0;
    }
    // Here a is the real and b the integer, so a <= b holds when compareIntReal(b, a) is 0 or 1.
    const double d = a.asDouble();
    if (std::isnan(d)) return false;
    if (std::isinf(d)) return d < 0;
    return compareIntReal(b.asInt(), d) >= 0;
}

std::string truncatedText(const Value& a) {
    if (a.isInt()) return pyfmt::repr(a.asInt());
    const double d = a.asDouble();
    if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(d)) throw Failure("OverflowError", "cannot convert float infinity to integer");
    // Every digit of the whole part, as int() gives it for any size.
    std::string s = fmt::format("{:.0f}", std::trunc(d));
    // A real such as -0.5 truncates to -0.0, which fmt prints as "-0"; int() gives "0".
    return s == "-0" ? "0" : s;
}

std::string percentD(const Value& a) { return truncatedText(a); }

std::int64_t parseField(std::string_view field) {
    // parseInt yields no value for text that is not a base-10 integer, and that case throws.
    if (auto n = pyfmt::parseInt(field)) return *n;
    throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(field));
}

}  // namespace orvanta::converter::num
