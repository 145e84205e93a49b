// What the calibration table reader's files share of its cell readers (private
// to the reader): a cell's text as the number it holds, and a row of plain
// cells read in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvanta::tables::cali_cells {

// The cell as the host's float() reads it; ValueError with its message when
// it is no number. `decimals`: how many decimals the cell's number has
// (trailing zeros not counted) when the value is the correctly rounded
// quotient of its digits by that power of ten, else PackedDecimals::kUnknown.
double decimal(std::string_view cell, unsigned& decimals);
double decimal(std::string_view cell);
// The cell as the host's int() reads it; ValueError with its message when it is no integer.
std::int64_t integer(std::string_view cell);

// The gain part of an entry key: gain x 10 truncated toward zero.
double gainTenths(double gain);

// Nearly every row is plain cells (no quote, no NUL, no other control
// character) ended by a line end: read such a row eight bytes at a time,
// finding its commas and its end at once. Returns the number of cells, with
// `p` past the line end; or 0, with `p` unmoved, for a row the full reading
// has to take (such a character in it, a cell beyond the limit, or fewer
// than eight bytes left).
std::size_t plainRow(const char*& p, const char* end, std::vector<std::string_view>& cells);

}  // namespace orvanta::tables::cali_cells
