#include "orvanta/tables/calibration_columns.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <utility>

namespace orvanta::tables {

PackedInts& PackedInts::operator=(PackedInts&& other) noexcept {
    if (this != &other) {
        std::free(bytes_);
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        room_ = std::exchange(other.room_, 0);
        width_ = std::exchange(other.width_, 1);
        lo_ = std::exchange(other.lo_, std::numeric_limits<std::int8_t>::min());
        hi_ = std::exchange(other.hi_, std::numeric_limits<std::int8_t>::max());
    }
    return *this;
}

PackedInts::~PackedInts() { std::free(bytes_); }

void PackedInts::reserve(std::size_t room) {
    void* p = std::realloc(bytes_, room * width_);
    if (!p && room > 0) throw std::bad_alloc();
    bytes_ = static_cast<unsigned char*>(p);
    room_ = room;
}

void PackedInts::grow() { reserve(std::max<std::size_t>(16, room_ * 2)); }

void PackedInts::shrink() {
    if (room_ == size_) return;
    if (size_ == 0) {
        std::free(bytes_);
        bytes_ = nullptr;
        room_ = 0;
        return;
    }
    reserve(size_);
}

void PackedInts::widen(unsigned width) {
    PackedInts wider;
    wider.width_ = width;
    wider.lo_ = width == 8 ? std::numeric_limits<std::int64_t>::min() : -(std::int64_t{1} << (8 * width - 1));
    wider.hi_ = width == 8 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t{1} << (8 * width - 1)) - 1;
    wider.reserve(std::max(room_, size_ + 1));
    for (std::size_t i = 0; i < size_; ++i) wider.store(i, (*this)[i]);
    wider.size_ = size_;
    *this = std::move(wider);
}

namespace {

// m with m / 10^k giving `d` to the bit, when |m| stays below 2^31. Past
// that a double holds more digits than a narrow column could save.
bool scaledAt(double d, double pow10, double limit, std::int64_t& m) {
    const double x = d * pow10;
    if (!(std::fabs(x) < limit)) return false;
    m = static_cast<std::int64_t>(x < 0 ? x - 0.5 : x + 0.5);
    return std::bit_cast<std::uint64_t>(static_cast<double>(m) / pow10) == std::bit_cast<std::uint64_t>(d);
}

}  // namespace

bool PackedDecimals::scaled(double d, std::int64_t& m) {
    if (d == 0) {
        m = 0;  // negative zero is listed apart
        return true;
    }
    for (unsigned k = scale_; k <= kMaxScale; ++k) {
        if (!scaledAt(d, kPow10[k], kLimit, m)) continue;
        if (k == scale_) return true;
        if (!rescale(k)) return false;
        return true;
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
    std::vector<std::uint32_t>().swap(negativeZeros_);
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

void PackedDecimals::push(double d, unsigned decimals) {
    if (!raw_) {
        if (decimals <= kMaxScale && (decimals <= scale_ || rescale(decimals))) {
            // d is the decimal D rounded, and D x 10^scale an integer: when
            // that integer lies below 2^31, d x 10^scale is far closer to it
            // than one half.
            const double x = d * kPow10[scale_];
            if (std::fabs(x) < kLimit) {
                ints_.push(static_cast<std::int64_t>(x < 0 ? x - 0.5 : x + 0.5));
                if (d == 0 && std::signbit(d)) markNegativeZero(ints_.size() - 1, true);
                return;
            }
        } else if (std::int64_t m = 0; decimals == kUnknown && scaled(d, m)) {
            ints_.push(m);
            if (d == 0 && std::signbit(d)) markNegativeZero(ints_.size() - 1, true);
            return;
        }
        toDoubles();
    }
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
