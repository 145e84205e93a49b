/*
 * Reads and writes kit files as CSV text. readKitFile turns rows, keyed by their first cell, into
 * a record, and isOfficialKitText reads the same rows only for the name and type. Both use the
 * same CSV options, size limit and UTF-8 check. writeKitFile emits a name row and then one row per
 * other AAKitField member in enum order, quoting each row through csvRow.
 */
#include "orvanta/tables/aakit_file.hpp"

#include <cmath>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/tables/csv_rows.hpp"
#include "orvanta/tables/enums.hpp"

namespace orvanta::tables {

namespace {

// Keys of the per-polarisation map that readKitFile builds and that appendOffsets requires, in
// this order.
constexpr std::string_view kHorizon = "HORIZON";
constexpr std::string_view kVertical = "VERTICAL";

// Kit files keep line ends inside quoted cells as they stand (a name read
// back is the name written), and their cells have no length limit of their
// own: the file's size bounds them.
constexpr CsvRows::Options kKitCsv{.universalNewlines = false, .fieldLimit = 0};

std::string_view field(AAKitField f) { return enumName(f); }

bool isKey(std::string_view key, AAKitField f) { return key == field(f); }

// The message copies the interpreter's own int() wording. readKitFile catches it and turns it into
// a Failure stop.
std::int64_t intCell(const std::string& cell) {
    if (auto n = pyfmt::parseInt(cell)) return *n;
    throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(cell));
}

double floatCell(const std::string& cell) {
    if (auto d = pyfmt::parseFloat(cell)) return *d;
    throw ValueError("could not convert string to float: " + pyfmt::reprText(cell));
}

// The value cells a row must have, as an index past the end reads.
const std::string& cellAt(const std::vector<std::string>& row, std::size_t i) {
    if (i >= row.size()) throw ValueError("list index out of range");
    return row[i];
}

// Reads cells from..from+n-1 without bounds checks, so callers must guarantee that the row holds
// them.
Value intList(const std::vector<std::string>& row, std::size_t from, std::size_t n) {
    Value::List out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(intCell(row[from + i]));
    return Value::list(std::move(out));
}

}  // namespace

// A cell holding a comma, quote, CR or LF is quoted, for example {"a,b", "x"} gives "a,b",x
// followed by CRLF. Every row ends in CRLF.
std::string csvRow(std::span<const std::string> cells) {
    std::string out;
    bool first = true;
    for (const std::string& c : cells) {
        if (!first) out.push_back(',');
        first = false;
        if (c.find_first_of(",\"\r\n") == std::string::npos) {
            out += c;
            continue;
        }
        out.push_back('"');
        for (char ch : c) {
            // Inner quotes are doubled, so say "hi" is written as "say ""hi""" inside the outer
            // quotes.
            if (ch == '"') out.push_back('"');
            out.push_back(ch);
        }
        out.push_back('"');
    }
    // A lone empty cell is quoted, so the row does not read as a blank line.
    if (cells.size() == 1 && cells[0].empty()) out = "\"\"";
    out += "\r\n";
    return out;
}

// Stops at the first unsupported device type, type above 1, or offset row of the wrong length. The
// cause goes into stop with number, key or count, and the values set from earlier rows stay in
// record. Rows with unknown keys are ignored.
KitFileRead readKitFile(std::string_view text, std::span<const std::int64_t> supportDevs, std::int64_t totalCh,
                        std::int64_t numPolar) {
    KitFileRead out;
    try {
        if (text.size() > kMaxKitFileBytes) throw ValueError("kit file larger than " + pyfmt::repr(static_cast<std::int64_t>(kMaxKitFileBytes)) + " bytes");
        if (auto bad = text::utf8Error(text)) throw ValueError(*bad);
        CsvRows rows(text, kKitCsv);
        std::vector<std::string> row;
        while (rows.next(row)) {
            if (row.empty()) continue;
            const std::string& key = row[0];
            if (isKey(key, AAKitField::AAKIT_NAME)) {
                out.name = cellAt(row, 1);
            } else if (isKey(key, AAKitField::DEV_TYPE)) {
                const std::int64_t dev = intCell(cellAt(row, 1));
                bool known = false;
                for (std::int64_t d : supportDevs) known = known || d == dev;
                if (!known) {
                    out.stop = KitFileRead::Stop::DevType;
                    out.number = dev;
                    return out;
                }
                out.record.set(Value(key), Value(dev));
            } else if (isKey(key, AAKitField::TYPE)) {
                const std::int64_t type = intCell(cellAt(row, 1));
                // Only values above 1 stop the read, so zero and negative types are stored.
                if (type > 1) {
                    out.stop = KitFileRead::Stop::Type;
                    out.number = type;
                    return out;
                }
                out.record.set(Value(key), Value(type));
            } else if (isKey(key, AAKitField::SPACING) || isKey(key, AAKitField::STEERING_H) ||
                       isKey(key, AAKitField::STEERING_V)) {
                const double a = floatCell(cellAt(row, 1));
                const double b = floatCell(cellAt(row, 2));
                out.record.set(Value(key), Value::list({Value(a), Value(b)}));
            } else if (isKey(key, AAKitField::OFFSET_TX) || isKey(key, AAKitField::OFFSET_RX)) {
                // n counts the value cells after the key. With totalCh 4 and numPolar 2, 4 cells
                // give a flat list, and 8 cells give HORIZON from cells 1-4 and VERTICAL from
                // cells 5-8. A row of 6 cells stops with ChannelCount and count 6. A negative
                // totalCh acts as 0.
                const std::size_t n = row.size() - 1;
                const auto ch = static_cast<std::size_t>(totalCh < 0 ? 0 : totalCh);
                if (n == ch) {
                    out.record.set(Value(key), intList(row, 1, n));
                } else if (numPolar == 2 && ch > 0 && n == 2 * ch) {
                    Value perPolar = Value::map();
                    perPolar.set(Value(kHorizon), intList(row, 1, ch));
                    perPolar.set(Value(kVertical), intList(row, 1 + ch, ch));
                    out.record.set(Value(key), std::move(perPolar));
                } else {
                    out.stop = KitFileRead::Stop::ChannelCount;
                    out.key = key;
                    out.count = n;
                    return out;
                }
            }
        }
    } catch (const std::exception&) {
        out.stop = KitFileRead::Stop::Failure;
        out.failure = std::current_exception();
    }
    return out;
}

// Never throws on bad cells, because an unparsable type reads as empty. True when some name row
// has a non-empty name and the last TYPE row's value is not 1. A missing or unparsable type also
// counts as not 1.
bool isOfficialKitText(std::string_view text) {
    if (text.size() > kMaxKitFileBytes || text::utf8Error(text)) return false;
    CsvRows rows(text, kKitCsv);
    std::vector<std::string> row;
    bool named = false;
    std::optional<std::int64_t> type;
    while (rows.next(row)) {
        if (row.size() >= 2 && isKey(row[0], AAKitField::AAKIT_NAME)) named = named || !row[1].empty();
        if (row.size() >= 2 && isKey(row[0], AAKitField::TYPE)) type = pyfmt::parseInt(row[1]);
    }
    return named && type != std::optional<std::int64_t>(1);
}

namespace {

std::string cellText(const Value& v) {
    if (v.isText()) return v.asText();
    return pyfmt::str(v);
}

void appendCells(std::vector<std::string>& cells, const Value& v) {
    // Lists spread over one cell per element. Tuples and scalars take a single cell.
    if (v.isList() && !v.isTuple()) {
        for (const Value& e : v.asList()) cells.push_back(cellText(e));
    } else {
        cells.push_back(cellText(v));
    }
}

// Offsets per polarisation go on one row, horizontal first, which is how a
// two-polarisation store reads them back.
void appendOffsets(std::vector<std::string>& cells, const Value& v) {
    // Offsets that are not a map are written like any other field.
    if (!v.isMap()) return appendCells(cells, v);
    const auto& m = v.asMap();
    if (m.size() != 2 || !(m[0].first == Value(kHorizon)) || !(m[1].first == Value(kVertical)) ||
        !m[0].second.isList() || !m[1].second.isList() || m[0].second.size() != m[1].second.size())
        throw ValueError("offsets per polarisation can only be saved as equally long HORIZON and VERTICAL lists");
    appendCells(cells, m[0].second);
    appendCells(cells, m[1].second);
}

}  // namespace

// The name row comes from the argument, not from the record, and is written first. A record that
// is not a map, or that lacks any other field, throws KeyError with the field's name.
std::string writeKitFile(std::string_view name, const Value& record) {
    std::string out;
    std::vector<std::string> cells{std::string(field(AAKitField::AAKIT_NAME)), std::string(name)};
    out += csvRow(cells);
    for (const EnumMember& m : enumInfo<AAKitField>().members) {
        const std::string_view key = m.name;
        if (key == field(AAKitField::AAKIT_NAME)) continue;
        const Value* v = record.isMap() ? record.find(key) : nullptr;
        if (!v) throw KeyError(std::string(key));
        // Reuses one cells vector: each row restarts with just its key.
        cells.assign(1, std::string(key));
        if (key == field(AAKitField::OFFSET_TX) || key == field(AAKitField::OFFSET_RX)) appendOffsets(cells, *v);
        else appendCells(cells, *v);
        out += csvRow(cells);
    }
    return out;
}

}  // namespace orvanta::tables
