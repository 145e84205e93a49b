// Exact decimal sums of non-negative numbers, rounded to a number of
// significant digits with ties to even, as the host's decimal arithmetic
// does in its default context (28 digits). For a count kept in decimal steps
// whose doubles the host compares (a waited time), where a double sum would
// drift across a limit the host does not cross.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::decimal {

class Decimal {
public:
    static constexpr int kPrecision = 28;

    // Zero.
    Decimal() = default;
    // Plain decimal text: digits with at most one point ("0.3", "12", ".5",
    // "7."). ValueError for anything else (signs and exponents included) and
    // for more than kMaxDigits digits.
    static Decimal parse(std::string_view text);
    // this + other, rounded to `precision` significant digits, ties to even.
    Decimal plus(const Decimal& other, int precision = kPrecision) const;
    // The nearest double.
    double toDouble() const;
    // Plain text without an exponent: "0", "0.3", "1.2", "12.50".
    std::string text() const;

    static constexpr std::size_t kMaxDigits = 2048;

private:
    // Value = digits (least significant first) x 10^-scale_.
    std::vector<std::uint8_t> digits_;
    std::int64_t scale_ = 0;

    void trimLeadingZeros();
    void roundTo(int precision);
};

}  // namespace orvanta::decimal
