#include "orvanta/base/ver.hpp"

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
    for (const auto& p : parts_) ver_.push_back(pyfmt::parseInt(p).value_or(0));
    if (excludeZeroPatch && ver_.size() == 4 && ver_[3] == 0) parts_.pop_back();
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
