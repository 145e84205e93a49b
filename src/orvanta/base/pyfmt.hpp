// Numbers and values printed the way the host interpreter prints them, so
// that messages and files read the same whichever side wrote them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvanta/base/value.hpp"

namespace orvanta::pyfmt {

// repr(float): shortest text that reads back to the same double, ".0" on whole
// values, exponent form below 1e-4 and from 1e16 on.
std::string repr(double x);
std::string repr(std::int64_t x);
// repr(x) appended to `out`, for lines made of many numbers.
void appendRepr(std::string& out, std::int64_t x);
// repr(x) written at `out`, which has room for kIntChars; returns the end.
// Register steps, flags and read-back registers (below a thousand), what
// command lines are mostly made of, go digit by digit.
inline constexpr std::size_t kIntChars = 20;
char* writeInt(char* out, std::int64_t x);
inline std::string repr(int x) { return repr(static_cast<std::int64_t>(x)); }
std::string repr(bool b);
std::string reprText(std::string_view s);  // repr(str): quoted and escaped

// repr() and str() of a value; str() differs only for text (unquoted) and
// enumeration members.
std::string repr(const Value& v);
std::string str(const Value& v);

// "%<flags><width>.<prec>f" of one double, e.g. fixed(x, 1) is "%1.1f" % x.
std::string fixed(double x, int precision, int width = 0);
// "%d" of a double (truncates toward zero).
std::string percentD(double x);
// A time in seconds as a person reads it in a message: to the millisecond,
// without trailing zeros ("6.35", "381", "0.005"; "0" below half a
// millisecond). Not for what is read back as a number.
std::string seconds(double x);

// round(x): nearest integer, ties to even.
double roundHalfEven(double x);
// round(x, n): correctly rounded on the exact binary value, ties to even.
double round(double x, int ndigits);

// int(text) as the host reads it: optional blanks and sign, decimal digits
// with single underscores between them, of any length. nullopt when it is no
// such number; else its sign and digits without underscores or leading
// zeros ("0" for zero, never negative).
struct IntLiteral {
    bool negative = false;
    std::string digits;
};
std::optional<IntLiteral> readIntLiteral(std::string_view text);
// The same, as a 64-bit integer: nullopt too when it does not fit.
std::optional<std::int64_t> parseInt(std::string_view text);
// float(text): decimal or "inf"/"nan" forms. nullopt when unreadable.
std::optional<double> parseFloat(std::string_view text);

}  // namespace orvanta::pyfmt
