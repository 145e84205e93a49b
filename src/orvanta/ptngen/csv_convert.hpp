// The developer tool's CSV conversion: a CSV file of integers becomes the
// text of a nested list, "[[1, 0, 1], [0, 1, 1]]".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta::ptngen {

// Input files larger than this are refused (ValueError).
inline constexpr std::size_t kMaxCsvBytes = std::size_t{64} << 20;

// The nested-list text of a CSV text (after the reader's default dialect:
// comma-separated, '"' quotes, a blank line a record without fields). Every
// field must read as a base-ten integer as the host reads one (blanks around
// it, a sign, single underscores between digits); the first that does not
// raises ValueError, as do undecodable UTF-8 and a field over the CSV
// reader's field limit.
std::string csvToNestedList(std::string_view text);

// Reads `inputPath` (at most kMaxCsvBytes), converts it, and only then writes
// the text, without a line end, over `outputPath` (whole or not at all).
void convertCsv(const std::string& inputPath, const std::string& outputPath);

}  // namespace orvanta::ptngen
