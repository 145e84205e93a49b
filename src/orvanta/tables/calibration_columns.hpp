// Columns of the calibration store's step data: one contiguous array per
// field, each at the narrowest width that holds every value of the column.
// A table holds hundreds of thousands of DATA entries whose numbers are
// nearly all small integers or decimals with a few digits; kept as eight
// bytes each they made up most of a device's memory. A column is written
// once, whole, when its level has been read; every value reads back exactly
// as it was given.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace orvanta::tables {

// Signed integers at 1, 2, 4 or 8 bytes each.
class PackedInts {
public:
    std::size_t size() const { return size_; }
    unsigned width() const { return width_; }

    std::int64_t operator[](std::size_t i) const {
        const unsigned char* p = bytes_.get() + i * width_;
        switch (width_) {
            case 1: return static_cast<std::int8_t>(*p);
            case 2: return load<std::int16_t>(p);
            case 4: return load<std::int32_t>(p);
            default: return load<std::int64_t>(p);
        }
    }

    // Holds get(0) to get(n - 1), each between lo and hi.
    template <class Get>
    void assign(std::size_t n, std::int64_t lo, std::int64_t hi, Get get) {
        const unsigned width = std::max(widthOf(lo), widthOf(hi));
        bytes_.reset(n ? new unsigned char[n * width] : nullptr);
        size_ = n;
        width_ = width;
        switch (width) {
            case 1: fill<std::int8_t>(get); break;
            case 2: fill<std::int16_t>(get); break;
            case 4: fill<std::int32_t>(get); break;
            default: fill<std::int64_t>(get); break;
        }
    }

    static unsigned widthOf(std::int64_t v) {
        if (v == static_cast<std::int8_t>(v)) return 1;
        if (v == static_cast<std::int16_t>(v)) return 2;
        if (v == static_cast<std::int32_t>(v)) return 4;
        return 8;
    }

private:
    template <class T>
    static std::int64_t load(const unsigned char* p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    template <class T, class Get>
    void fill(Get get) {
        unsigned char* p = bytes_.get();
        for (std::size_t i = 0; i < size_; ++i, p += sizeof(T)) {
            const auto v = static_cast<T>(get(i));
            std::memcpy(p, &v, sizeof v);
        }
    }

    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_ = 0;
    unsigned width_ = 1;
};

// Floating-point numbers, each kept as an integer m with m / 10^scale giving
// the number back to the last bit (one scale for the column, at most nine
// decimals, |m| below 2^31), as the decimals of a table file read; a column
// holding a number no such m gives (NaN, an infinity, a long fraction, a
// huge value) keeps every number as it is, eight bytes each. Negative zero
// reads back as itself: its places are listed apart.
class PackedDecimals {
public:
    static constexpr unsigned kMaxScale = 9;
    // No scale up to kMaxScale gives the number back.
    static constexpr unsigned kUnknown = 0xFF;

    std::size_t size() const { return raw_ ? doubles_.size() : ints_.size(); }

    double operator[](std::size_t i) const {
        if (raw_) return doubles_[i];
        const std::int64_t m = ints_[i];
        if (m == 0 && !negativeZeros_.empty() && negativeZero(i)) return -0.0;
        return static_cast<double>(m) / kPow10[scale_];
    }

    // The fewest decimals k with which round(d x 10^k) / 10^k gives `d`
    // back to the bit, or kUnknown. A number read from a decimal text with
    // k decimals (trailing zeros not counted), correctly rounded, has k.
    static unsigned fewestDecimals(double d);

    // Holds value(0) to value(n - 1). `scale`: the largest of their
    // fewestDecimals; `scratch`: room for n integers.
    template <class Value>
    void assign(std::size_t n, unsigned scale, std::int32_t* scratch, Value value) {
        raw_ = scale > kMaxScale;
        doubles_ = {};
        negativeZeros_ = {};
        std::int64_t lo = 0, hi = 0;
        if (!raw_) {
            const double pow10 = kPow10[scale];
            // d is some decimal D rounded, and D x 10^scale an integer: when
            // that integer lies below 2^31, d x 10^scale is far closer to it
            // than one half.
            for (std::size_t i = 0; i < n; ++i) {
                const double d = value(i);
                const double x = d * pow10;
                if (!(std::fabs(x) < kLimit)) {
                    raw_ = true;
                    break;
                }
                scratch[i] = static_cast<std::int32_t>(x < 0 ? x - 0.5 : x + 0.5);
                lo = std::min<std::int64_t>(lo, scratch[i]);
                hi = std::max<std::int64_t>(hi, scratch[i]);
                if (d == 0 && std::signbit(d)) negativeZeros_.push_back(static_cast<std::uint32_t>(i));
            }
        }
        if (raw_) {
            ints_ = PackedInts();
            negativeZeros_ = {};
            doubles_.resize(n);
            for (std::size_t i = 0; i < n; ++i) doubles_[i] = value(i);
            return;
        }
        scale_ = scale;
        ints_.assign(n, lo, hi, [scratch](std::size_t i) { return scratch[i]; });
        negativeZeros_.shrink_to_fit();
    }

private:
    static constexpr double kPow10[kMaxScale + 1] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    static constexpr double kLimit = 2147483647.0;

    bool negativeZero(std::size_t i) const;

    PackedInts ints_;
    unsigned scale_ = 0;
    bool raw_ = false;
    std::vector<double> doubles_;
    std::vector<std::uint32_t> negativeZeros_;  // in ascending order
};

}  // namespace orvanta::tables
