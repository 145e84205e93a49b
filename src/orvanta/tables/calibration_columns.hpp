// Columns of the calibration store's step data: one contiguous array per
// field, each at the narrowest width that holds every value it was given so
// far. A table holds hundreds of thousands of DATA entries whose numbers are
// nearly all small integers or decimals with a few digits; kept as eight
// bytes each they made up most of a device's memory. A value that does not
// fit widens the whole column, so every value reads back exactly as given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvanta::tables {

// Signed integers at 1, 2, 4 or 8 bytes each.
class PackedInts {
public:
    std::size_t size() const { return size_; }
    unsigned width() const { return width_; }

    std::int64_t operator[](std::size_t i) const {
        const unsigned char* p = bytes_.data() + i * width_;
        switch (width_) {
            case 1: return static_cast<std::int8_t>(*p);
            case 2: {
                std::int16_t v;
                std::memcpy(&v, p, sizeof v);
                return v;
            }
            case 4: {
                std::int32_t v;
                std::memcpy(&v, p, sizeof v);
                return v;
            }
            default: {
                std::int64_t v;
                std::memcpy(&v, p, sizeof v);
                return v;
            }
        }
    }

    void push(std::int64_t v) {
        fit(v);
        bytes_.resize(bytes_.size() + width_);
        store(size_++, v);
    }
    void set(std::size_t i, std::int64_t v) {
        fit(v);
        store(i, v);
    }
    // Gives back the room kept for values to come.
    void shrink() { bytes_.shrink_to_fit(); }

    static unsigned widthOf(std::int64_t v) {
        if (v == static_cast<std::int8_t>(v)) return 1;
        if (v == static_cast<std::int16_t>(v)) return 2;
        if (v == static_cast<std::int32_t>(v)) return 4;
        return 8;
    }

private:
    void fit(std::int64_t v) {
        const unsigned w = widthOf(v);
        if (w > width_) widen(w);
    }
    void store(std::size_t i, std::int64_t v) {
        unsigned char* p = bytes_.data() + i * width_;
        switch (width_) {
            case 1: *p = static_cast<unsigned char>(static_cast<std::int8_t>(v)); break;
            case 2: {
                const auto n = static_cast<std::int16_t>(v);
                std::memcpy(p, &n, sizeof n);
                break;
            }
            case 4: {
                const auto n = static_cast<std::int32_t>(v);
                std::memcpy(p, &n, sizeof n);
                break;
            }
            default: std::memcpy(p, &v, sizeof v); break;
        }
    }
    void widen(unsigned width);

    std::vector<unsigned char> bytes_;
    std::size_t size_ = 0;
    unsigned width_ = 1;
};

// Floating-point numbers, each kept as an integer m with m / 10^scale giving
// the number back to the last bit (one scale for the column, at most nine
// decimals, |m| below 2^31), as the decimals of a table file read; a column
// given a number no such m gives (NaN, an infinity, a long fraction, a huge
// value) keeps every number as it is, eight bytes each. Negative zero reads
// back as itself: its places are listed apart.
class PackedDecimals {
public:
    std::size_t size() const { return raw_ ? doubles_.size() : ints_.size(); }

    double operator[](std::size_t i) const {
        if (raw_) return doubles_[i];
        const std::int64_t m = ints_[i];
        if (m == 0 && !negativeZeros_.empty() && negativeZero(i)) return -0.0;
        return static_cast<double>(m) / kPow10[scale_];
    }

    void push(double d);
    void set(std::size_t i, double d);
    void shrink();

private:
    static constexpr unsigned kMaxScale = 9;
    static constexpr double kPow10[kMaxScale + 1] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

    // The integer of `d` at the column's scale, raising the scale when `d`
    // needs more decimals; false when `d` has none.
    bool scaled(double d, std::int64_t& m);
    bool rescale(unsigned scale);
    void toDoubles();
    bool negativeZero(std::size_t i) const;
    void markNegativeZero(std::size_t i, bool negative);

    PackedInts ints_;
    unsigned scale_ = 0;
    bool raw_ = false;
    std::vector<double> doubles_;
    std::vector<std::uint32_t> negativeZeros_;  // in ascending order
};

}  // namespace orvanta::tables
