// Groups of rows of reals held in one buffer: the payload of a computation
// that fills an array (the phases of a beamformer's elements), handed to its
// readers as it was computed. The bindings make the nested lists straight
// from the buffer, and nothing builds a tree of values on the way; printing
// and JSON show the same nested lists as a tree would.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "orvanta/base/value.hpp"

namespace orvanta {

class RealGroups final : public Object {
public:
    // Group g holds rows[g] rows of `width` reals each; the groups follow one
    // another in `values`, row by row. Throws ValueError when the counts do
    // not describe `values` exactly.
    RealGroups(std::vector<double> values, std::vector<std::size_t> rows, std::size_t width);

    const std::vector<double>& values() const { return values_; }
    const std::vector<std::size_t>& rows() const { return rows_; }
    std::size_t width() const { return width_; }

    // The same lists as a tree of values.
    Value tree() const;

    std::string typeName() const override { return "list"; }
    std::string repr() const override;

private:
    std::vector<double> values_;
    std::vector<std::size_t> rows_;
    std::size_t width_;
};

}  // namespace orvanta
