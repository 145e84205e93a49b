// What the RIS controller reads from outside: the module information reply,
// hex pattern text, and the binary block it writes. Every reader bounds
// what it takes and fails with ValueError or TypeError, never past its input.
#pragma once

#include <cstdint>
#include <optional>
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

// A memory pattern is one driver field: 32 rows of 32 bits.
inline constexpr std::size_t kMemoryPatternBytes = 128;

// The bytes of a memory pattern written as hex digit pairs (either case, the
// high nibble first), ASCII white space allowed before, between and after
// pairs. nullopt, with why in `why`, for any other text or for a count of
// bytes other than kMemoryPatternBytes (reading stops once past it).
std::optional<std::string> memoryPatternBytes(std::string_view text, std::string& why);

// The argument of "SET_PATTERN_ID_DATA": "#3128", the data as it is, the
// ending. The header declares 128 bytes whatever the data holds.
std::string memoryBlock(std::string_view data, std::string_view ending);

// memoryBlock of memoryPatternBytes(text), made in one buffer: what a write
// of many patterns prepares for each before it sends anything.
std::optional<std::string> memoryBlockOfText(std::string_view text, std::string_view ending, std::string& why);

// The state of a switch read back as decimal integer text (surrounding
// blanks allowed, as int() takes them): on for any value but 0; nullopt for
// text that is no integer.
std::optional<bool> readSwitchState(std::string_view reply);

// Decimal integer text as int() reads it (blanks around, a sign, single
// underscores between digits) in its shortest form: "-" for a negative value,
// no leading zeros, of any length; nullopt for text int() refuses.
std::optional<std::string> integerText(std::string_view reply);

}  // namespace orvanta::ris
