#include "orvanta/tables/calibration_columns.hpp"

#include <algorithm>
#include <bit>

namespace orvanta::tables {

unsigned PackedDecimals::fewestDecimals(double d) {
    if (d == 0) return 0;  // negative zero is listed apart
    for (unsigned k = 0; k <= kMaxScale; ++k) {
        const double x = d * kPow10[k];
        // Past 2^31 a double holds more digits than a narrow column could save.
        if (!(std::fabs(x) < kLimit)) return kUnknown;
        const auto m = static_cast<std::int64_t>(x < 0 ? x - 0.5 : x + 0.5);
        if (std::bit_cast<std::uint64_t>(static_cast<double>(m) / kPow10[k]) == std::bit_cast<std::uint64_t>(d))
            return k;
    }
    return kUnknown;
}

bool PackedDecimals::negativeZero(std::size_t i) const {
    return std::binary_search(negativeZeros_.begin(), negativeZeros_.end(), static_cast<std::uint32_t>(i));
}

}  // namespace orvanta::tables
