#include "orvanta/base/decimal.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta::decimal {

Decimal Decimal::parse(std::string_view text) {
    Decimal d;
    bool point = false;
    std::size_t count = 0;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            d.digits_.push_back(static_cast<std::uint8_t>(c - '0'));
            if (point) ++d.scale_;
            ++count;
        } else {
            count = 0;
            break;
        }
    }
    // Empty text, a lone ".", a second point or any other character all leave count at zero.
    if (count == 0 || count > kMaxDigits)
        throw ValueError("not a plain decimal number: " + pyfmt::reprText(text.substr(0, std::min<std::size_t>(text.size(), 40))));
    // "12.50" is read as 1,2,5,0 with scale 2 and reversed to 0,5,2,1; trimming then drops the
    // high zeros of input like "007".
    std::reverse(d.digits_.begin(), d.digits_.end());
    d.trimLeadingZeros();
    return d;
}

void Decimal::trimLeadingZeros() {
    while (!digits_.empty() && digits_.back() == 0) digits_.pop_back();
}

Decimal Decimal::plus(const Decimal& other, int precision) const {
    // Both on the finer scale, then digit by digit.
    const std::int64_t scale = std::max(scale_, other.scale_);
    // Zeros added at the front of the least-significant-first vector multiply by ten each. For 0.3
    // + 1.25 this gives [0,3] and [5,2,1], which sum to 5,5,1 at scale 2, that is 1.55.
    auto aligned = [scale](const Decimal& d) {
        std::vector<std::uint8_t> v(static_cast<std::size_t>(scale - d.scale_), 0);
        v.insert(v.end(), d.digits_.begin(), d.digits_.end());
        return v;
    };
    const std::vector<std::uint8_t> a = aligned(*this), b = aligned(other);
    Decimal sum;
    sum.scale_ = scale;
    int carry = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        const int d = (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0) + carry;
        sum.digits_.push_back(static_cast<std::uint8_t>(d % 10));
        carry = d / 10;
    }
    sum.trimLeadingZeros();
    sum.roundTo(precision);
    return sum;
}

void Decimal::roundTo(int precision) {
    const std::size_t keep = static_cast<std::size_t>(std::max(precision, 1));
    if (digits_.size() <= keep) return;
    const std::size_t cut = digits_.size() - keep;  // the low digits that go
    // first is the highest dropped digit, and digits_[cut] is the lowest kept one, which settles a
    // tie. Rounding 1.25 to two digits drops a 5 with nothing below it and keeps 2, which is even,
    // so the result stays 1.2.
    const std::uint8_t first = digits_[cut - 1];
    const bool restZero = std::all_of(digits_.begin(), digits_.begin() + static_cast<std::ptrdiff_t>(cut - 1),
                                      [](std::uint8_t d) { return d == 0; });
    const bool up = first > 5 || (first == 5 && (!restZero || digits_[cut] % 2 == 1));
    digits_.erase(digits_.begin(), digits_.begin() + static_cast<std::ptrdiff_t>(cut));
    scale_ -= static_cast<std::int64_t>(cut);
    if (!up) return;
    std::size_t i = 0;
    for (; i < digits_.size() && digits_[i] == 9; ++i) digits_[i] = 0;
    if (i < digits_.size()) {
        ++digits_[i];
        return;
    }
    // 99..9 rounded up: one digit more, whose last is a zero to drop.
    digits_.push_back(1);
    digits_.erase(digits_.begin());
    --scale_;
}

std::string Decimal::text() const {
    if (digits_.empty()) return scale_ > 0 ? "0." + std::string(static_cast<std::size_t>(scale_), '0') : "0";
    std::string s;
    for (auto it = digits_.rbegin(); it != digits_.rend(); ++it) s += static_cast<char>('0' + *it);
    if (scale_ <= 0) return s + std::string(static_cast<std::size_t>(-scale_), '0');
    const auto point = static_cast<std::size_t>(scale_);
    // Digits [5] at scale 2 are padded to "005" so that the point lands after one zero: "0.05".
    if (s.size() <= point) s.insert(0, point - s.size() + 1, '0');
    s.insert(s.size() - point, 1, '.');
    return s;
}

double Decimal::toDouble() const {
    if (digits_.empty()) return 0.0;
    std::string s;
    for (auto it = digits_.rbegin(); it != digits_.rend(); ++it) s += static_cast<char>('0' + *it);
    // The digits with an exponent of minus the scale leave the final rounding to strtod.
    s += fmt::format("e{}", -scale_);
    return std::strtod(s.c_str(), nullptr);
}

}  // namespace orvanta::decimal
