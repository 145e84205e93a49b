/*
 * Carries out the host's number rules for the core: int(), float() and enumeration names, mixed
 * integer and real arithmetic and comparison, and host-supplied hooks kept as atomic function
 * pointers. setMemberLookup and setIntOfText install those hooks. Until a hook is installed,
 * memberNumber and intOfText answer without the host, and intOfText returns nullopt. Integer
 * arithmetic stays in int64 and either raises OverflowError or moves to a real when a result
 * leaves 64 bits. IntArg runs int() when it is built but keeps any failure until value() is asked
 * for.
 */
#include "orvanta/base/host_values.hpp"

#include <atomic>
#include <cmath>
#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/host.hpp"

namespace orvanta::host {

namespace {

// -1, 0, 1: the exact order of an integer and a finite real.
int compareIntReal(std::int64_t i, double d) {
    // 2^63 is exactly representable, so any real at or above it is larger than every int64, and
    // any real below -2^63 is smaller. Between those bounds floor(d) converts to int64 without
    // overflow.
    constexpr double k2p63 = 9223372036854775808.0;
    if (d >= k2p63) return -1;
    if (d < -k2p63) return 1;
    // Comparing whole parts in int64 avoids rounding i to a double. For i = 2^53+1 and d = 2^53,
    // double(i) would equal d, but here w = 2^53 < i gives 1. For i = 3 and d = 3.5: w = 3, i ==
    // w, and d has a fractional part, so the result is -1.
    const double whole = std::floor(d);
    const auto w = static_cast<std::int64_t>(whole);
    if (i < w) return -1;
    if (i > w) return 1;
    return d > whole ? -1 : 0;
}

// The integer int() and float() take an object with __index__ for (a NumPy
// integer): no int, so neither a number nor a real to the rest.
std::optional<std::int64_t> indexOf(const Value& v) {
    // Only an object value can carry __index__. hostIndex is the object's own answer, nullopt when
    // it has none.
    if (!v.isObject() || !v.asObject()) return std::nullopt;
    return v.asObject()->hostIndex();
}

// A truth value as the integer the host counts it as; other values as they are.
Value counted(const Value& v) { return v.isBool() ? Value(std::int64_t{v.asBool() ? 1 : 0}) : v; }

// Atomic so that the host can install the hook on one thread while calls read it on others. Null
// means no host lookup.
std::atomic<MemberLookup> memberLookup{nullptr};

}  // namespace

void setMemberLookup(MemberLookup lookup) { memberLookup.store(lookup); }

namespace {
std::atomic<IntOfText> intReader{nullptr};
}  // namespace

void setIntOfText(IntOfText reader) { intReader.store(reader); }

// past64 is set only when a reader exists and gives no number. A false past64 with nullopt
// therefore means no reader was installed, not that the text is too large.
std::optional<std::int64_t> intOfText(const Value& text, bool& past64) {
    past64 = false;
    IntOfText reader = intReader.load();
    if (!reader) return std::nullopt;
    std::optional<std::int64_t> n = reader(text);
    past64 = !n;
    return n;
}

// An int is taken as it is, and a member of this same enumeration gives its number. Anything else
// goes to the host's lookup, which may throw the host's own refusal.
std::optional<std::int64_t> memberNumber(const EnumInfo& type, const Value& v) {
    if (v.isInt()) return v.asInt();
    if (v.isEnum() && v.asEnumValue().type == &type) return v.asEnumValue().value;
    if (MemberLookup lookup = memberLookup.load()) return lookup(type, v);
    return std::nullopt;
}

std::string memberName(const Value& member, MemberNaming naming, const char* needed) {
    // The kind check is made only when the caller names what is needed. Otherwise asEnumValue is
    // reached directly.
    if (needed && !member.isEnum()) throw TypeError(std::string(needed) + " is needed, not " + member.typeName());
    const EnumValue& e = member.asEnumValue();
    // AnyValue never refuses: memberNameOf gives a name, or a flag combination, for any number.
    // The other two namings accept only an exact member and differ only in their wording.
    if (naming == MemberNaming::AnyValue) return e.type->memberNameOf(e.value);
    if (const EnumMember* m = e.type->byValue(e.value)) return m->name;
    if (naming == MemberNaming::NotAMember)
        throw ValueError(pyfmt::repr(e.value) + " is not a member of " + e.type->name);
    throw ValueError(pyfmt::repr(e.value) + " is not a valid " + e.type->name);
}

void require(const Value& v, const char* what) {
    if (!v.isNumber()) throw TypeError(fmt::format("{} must be a number, not {}", what, v.typeName()));
}

double number(const Value& v, const char* what) {
    require(v, what);
    return v.asDouble();
}

double real(const Value& v, const char* what) {
    // Numbers are tried first; a truth value is then counted as 1.0 or 0.0 instead of refused as
    // in number().
    if (v.isNumber()) return v.asDouble();
    if (v.isBool()) return v.asBool() ? 1.0 : 0.0;
    throw TypeError(std::string(what) + " must be a real number, not " + v.typeName());
}

Value addSpilling(const Value& a, const Value& b) {
    if (a.isInt() && b.isInt()) {
        std::int64_t r = 0;
        // On overflow the int sum is dropped and the same operands are added as reals. For
        // INT64_MAX + 1 this gives 9223372036854775808.0.
        if (!__builtin_add_overflow(a.asInt(), b.asInt(), &r)) return Value(r);
    }
    return Value(a.asDouble() + b.asDouble());
}

Value plus(const Value& a, const Value& b, const char* what) {
    require(a, what);
    require(b, what);
    return addSpilling(a, b);
}

Value sum(const Value& a, const Value& b) {
    if (!isReal(a) || !isReal(b))
        throw TypeError("unsupported operand type(s) for +: '" + a.typeName() + "' and '" + b.typeName() + "'");
    // counted turns True and False into 1 and 0, so True + True stays the int 2 and True + 2.5
    // gives 3.5.
    return addSpilling(counted(a), counted(b));
}

void overflowError(const std::string& what) { throw Failure("OverflowError", what + " out of range"); }

std::int64_t checkedAdd(std::int64_t a, std::int64_t b, const char* what) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) overflowError(what);
    return r;
}

std::int64_t checkedMul(std::int64_t a, std::int64_t b, const char* what) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) overflowError(what);
    return r;
}

Value add(const Value& a, const Value& b, const char* what) {
    // Unlike addSpilling, integer overflow here is an error, not a move to a real.
    if (a.isInt() && b.isInt()) return Value(checkedAdd(a.asInt(), b.asInt(), what));
    return Value(a.asDouble() + b.asDouble());
}

Value sub(const Value& a, const Value& b, const char* what) {
    if (a.isInt() && b.isInt()) {
        std::int64_t r = 0;
        if (__builtin_sub_overflow(a.asInt(), b.asInt(), &r)) overflowError(what);
        return Value(r);
    }
    return Value(a.asDouble() - b.asDouble());
}

Value multiply(const Value& a, std::int64_t k, const char* what) {
    if (a.isInt()) return Value(checkedMul(a.asInt(), k, what));
    return Value(a.asDouble() * static_cast<double>(k));
}

Value divide(const Value& a, std::int64_t d) {
    if (a.isInt()) {
        // Exact below 2^53; above, through the wider type, so the quotient is
        // the nearest real as the host's division gives it.
        const std::int64_t n = a.asInt();
        // Below 2^53 every int64 converts to double exactly, so the plain double division is
        // already correctly rounded.
        if (n > -(std::int64_t{1} << 53) && n < (std::int64_t{1} << 53))
            return Value(static_cast<double>(n) / static_cast<double>(d));
        return Value(static_cast<double>(static_cast<long double>(n) / static_cast<long double>(d)));
    }
    return Value(a.asDouble() / static_cast<double>(d));
}

bool equal(const Value& a, const Value& b) {
    if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
    if (a.isFloat() && b.isFloat()) return a.asDouble() == b.asDouble();
    // In the mixed case one side is the int and the other the real. Which side is which does not
    // matter for equality.
    const Value& i = a.isInt() ? a : b;
    const double d = (a.isInt() ? b : a).asDouble();
    // NaN and the infinities equal no integer, and compareIntReal requires a finite real.
    if (!std::isfinite(d)) return false;
    return compareIntReal(i.asInt(), d) == 0;
}

bool lessEqual(const Value& a, const Value& b) {
    if (a.isInt() && b.isInt()) return a.asInt() <= b.asInt();
    if (a.isFloat() && b.isFloat()) return a.asDouble() <= b.asDouble();
    if (a.isInt()) {
        const double d = b.asDouble();
        if (std::isnan(d)) return false;
        // An integer is at most +inf and never at most -inf.
        if (std::isinf(d)) return d > 0;
        return compareIntReal(a.asInt(), d) <= 0;
    }
    const double d = a.asDouble();
    if (std::isnan(d)) return false;
    // Here the real is on the left: -inf is at most any integer, +inf is at most none.
    if (std::isinf(d)) return d < 0;
    // compareIntReal(b, d) >= 0 means b >= d, that is a <= b.
    return compareIntReal(b.asInt(), d) >= 0;
}

std::string truncatedText(const Value& a) {
    if (a.isInt()) return pyfmt::repr(a.asInt());
    const double d = a.asDouble();
    if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(d)) throw Failure("OverflowError", "cannot convert float infinity to integer");
    // Every digit of the whole part, as int() gives it for any size.
    std::string s = fmt::format("{:.0f}", std::trunc(d));
    // trunc(-0.5) is -0.0, which fmt writes as "-0"; int() gives 0.
    return s == "-0" ? "0" : s;
}

double truncatedQuotient(const Value& a, const Value& b) {
    if (!isReal(a) || !isReal(b))
        throw TypeError("unsupported operand type(s) for /: '" + a.typeName() + "' and '" + b.typeName() + "'");
    const double divisor = real(b, "divisor");
    if (divisor == 0)
        throw Failure("ZeroDivisionError", a.isFloat() || b.isFloat() ? "float division by zero" : "division by zero");
    // A truth value divides as 1 or 0 through real(). For -7 / 2 the quotient -3.5 is cut toward
    // zero to -3.0, not floored to -4.
    const double q = std::trunc(real(a, "dividend") / divisor);
    if (std::isnan(q)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(q)) throw Failure("OverflowError", "cannot convert float infinity to integer");
    return q;
}

std::int64_t parseInt(std::string_view field) {
    if (auto n = pyfmt::parseInt(field)) return *n;
    throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(field));
}

double toFloat(const Value& v) {
    if (v.isBool()) return v.asBool() ? 1.0 : 0.0;
    if (v.isNumber()) return v.asDouble();
    if (v.isText()) {
        if (auto d = pyfmt::parseFloat(v.asText())) return *d;
        throw ValueError("could not convert string to float: " + pyfmt::reprText(v.asText()));
    }
    if (auto i = indexOf(v)) return static_cast<double>(*i);
    throw TypeError("float() argument must be a string or a real number, not '" + v.typeName() + "'");
}

std::int64_t toInt(const Value& v) {
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isInt()) return v.asInt();
    if (v.isFloat()) {
        const double d = std::trunc(v.asDouble());
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        // The test is written so that NaN-free values outside [-2^63, 2^63) fail it. For example
        // 1e19 is refused instead of being converted with undefined behaviour.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            throw ValueError("cannot convert float " + pyfmt::repr(v.asDouble()) + " to integer");
        return static_cast<std::int64_t>(d);
    }
    if (v.isText()) return parseInt(v.asText());
    if (auto i = indexOf(v)) return *i;
    throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" + v.typeName() +
                    "'");
}

IntArg::IntArg(Value given) : given_(std::move(given)) {
    // Only TypeError and ValueError are caught and kept; any other exception still leaves the
    // constructor.
    try {
        if (given_.isEnum()) {
            const EnumValue& e = given_.asEnumValue();
            // A member of a non-integer enumeration is refused in int()'s own words, named by its
            // enumeration.
            if (!e.type->isInteger())
                throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                                std::string(e.type->name) + "'");
            number_ = e.value;
        } else {
            number_ = toInt(given_);
        }
    } catch (const TypeError& e) {
        failure_ = e.what();
        // typeError_ records which of the two kinds value() must raise again.
        typeError_ = true;
    } catch (const ValueError& e) {
        failure_ = e.what();
    }
}

IntArg::IntArg(Value given, std::optional<std::int64_t> number, std::string failure, bool typeError)
    : given_(std::move(given)), number_(number), failure_(std::move(failure)), typeError_(typeError) {}

std::int64_t IntArg::value() const {
    if (number_) return *number_;
    if (typeError_) throw TypeError(failure_);
    throw ValueError(failure_);
}

std::string IntArg::repr() const { return pyfmt::repr(given_); }
std::string IntArg::str() const { return pyfmt::str(given_); }

std::int64_t intOf(const Value& v) {
    // An IntArg raises its deferred error now. Any other value is converted on the spot.
    if (auto arg = v.objectAs<IntArg>()) return arg->value();
    return toInt(v);
}

}  // namespace orvanta::host
