// A firmware, hardware, FPGA or table version compared number by number.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/base/pyfmt.hpp"

namespace orvanta {

class VER {
public:
    // No text: the version "None".
    explicit VER(std::optional<std::string_view> ver = std::nullopt, bool excludeZeroPatch = true);
    VER(const VER& other, bool excludeZeroPatch);
    VER(const VER&) = default;
    VER& operator=(const VER&) = default;

    // "v" and the text parts joined with "."; a zero fourth part is left out by default.
    std::string str() const;
    const std::vector<std::string>& textParts() const { return parts_; }
    // One whole number per text part, of any size: a part with more digits
    // than 64 bits hold still counts by its value, not as 0.
    const std::vector<pyfmt::IntLiteral>& numbers() const { return ver_; }

    // Element by element; a sequence that is the start of another is smaller.
    std::strong_ordering operator<=>(const VER& o) const;
    bool operator==(const VER& o) const { return (*this <=> o) == 0; }

private:
    void build(std::string_view text, bool excludeZeroPatch);
    std::vector<std::string> parts_;
    std::vector<pyfmt::IntLiteral> ver_;
};

}  // namespace orvanta
