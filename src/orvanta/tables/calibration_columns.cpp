#include "orvanta/tables/calibration_columns.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace orvanta::tables {

void PackedInts::widen(unsigned width) {
    PackedInts wider;
    wider.width_ = width;
    wider.bytes_.reserve(std::max(bytes_.capacity() / width_, size_) * width);
    for (std::size_t i = 0; i < size_; ++i) wider.push((*this)[i]);
    *this = std::move(wider);
}

namespace {

// m with m / 10^k giving `d` to the bit, when |m| stays below 2^31. Past
// that a double holds more digits than a narrow column could save.
bool scaledAt(double d, double pow10, std::int64_t& m) {
    const double x = d * pow10;
    if (!(std::fabs(x) < 2147483647.0)) return false;
    m = static_cast<std::int64_t>(std::nearbyint(x));
    return std::bit_cast<std::uint64_t>(static_cast<double>(m) / pow10) == std::bit_cast<std::uint64_t>(d);
}

}  // namespace

bool PackedDecimals::scaled(double d, std::int64_t& m) {
    if (d == 0) {
        m = 0;
        return true;
    }
    for (unsigned k = scale_; k <= kMaxScale; ++k) {
        if (!scaledAt(d, kPow10[k], m)) continue;
        return k == scale_ || rescale(k);
    }
    return false;
}

// The column at a finer scale: every m times a power of ten, which gives
// the same number (m and the power both exact, the quotient correctly
// rounded); false when one would leave the range.
bool PackedDecimals::rescale(unsigned scale) {
    const auto factor = static_cast<std::int64_t>(kPow10[scale - scale_]);
    PackedInts finer;
    for (std::size_t i = 0; i < ints_.size(); ++i) {
        const std::int64_t m = ints_[i] * factor;
        if (m >= 2147483647 || m <= -2147483647) return false;
        finer.push(m);
    }
    ints_ = std::move(finer);
    scale_ = scale;
    return true;
}

void PackedDecimals::toDoubles() {
    doubles_.reserve(ints_.size() + 1);
    for (std::size_t i = 0; i < ints_.size(); ++i) doubles_.push_back((*this)[i]);
    raw_ = true;
    ints_ = PackedInts();
    negativeZeros_ = {};
}

bool PackedDecimals::negativeZero(std::size_t i) const {
    return std::binary_search(negativeZeros_.begin(), negativeZeros_.end(), static_cast<std::uint32_t>(i));
}

void PackedDecimals::markNegativeZero(std::size_t i, bool negative) {
    const auto at = static_cast<std::uint32_t>(i);
    const auto it = std::lower_bound(negativeZeros_.begin(), negativeZeros_.end(), at);
    const bool listed = it != negativeZeros_.end() && *it == at;
    if (negative && !listed) negativeZeros_.insert(it, at);
    if (!negative && listed) negativeZeros_.erase(it);
}

void PackedDecimals::push(double d) {
    std::int64_t m = 0;
    if (!raw_ && scaled(d, m)) {
        ints_.push(m);
        if (d == 0 && std::signbit(d)) markNegativeZero(ints_.size() - 1, true);
        return;
    }
    if (!raw_) toDoubles();
    doubles_.push_back(d);
}

void PackedDecimals::set(std::size_t i, double d) {
    std::int64_t m = 0;
    if (!raw_ && scaled(d, m)) {
        ints_.set(i, m);
        if (d == 0 || !negativeZeros_.empty()) markNegativeZero(i, d == 0 && std::signbit(d));
        return;
    }
    if (!raw_) toDoubles();
    doubles_[i] = d;
}

void PackedDecimals::shrink() {
    ints_.shrink();
    doubles_.shrink_to_fit();
    negativeZeros_.shrink_to_fit();
}

}  // namespace orvanta::tables
