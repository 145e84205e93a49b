/*
 * Builds nested lists of values from one buffer of reals, after the constructor checks that rows
 * times width add up to exactly the buffer's size; tree() walks the buffer with one pointer that
 * relies on that check.
 */
#include "orvanta/base/real_groups.hpp"

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta {

RealGroups::RealGroups(std::vector<double> values, std::vector<std::size_t> rows, std::size_t width)
    : values_(std::move(values)), rows_(std::move(rows)), width_(width) {
    std::size_t count = 0;
    for (std::size_t n : rows_) {
        std::size_t cells = 0;
        // E.g. rows {2, 1} with width 3 need 9 values; a product or sum that wraps past size_t
        // throws here instead of matching by accident.
        if (__builtin_mul_overflow(n, width_, &cells) || __builtin_add_overflow(count, cells, &count))
            throw ValueError("the row counts overflow");
    }
    if (count != values_.size()) throw ValueError("the row counts do not match the values");
}

Value RealGroups::tree() const {
    Value::List groups;
    groups.reserve(rows_.size());
    const double* next = values_.data();
    for (std::size_t n : rows_) {
        Value::List group;
        group.reserve(n);
        for (std::size_t r = 0; r < n; ++r) {
            Value::List row;
            row.reserve(width_);
            for (std::size_t k = 0; k < width_; ++k) row.emplace_back(*next++);
            group.emplace_back(std::move(row));
        }
        groups.emplace_back(std::move(group));
    }
    return Value(std::move(groups));
}

std::string RealGroups::repr() const { return pyfmt::repr(tree()); }

}  // namespace orvanta
