// What the RIS controller reads from outside: the module information reply,
// hex pattern text, and the binary block it writes. Every reader bounds
// what it takes and fails with ValueError or TypeError, never past its input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/base/value.hpp"

namespace orvanta::ris {

// The reply of "GET_FE_INFO": JSON written with single or double quotes
// (every apostrophe is read as a double quote). ValueError for other text.
Value readModuleInfo(std::string_view reply);

// The bits of hex text, four per character, most significant first.
// ValueError naming the first character that is no hex digit.
std::vector<std::uint8_t> hexBits(std::string_view hex);

// The element (row i, column j) of an antenna of `antennaX` columns read from
// the bits of a field `rowBits` wide, every `ratio`-th bit a column: bit
// i * rowBits + j * ratio, 0 beyond the text.
std::vector<Value> fieldToMatrix(const std::vector<std::uint8_t>& bits, std::int64_t antennaY, std::int64_t antennaX,
                                 std::int64_t ratio, std::int64_t rowBits);

// The same elements as one buffer, row by row.
std::vector<std::uint8_t> fieldBits(const std::vector<std::uint8_t>& bits, std::int64_t antennaY,
                                    std::int64_t antennaX, std::int64_t ratio, std::int64_t rowBits);

// fieldBits(hexBits(hex), ...), the text's bits spelled into one buffer made
// at its size; every character is checked as hexBits checks it.
std::vector<std::uint8_t> fieldBitsOfHex(std::string_view hex, std::int64_t antennaY, std::int64_t antennaX,
                                         std::int64_t ratio, std::int64_t rowBits);

// "<header> #<digits of L><L><words as uint32 little-endian><ending>" with
// L = 4 bytes a word.
std::string patternBlock(std::string_view header, const std::vector<std::uint32_t>& words, std::string_view ending);

}  // namespace orvanta::ris
