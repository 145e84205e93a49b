#include "orvanta/base/ver.hpp"

#include <algorithm>

#include "orvanta/base/pyfmt.hpp"

namespace orvanta {

VER::VER(std::optional<std::string_view> ver, bool excludeZeroPatch) {
    build(ver ? *ver : std::string_view("None"), excludeZeroPatch);
}

VER::VER(const VER& other, bool excludeZeroPatch) { build(other.str(), excludeZeroPatch); }

void VER::build(std::string_view text, bool excludeZeroPatch) {
    std::string t;
    t.reserve(text.size());
    for (char c : text)
        if (c != 'v') t += c;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = t.find('.', start);
        parts_.push_back(t.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    for (const auto& p : parts_) ver_.push_back(pyfmt::readIntLiteral(p).value_or(pyfmt::IntLiteral{false, "0"}));
    if (excludeZeroPatch && ver_.size() == 4 && ver_[3].digits == "0") parts_.pop_back();
}

namespace {

// Two whole numbers by value: the digits carry no leading zeros and zero is
// never negative, so the sign, then the count of digits, then the digits
// themselves decide.
std::strong_ordering compareWhole(const pyfmt::IntLiteral& a, const pyfmt::IntLiteral& b) {
    if (a.negative != b.negative) return a.negative ? std::strong_ordering::less : std::strong_ordering::greater;
    std::strong_ordering magnitude = a.digits.size() <=> b.digits.size();
    if (magnitude == 0) magnitude = a.digits.compare(b.digits) <=> 0;
    if (!a.negative) return magnitude;
    return 0 <=> magnitude;
}

}  // namespace

std::strong_ordering VER::operator<=>(const VER& o) const {
    const std::size_t n = std::min(ver_.size(), o.ver_.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = compareWhole(ver_[i], o.ver_[i]); c != 0) return c;
    return ver_.size() <=> o.ver_.size();
}

std::string VER::str() const {
    std::string out = "v";
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (i) out += '.';
        out += parts_[i];
    }
    // Every "v." becomes "v": an empty first part leaves no dot after the "v".
    std::string fixed;
    fixed.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == 'v' && i + 1 < out.size() && out[i + 1] == '.') {
            fixed += 'v';
            ++i;
        } else {
            fixed += out[i];
        }
    }
    return fixed;
}

}  // namespace orvanta
