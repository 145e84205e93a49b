// The calibration table reader's reading of the text: bounded, UTF-8, and
// split into rows of cells in the full spreadsheet dialect, each row handed
// to the reader (calibration_csv.cpp).
#include "orvanta/tables/calibration_csv.hpp"

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/tables/calibration_cells.hpp"

namespace orvanta::tables {

using cali_cells::plainRow;

namespace {

// A calibration table's text: bounded, and UTF-8.
void checkCaliText(std::string_view text) {
    if (text.size() > kMaxCaliFileBytes)
        throw ValueError("calibration table text is larger than " +
                         pyfmt::repr(static_cast<std::int64_t>(kMaxCaliFileBytes)) + " bytes");
    // Tables are ASCII but for a rare name: only text with other bytes needs decoding.
    bool ascii = true;
    {
        // Eight bytes at a time: the check runs over the whole file.
        std::uint64_t high = 0;
        std::size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            high |= word;
        }
        for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
        ascii = (high & 0x8080808080808080ULL) == 0;
    }
    if (!ascii)
        if (auto err = text::utf8Error(text)) throw Failure("UnicodeDecodeError", *err);
}

void checkCellSize(std::string_view f) {
    if (f.size() > kMaxCaliCellBytes)
        throw Failure("Error", "field larger than field limit (" +
                                   pyfmt::repr(static_cast<std::int64_t>(kMaxCaliCellBytes)) + ")");
}

bool isNewline(char c) { return c == '\n' || c == '\r'; }

// Where the reading of the spreadsheet dialect is in the text, and its cell
// readers.
struct CsvCursor {
    const char* p;
    const char* end;

    void skipNul() {
        while (p < end && *p == '\0') ++p;
    }
    void takeNewline() {
        if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
        ++p;
    }
    // The rest of an unquoted cell: up to a comma, a line end or the end.
    void unquoted(std::string& f) {
        while (true) {
            const char* run = p;
            while (p < end && *p != ',' && *p != '\n' && *p != '\r' && *p != '\0') ++p;
            f.append(run, p);
            checkCellSize(f);
            if (p < end && *p == '\0') {
                ++p;
                continue;
            }
            return;
        }
    }
    // A quoted cell from its opening quote; then whatever follows its
    // closing quote up to the cell's end.
    void quoted(std::string& f) {
        ++p;
        while (p < end) {
            const char c = *p;
            if (c == '"') {
                ++p;
                skipNul();
                if (p < end && *p == '"') {
                    f += '"';
                    ++p;
                    continue;
                }
                unquoted(f);
                return;
            }
            if (c == '\0') {
                ++p;
            } else if (isNewline(c)) {
                takeNewline();
                f += '\n';
            } else {
                const char* run = p;
                while (p < end && *p != '"' && *p != '\r' && *p != '\n' && *p != '\0') ++p;
                f.append(run, p);
            }
            checkCellSize(f);
        }
    }
};

}  // namespace

void CaliTableReader::read(std::string_view text) {
    checkCaliText(text);

    // The spreadsheet dialect: comma-separated, double-quoted cells with
    // doubled quotes inside, a quote inside an unquoted cell taken as it is,
    // characters after a closing quote joining the cell, line ends inside
    // quoted cells kept. CR LF and CR read as LF, and NUL characters are
    // dropped before anything else sees them.
    // A row's cells are views: into the text for a plain cell (nearly all
    // of them), else into a rewritten copy kept in `owned`, whose places
    // stay put as it grows.
    std::vector<std::string_view> cells;
    std::deque<std::string> owned;
    CsvCursor cursor{text.data(), text.data() + text.size()};
    const char*& p = cursor.p;
    const char* const end = cursor.end;
    textFrom_ = reinterpret_cast<std::uintptr_t>(p);
    textEnd_ = reinterpret_cast<std::uintptr_t>(end);

    // A row cell by cell, in the full dialect; returns its number of cells.
    auto fullRow = [&]() -> std::size_t {
        std::size_t n = 0;
        while (true) {
            auto rewritten = [&]() -> std::string& {
                if (owned.size() <= n) owned.resize(n + 1);
                owned[n].clear();
                return owned[n];
            };
            std::string_view cell;
            cursor.skipNul();
            if (p < end && *p == '"') {
                std::string& f = rewritten();
                cursor.quoted(f);
                cell = f;
            } else {
                const char* run = p;
                while (p < end && *p != ',' && *p != '\n' && *p != '\r' && *p != '\0') ++p;
                if (p < end && *p == '\0') {
                    std::string& f = rewritten();
                    f.assign(run, p);
                    checkCellSize(f);
                    cursor.unquoted(f);
                    cell = f;
                } else {
                    cell = std::string_view(run, static_cast<std::size_t>(p - run));
                    checkCellSize(cell);
                }
            }
            if (n == cells.size()) cells.emplace_back();
            cells[n++] = cell;
            if (p < end && *p == ',') {
                ++p;
                continue;
            }
            if (p < end) cursor.takeNewline();
            break;
        }
        return n;
    };

    while (p < end && !stopped_) {
        cursor.skipNul();
        if (p == end) break;
        if (isNewline(*p)) {  // a line without cells
            cursor.takeNewline();
            continue;
        }
        if (plainRows_ && plainDataRow(p, end)) continue;
        std::size_t n = plainRow(p, end, cells);
        if (n == 0) n = fullRow();
        row(cells.data(), n);
    }
}

}  // namespace orvanta::tables
