#include "orvanta/base/pyfmt.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>

#include "orvanta/base/text.hpp"

namespace orvanta::pyfmt {

namespace {

// The longest whole number a double holds (309 digits), its sign and the end.
constexpr std::size_t kMaxWholeDigits = 320;

// Shortest round-trip digits of |x| and the decimal exponent such that
// x = 0.d1d2d3... * 10^decpt.
void shortestDigits(double x, std::string& digits, int& decpt) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    auto e = s.find('e');
    std::string_view mant = s.substr(0, e);
    int exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
    digits.clear();
    for (char c : mant)
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    decpt = exp10 + 1;
}

// The escapes that str and bytes reprs share; false for a byte written as it is.
bool appendCommonEscape(std::string& out, unsigned char c, char quote) {
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c == '\n') {
        out += "\\n";
    } else if (c == '\r') {
        out += "\\r";
    } else if (c == '\t') {
        out += "\\t";
    } else if (text::isControl(static_cast<char>(c))) {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02x", c);
        out += b;
    } else {
        return false;
    }
    return true;
}

char quoteFor(std::string_view s) {
    bool hasSingle = s.find('\'') != std::string_view::npos;
    bool hasDouble = s.find('"') != std::string_view::npos;
    return (hasSingle && !hasDouble) ? '"' : '\'';
}

void appendUtf8Escaped(std::string& out, std::string_view s, char quote) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (appendCommonEscape(out, c, quote)) continue;
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0xA0) {
            // C1 controls and the no-break space are escaped, as the host does.
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned char>(s[i + 1]));
            out += b;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (char32_t cp; std::size_t n = text::decodeUtf8(s, i, cp)) {
            out.append(s.data() + i, n);
            i += n - 1;
        } else {
            // What the host holds for bytes that are no UTF-8 is a lone
            // surrogate (the core's form of one, or a stray byte's
            // surrogateescape), which its repr() escapes.
            i += text::strayUnit(s, i, cp) - 1;
            char b[16];
            std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(cp));
            out += b;
        }
    }
}

}  // namespace

std::string repr(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    std::string digits;
    int decpt = 0;
    if (x == 0.0) {
        return std::signbit(x) ? "-0.0" : "0.0";
    }
    shortestDigits(x, digits, decpt);
    std::string out = std::signbit(x) ? "-" : "";
    const int n = static_cast<int>(digits.size());
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-decpt), '0');
            out += digits;
        } else if (decpt >= n) {
            out += digits;
            out.append(static_cast<std::size_t>(decpt - n), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(decpt));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(decpt));
        }
        return out;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out += digits.substr(1);
    }
    int e = decpt - 1;
    char b[16];
    std::snprintf(b, sizeof b, "e%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
    out += b;
    return out;
}

std::string repr(std::int64_t x) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, res.ptr);
}

char* writeInt(char* out, std::int64_t x) {
    static constexpr char kDigitPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    if (x >= 0 && x < 1000) {
        auto u = static_cast<unsigned>(x);
        if (u >= 100) {
            const unsigned h = u / 100;
            *out++ = static_cast<char>('0' + h);
            u -= h * 100;
            std::memcpy(out, kDigitPairs + 2 * u, 2);
            return out + 2;
        }
        if (u >= 10) {
            std::memcpy(out, kDigitPairs + 2 * u, 2);
            return out + 2;
        }
        *out++ = static_cast<char>('0' + u);
        return out;
    }
    return std::to_chars(out, out + kIntChars, x).ptr;
}

void appendRepr(std::string& out, std::int64_t x) {
    char buf[kIntChars];
    out.append(buf, writeInt(buf, x));
}

std::string repr(bool b) { return b ? "True" : "False"; }

std::string reprText(std::string_view s) {
    char quote = quoteFor(s);
    std::string out(1, quote);
    appendUtf8Escaped(out, s, quote);
    out += quote;
    return out;
}

namespace {
std::string bytesRepr(const std::string& data) {
    char quote = quoteFor(data);
    std::string out = "b";
    out += quote;
    for (unsigned char c : data) {
        if (appendCommonEscape(out, c, quote)) continue;
        if (c >= 0x80) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += quote;
    return out;
}
}  // namespace

std::string repr(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::None: return "None";
        case Value::Kind::Bool: return repr(v.asBool());
        case Value::Kind::Int: return repr(v.asInt());
        case Value::Kind::Float: return repr(v.asDouble());
        case Value::Kind::Text: return reprText(v.asText());
        case Value::Kind::Bytes: return bytesRepr(v.asBytes());
        case Value::Kind::List: {
            const auto& l = v.asList();
            std::string out = v.isTuple() ? "(" : "[";
            for (std::size_t i = 0; i < l.size(); ++i) {
                if (i) out += ", ";
                out += repr(l[i]);
            }
            if (v.isTuple() && l.size() == 1) out += ',';
            out += v.isTuple() ? ")" : "]";
            return out;
        }
        case Value::Kind::Map: {
            std::string out = "{";
            bool first = true;
            for (const auto& [k, val] : v.asMap()) {
                if (!first) out += ", ";
                first = false;
                out += repr(k);
                out += ": ";
                out += repr(val);
            }
            out += '}';
            return out;
        }
        case Value::Kind::Enum: {
            const auto& e = v.asEnumValue();
            return e.type->reprOf(e.value);
        }
        case Value::Kind::Object: {
            const auto& o = v.asObject();
            return o ? o->repr() : "None";
        }
    }
    return "?";
}

std::string str(const Value& v) {
    if (v.isText()) return v.asText();
    if (v.isEnum()) {
        const auto& e = v.asEnumValue();
        return e.type->textOf(e.value);
    }
    if (v.isObject() && v.asObject()) return v.asObject()->str();
    return repr(v);
}

std::string seconds(double x) {
    std::string text = fixed(x, 3);
    if (text.find('.') != std::string::npos && std::isfinite(x)) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
    }
    return text == "-0" ? "0" : text;
}

std::string fixed(double x, int precision, int width) {
    char fmt[32];
    std::snprintf(fmt, sizeof fmt, "%%%d.%df", width, precision);
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, fmt, x);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt, x);
    big.pop_back();
    return big;
}

std::string percentD(double x) {
    if (std::isnan(x) || std::isinf(x)) return repr(x);
    const double whole = std::trunc(x);
    // Past 64 bits a double is still one whole number, printed in full as
    // int() makes it: "%.0f" gives its exact digits.
    if (whole >= 0x1p63 || whole < -0x1p63) {
        char buf[kMaxWholeDigits];
        const int n = std::snprintf(buf, sizeof buf, "%.0f", whole);
        return std::string(buf, static_cast<std::size_t>(n));
    }
    return repr(static_cast<std::int64_t>(whole));
}

double roundHalfEven(double x) {
    if (!std::isfinite(x)) return x;
    double r = std::round(x);  // halves away from zero
    if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
    return r;
}

double round(double x, int ndigits) {
    if (!std::isfinite(x) || x == 0.0) return x;
    if (ndigits >= 0) {
        // Few digits of a moderate value: x * 10^n == p + e exactly (e from
        // the fused multiply-add), so the tie of p that decides the rounding
        // is broken by e alone; every half lies on a double at this size, so
        // no p that is not a half can have the exact product on its far
        // side. The quotient n / 10^n is then the double nearest the decimal.
        static constexpr double kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
        if (ndigits < static_cast<int>(std::size(kScale)) && std::fabs(x) < 0x1p20) {
            const double s = kScale[ndigits];
            const double p = x * s;
            const double e = std::fma(x, s, -p);
            double n = std::nearbyint(p);
            const double below = std::floor(p);
            if (p - below == 0.5) {
                if (e > 0) n = below + 1;
                else if (e < 0) n = below;
            }
            const double out = n / s;
            return out == 0.0 ? std::copysign(0.0, x) : out;
        }
        if (ndigits > 340) return x;
        // The formatted text is rounded on the exact binary value, ties to even.
        char buf[512];
        auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, ndigits);
        if (res.ec != std::errc{}) return x;
        double out = 0.0;
        std::from_chars(buf, res.ptr, out);
        if (out == 0.0) out = std::copysign(0.0, x);
        return out;
    }
    if (ndigits < -308) return std::copysign(0.0, x);
    double p = std::pow(10.0, -ndigits);
    double y = roundHalfEven(x / p) * p;
    if (!std::isfinite(y)) return x;
    if (y == 0.0) y = std::copysign(0.0, x);
    return y;
}

namespace {

// int() text: optional blanks and sign, decimal digits with single
// underscores between them. Each digit goes to `digit` (false stops the
// reading as no number); false when the text is no such number.
template <class Digit>
bool scanIntLiteral(std::string_view text, bool& negative, Digit digit) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    bool prevDigit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (!digit(c)) return false;
            prevDigit = true;
        } else if (c == '_' && prevDigit) {
            prevDigit = false;
        } else {
            return false;
        }
    }
    return prevDigit;
}

}  // namespace

std::optional<IntLiteral> readIntLiteral(std::string_view text) {
    IntLiteral lit;
    const bool read = scanIntLiteral(text, lit.negative, [&](char c) {
        if (c != '0' || !lit.digits.empty()) lit.digits += c;
        return true;
    });
    if (!read) return std::nullopt;
    if (lit.digits.empty()) {
        lit.digits = "0";
        lit.negative = false;
    }
    return lit;
}

std::optional<std::int64_t> parseInt(std::string_view text) {
    // Read digit by digit: replies of many integer fields come through here,
    // and a copy of the digits would cost more than the reading.
    std::int64_t v = 0;
    bool negative = false;
    const bool read = scanIntLiteral(text, negative, [&](char c) {
        return !__builtin_mul_overflow(v, 10, &v) && !__builtin_add_overflow(v, c - '0', &v);
    });
    if (!read) return std::nullopt;
    return negative ? -v : v;
}

std::optional<double> parseFloat(std::string_view text) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    std::string t;
    for (char c : text)
        if (c != '_') t += c;
    bool neg = false;
    std::string_view body(t);
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        neg = body.front() == '-';
        body.remove_prefix(1);
    }
    std::string lower;
    for (char c : body) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "inf" || lower == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
    if (lower == "nan") return std::nan("");
    double v = 0.0;
    auto res = std::from_chars(body.data(), body.data() + body.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, as the host reads them.
        v = std::strtod(std::string(body).c_str(), nullptr);
    } else if (res.ec != std::errc{} || res.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return neg ? -v : v;
}

}  // namespace orvanta::pyfmt
