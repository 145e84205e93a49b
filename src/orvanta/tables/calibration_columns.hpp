// Columns of the calibration store's step data: one contiguous array per
// field, each at the narrowest width that holds every value it was given so
// far. A table holds hundreds of thousands of DATA entries whose numbers are
// nearly all small integers or decimals with a few digits; kept as eight
// bytes each they made up most of a device's memory. A value that does not
// fit widens the whole column, so every value reads back exactly as given.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace orvanta::tables {

// Signed integers at 1, 2, 4 or 8 bytes each. The room is the C library's
// (not new[]), so that shrink() gives back the end of a block in place.
class PackedInts {
public:
    PackedInts() = default;
    PackedInts(PackedInts&& other) noexcept { *this = static_cast<PackedInts&&>(other); }
    PackedInts& operator=(PackedInts&& other) noexcept;
    PackedInts(const PackedInts&) = delete;
    PackedInts& operator=(const PackedInts&) = delete;
    ~PackedInts();

    std::size_t size() const { return size_; }
    unsigned width() const { return width_; }

    std::int64_t operator[](std::size_t i) const {
        const unsigned char* p = bytes_ + i * width_;
        switch (width_) {
            case 1: return static_cast<std::int8_t>(*p);
            case 2: return load<std::int16_t>(p);
            case 4: return load<std::int32_t>(p);
            default: return load<std::int64_t>(p);
        }
    }

    void push(std::int64_t v) {
        if (v < lo_ || v > hi_) widen(widthOf(v));
        if (size_ == room_) grow();
        store(size_++, v);
    }
    void set(std::size_t i, std::int64_t v) {
        if (v < lo_ || v > hi_) widen(widthOf(v));
        store(i, v);
    }
    // Gives back the room kept for values to come.
    void shrink();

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
    template <class T>
    void put(std::size_t i, std::int64_t v) {
        const auto n = static_cast<T>(v);
        std::memcpy(bytes_ + i * sizeof(T), &n, sizeof n);
    }
    void store(std::size_t i, std::int64_t v) {
        switch (width_) {
            case 1: put<std::int8_t>(i, v); break;
            case 2: put<std::int16_t>(i, v); break;
            case 4: put<std::int32_t>(i, v); break;
            default: put<std::int64_t>(i, v); break;
        }
    }
    void grow();
    void widen(unsigned width);
    void reserve(std::size_t room);

    unsigned char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t room_ = 0;  // values the block holds
    unsigned width_ = 1;
    // The values the width holds.
    std::int64_t lo_ = std::numeric_limits<std::int8_t>::min();
    std::int64_t hi_ = std::numeric_limits<std::int8_t>::max();
};

// Floating-point numbers, each kept as an integer m with m / 10^scale giving
// the number back to the last bit (one scale for the column, at most nine
// decimals, |m| below 2^31), as the decimals of a table file read; a column
// given a number no such m gives (NaN, an infinity, a long fraction, a huge
// value) keeps every number as it is, eight bytes each. Negative zero reads
// back as itself: its places are listed apart.
class PackedDecimals {
public:
    static constexpr unsigned kMaxScale = 9;
    // A number whose decimals are not known (see push()).
    static constexpr unsigned kUnknown = 0xFF;

    std::size_t size() const { return raw_ ? doubles_.size() : ints_.size(); }

    double operator[](std::size_t i) const {
        if (raw_) return doubles_[i];
        const std::int64_t m = ints_[i];
        if (m == 0 && !negativeZeros_.empty() && negativeZero(i)) return -0.0;
        return static_cast<double>(m) / kPow10[scale_];
    }

    // `decimals`: when `d` was read from a decimal text, how many decimals
    // it has (trailing zeros not counted), `d` being the correctly rounded
    // value of that text; kUnknown when not. A known count spares the test
    // that the integer gives `d` back.
    void push(double d, unsigned decimals = kUnknown);
    void set(std::size_t i, double d);
    void shrink();

private:
    static constexpr double kPow10[kMaxScale + 1] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    static constexpr double kLimit = 2147483647.0;

    // The integer of `d` at the column's scale, raising the scale when `d`
    // needs more decimals; false when no scale serves.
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
