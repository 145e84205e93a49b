// Reading the cells of a calibration table row: a cell's text as the number
// it holds, and the one-pass readers of a row of plain cells (any row, and a
// DATA row straight into its entry) that leave every other row to the
// reader's full dialect.
#include "orvanta/tables/calibration_cells.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/tables/calibration_csv.hpp"

namespace orvanta::tables::cali_cells {

namespace {

// A plain decimal cell ("-12", "3.5"): its sign, its digits read as one
// integer (exact while there are at most 19), how many digits it has and how
// many of them follow the point.
struct Plain {
    bool negative = false;
    std::uint64_t digits = 0;
    std::size_t count = 0;
    std::size_t fraction = 0;
};

// Most cells are plain decimals: read those directly (the same correctly
// rounded value) and leave every other form to the full reader. Kept inline
// in every reader of a cell: the DATA rows' reading spends most of its time
// here.
[[gnu::always_inline]] inline bool plainNumber(std::string_view cell, bool fraction, Plain& p) {
    const char* q = cell.data();
    const char* const end = q + cell.size();
    if (q < end && *q == '-') {
        p.negative = true;
        ++q;
    }
    const char* const first = q;
    std::uint64_t d = 0;
    while (q < end && static_cast<unsigned char>(*q - '0') < 10) d = d * 10 + static_cast<unsigned char>(*q++ - '0');
    const std::size_t whole = static_cast<std::size_t>(q - first);
    if (whole == 0) return false;
    if (q < end && *q == '.' && fraction) {
        const char* const point = ++q;
        while (q < end && static_cast<unsigned char>(*q - '0') < 10) d = d * 10 + static_cast<unsigned char>(*q++ - '0');
        p.fraction = static_cast<std::size_t>(q - point);
        if (p.fraction == 0) return false;
    }
    if (q != end) return false;
    p.digits = d;
    p.count = whole + p.fraction;
    return true;
}

// The value of a plain decimal of at most 15 digits, and how many decimals
// it has (trailing zeros not counted). Up to 15 digits the integer and the
// power of ten are both exact doubles, so their quotient is the correctly
// rounded value.
[[gnu::always_inline]] inline double plainValue(const Plain& p, unsigned& decimals) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double v = static_cast<double>(p.digits) / kPow10[p.fraction];
    std::uint64_t d = p.digits;
    std::size_t f = p.fraction;
    while (f > 0 && d % 10 == 0) {
        d /= 10;
        --f;
    }
    decimals = static_cast<unsigned>(f);
    return p.negative ? -v : v;
}

}  // namespace

double decimal(std::string_view cell, unsigned& decimals) {
    decimals = PackedDecimals::kUnknown;
    Plain p;
    if (plainNumber(cell, true, p)) {
        if (p.count <= 15) return plainValue(p, decimals);
        double v = 0;
        auto res = std::from_chars(cell.data(), cell.data() + cell.size(), v);
        if (res.ec == std::errc() && res.ptr == cell.data() + cell.size()) return v;
    }
    if (auto d = pyfmt::parseFloat(cell)) return *d;
    throw ValueError("could not convert string to float: " + pyfmt::reprText(cell));
}

double decimal(std::string_view cell) {
    unsigned decimals;
    return decimal(cell, decimals);
}

std::int64_t integer(std::string_view cell) {
    Plain p;
    if (plainNumber(cell, false, p)) {
        // 18 digits always fit.
        if (p.count <= 18) {
            const auto v = static_cast<std::int64_t>(p.digits);
            return p.negative ? -v : v;
        }
        std::int64_t v = 0;
        auto res = std::from_chars(cell.data(), cell.data() + cell.size(), v);
        if (res.ec == std::errc() && res.ptr == cell.data() + cell.size()) return v;
    }
    if (auto i = pyfmt::parseInt(cell)) return *i;
    throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(cell));
}

double gainTenths(double gain) {
    const double x = gain * 10.0;
    if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw Failure("OverflowError", "cannot convert float infinity to integer");
    return std::trunc(x);
}

namespace {

constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// The bytes of `word` equal to `c`, as the top bit of each.
constexpr std::uint64_t bytesEqual(std::uint64_t word, unsigned char c) {
    const std::uint64_t x = word ^ (kOnes * c);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The bytes of `word` below `c` (at most 0x80), as the top bit of each.
constexpr std::uint64_t bytesBelow(std::uint64_t word, unsigned char c) {
    return ~(((word & kLow7) + kOnes * (0x80 - c)) | word | kLow7);
}

}  // namespace

std::size_t plainRow(const char*& p, const char* end, std::vector<std::string_view>& cells) {
    if constexpr (std::endian::native != std::endian::little) return 0;
    if (cells.size() < 32) cells.resize(32);
    std::string_view* out = cells.data();
    std::size_t room = cells.size();
    const char* cell = p;
    std::size_t n = 0;
    auto add = [&](const char* stop) {
        if (n == room) {
            cells.resize(room * 2);
            out = cells.data();
            room = cells.size();
        }
        out[n++] = std::string_view(cell, static_cast<std::size_t>(stop - cell));
        cell = stop + 1;
    };
    for (const char* s = p; end - s >= 8; s += 8) {
        std::uint64_t w;
        std::memcpy(&w, s, 8);
        std::uint64_t commas = bytesEqual(w, ',');
        // Line ends, NUL and the other control characters below CR.
        const std::uint64_t control = bytesBelow(w, '\r' + 1);
        std::uint64_t quotes = bytesEqual(w, '"');
        if (control) {
            const std::uint64_t before = (control & (~control + 1)) - 1;  // the bytes before the first
            commas &= before;
            quotes &= before;
        }
        if (quotes) return 0;
        for (; commas; commas &= commas - 1) add(s + std::countr_zero(commas) / 8);
        if (control) {
            const char* const stop = s + std::countr_zero(control) / 8;
            if (*stop != '\n' && *stop != '\r') return 0;
            add(stop);
            // Only a row longer than the cell limit can hold a cell beyond it.
            if (static_cast<std::size_t>(stop - p) > kMaxCaliCellBytes)
                for (std::size_t k = 0; k < n; ++k)
                    if (out[k].size() > kMaxCaliCellBytes) return 0;
            p = stop;
            if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
            ++p;
            return n;
        }
    }
    return 0;
}

namespace {

// The fast reading of a DATA row takes plain cells only: a quote, NUL or
// another control character in the row gives it to the full reading.
constexpr std::size_t kDataCells = 21;

// The commas that end cells 0 to 19 of the row from `p` (offsets from p)
// and where the row ends (its line end, or the text's end); false when the
// row has fewer cells or a character that only the full reading reads.
bool dataCommas(const char* p, const char* end, std::uint32_t (&comma)[kDataCells - 1], const char*& rowEnd) {
    std::size_t n = 0;
    const char* q = p;
    const auto note = [&](std::uint32_t at) {
        if (n < kDataCells - 1) comma[n] = at;
        ++n;
    };
#if defined(__SSE2__)
    const __m128i commas = _mm_set1_epi8(','), quotes = _mm_set1_epi8('"'), controls = _mm_set1_epi8('\r');
    for (; end - q >= 16; q += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        // Quotes, and bytes up to CR (line ends, NUL, the other control characters).
        const auto stop = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(v, quotes), _mm_cmpeq_epi8(_mm_max_epu8(v, controls), controls))));
        auto found = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, commas)));
        const auto at = static_cast<std::uint32_t>(q - p);
        if (stop) {
            const int first = std::countr_zero(stop);
            found &= (1u << first) - 1;
            for (; found; found &= found - 1) note(at + static_cast<std::uint32_t>(std::countr_zero(found)));
            rowEnd = q + first;
            return (*rowEnd == '\n' || *rowEnd == '\r') && n >= kDataCells - 1;
        }
        for (; found; found &= found - 1) note(at + static_cast<std::uint32_t>(std::countr_zero(found)));
    }
#endif
    for (; q < end; ++q) {
        const char c = *q;
        if (c == ',') {
            note(static_cast<std::uint32_t>(q - p));
        } else if (c == '"' || static_cast<unsigned char>(c) <= '\r') {
            rowEnd = q;
            return (c == '\n' || c == '\r') && n >= kDataCells - 1;
        }
    }
    rowEnd = end;
    return n >= kDataCells - 1;
}

// The cell [q, e) as plainNumber() reads it, when integer() or decimal()
// converts it without the full reader.
bool plainCell(const char* q, const char* e, bool fraction, Plain& p) {
    return plainNumber(std::string_view(q, static_cast<std::size_t>(e - q)), fraction, p) &&
           p.count <= (fraction ? 15 : 18);
}

bool integerCell(const char* q, const char* e, std::int64_t& out) {
    Plain p;
    if (!plainCell(q, e, false, p)) return false;
    const auto v = static_cast<std::int64_t>(p.digits);
    out = p.negative ? -v : v;
    return true;
}

// The decimal as decimal(cell, decimals) gives it.
bool decimalCell(const char* q, const char* e, double& out, unsigned& decimals) {
    Plain p;
    if (!plainCell(q, e, true, p)) return false;
    out = plainValue(p, decimals);
    return true;
}

}  // namespace

}  // namespace orvanta::tables::cali_cells

namespace orvanta::tables {

using cali_cells::dataCommas;
using cali_cells::decimalCell;
using cali_cells::gainTenths;
using cali_cells::integerCell;
using cali_cells::kDataCells;

bool CaliTableReader::plainDataRow(const char*& p, const char* end) {
    if (end - p < 5 || std::memcmp(p, "DATA,", 5) != 0) return false;
    std::uint32_t comma[kDataCells - 1];
    const char* rowEnd = nullptr;
    if (!dataCommas(p, end, comma, rowEnd)) return false;
    // Only a row longer than the cell limit can hold a cell beyond it.
    if (static_cast<std::size_t>(rowEnd - p) > kMaxCaliCellBytes) return false;
    // Cell i (up to 19) runs from the comma before it to the comma after it;
    // cell 20 to the next comma or the row's end.
    const auto from = [&](std::size_t i) { return p + comma[i - 1] + 1; };
    const auto to = [&](std::size_t i) { return p + comma[i]; };
    const auto text = [&](std::size_t i) {
        return std::string_view(from(i), static_cast<std::size_t>(to(i) - from(i)));
    };
    const char* last = from(20);
    while (last < rowEnd && *last != ',') ++last;
    double gain = 0;
    unsigned gainDecimals = 0;
    std::int64_t phase = 0;
    CaliStepLevel::Values v;
    if (!decimalCell(from(10), to(10), gain, gainDecimals) || !integerCell(from(12), to(12), phase) ||
        !integerCell(from(16), to(16), v.gainStep) || !integerCell(from(17), to(17), v.phaseStep) ||
        !decimalCell(from(19), to(19), v.gainDiff, v.gainDecimals) ||
        !decimalCell(from(20), last, v.phaseDiff, v.phaseDecimals))
        return false;
    putData(text(1), text(3), text(5), text(14), text(7), gainTenths(gain), phase, v);
    p = rowEnd;
    if (p < end) {
        if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
        ++p;
    }
    return true;
}

}  // namespace orvanta::tables
