// The reading of delta-frequency files, apart from the store so that the
// fuzz build (which leaves out the process-wide state) links it alone.
#include <limits>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/tables/csv_rows.hpp"
#include "orvanta/tables/delta_freq.hpp"

namespace orvanta::tables {

namespace {

// What the host's CSV reader accepts as one cell, in characters.
constexpr std::size_t kFieldLimit = 131072;

bool isAsciiBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// An optionally signed decimal integer with blanks around it.
std::int64_t integerCell(const std::string& cell) {
    auto invalid = [&] { return ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(cell)); };
    std::size_t b = 0, e = cell.size();
    while (b < e && isAsciiBlank(cell[b])) ++b;
    while (e > b && isAsciiBlank(cell[e - 1])) --e;
    bool negative = false;
    if (b < e && (cell[b] == '+' || cell[b] == '-')) negative = cell[b++] == '-';
    if (b == e) throw invalid();
    // Accumulated negatively, so the most negative value fits too.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; b < e; ++b) {
        if (cell[b] < '0' || cell[b] > '9') throw invalid();
        int digit = cell[b] - '0';
        if (value < (kMin + digit) / 10) throw ValueError("integer out of range: " + pyfmt::reprText(cell));
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == kMin) throw ValueError("integer out of range: " + pyfmt::reprText(cell));
        value = -value;
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> readDeltaTable(std::string_view text, std::string_view sn) {
    if (auto bad = text::utf8Error(text)) throw ValueError(*bad);
    CsvRows rows(text, {.universalNewlines = true, .fieldLimit = kFieldLimit});
    std::vector<std::string> row;
    while (rows.next(row)) {
        if (row.empty()) continue;
        const std::string& first = row.front();
        if (first == sn || (!first.empty() && first.front() == '#')) continue;
        return integerCell(first);
    }
    return std::nullopt;
}

}  // namespace orvanta::tables
