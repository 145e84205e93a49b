// The reading of delta-frequency files, apart from the store so that the
// fuzz build (which leaves out the process-wide state) links it alone.
#include <limits>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/tables/delta_freq.hpp"

namespace orvanta::tables {

namespace {

// What the host's CSV reader accepts as one cell, in characters.
constexpr std::size_t kFieldLimit = 131072;

// Text read with universal newlines: CR LF and a lone CR become LF.
std::string universalNewlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// The spreadsheet dialect of comma-separated values, read as the host's
// reader reads it (lenient): a quote opens a quoted cell only at the start of
// a cell, a doubled quote inside stands for one, characters after a closing
// quote join the cell, and a quoted cell may run over line ends and up to
// the end of the text.
class CsvRows {
public:
    explicit CsvRows(std::string_view text) : text_(text) {}

    // The next row (no cells for an empty line); false at the end.
    bool next(std::vector<std::string>& row) {
        row.clear();
        field_.clear();
        chars_ = 0;
        state_ = State::StartRecord;
        row_ = &row;
        do {
            if (pos_ >= text_.size()) {
                if (chars_ == 0 && state_ != State::InQuotedField) return false;
                saveField();
                return true;
            }
            std::size_t end = text_.find('\n', pos_);
            end = end == std::string_view::npos ? text_.size() : end + 1;
            for (; pos_ < end; ++pos_) step(text_[pos_]);
            step(kEndOfLine);
        } while (state_ != State::StartRecord);
        return true;
    }

private:
    enum class State { StartRecord, StartField, InField, InQuotedField, QuoteInQuotedField, EatNewline };
    static constexpr int kEndOfLine = -1;

    void step(int c) {
        switch (state_) {
            case State::StartRecord:
                if (c == kEndOfLine) return;
                if (c == '\n') {
                    state_ = State::EatNewline;
                    return;
                }
                state_ = State::StartField;
                [[fallthrough]];
            case State::StartField:
                if (c == '\n' || c == kEndOfLine) {
                    saveField();
                    state_ = c == kEndOfLine ? State::StartRecord : State::EatNewline;
                } else if (c == '"') {
                    state_ = State::InQuotedField;
                } else if (c == ',') {
                    saveField();
                } else {
                    add(c);
                    state_ = State::InField;
                }
                return;
            case State::InField:
                if (c == '\n' || c == kEndOfLine) {
                    saveField();
                    state_ = c == kEndOfLine ? State::StartRecord : State::EatNewline;
                } else if (c == ',') {
                    saveField();
                    state_ = State::StartField;
                } else {
                    add(c);
                }
                return;
            case State::InQuotedField:
                if (c == '"') state_ = State::QuoteInQuotedField;
                else if (c != kEndOfLine) add(c);
                return;
            case State::QuoteInQuotedField:
                if (c == '"') {
                    add(c);
                    state_ = State::InQuotedField;
                } else if (c == ',') {
                    saveField();
                    state_ = State::StartField;
                } else if (c == '\n' || c == kEndOfLine) {
                    saveField();
                    state_ = c == kEndOfLine ? State::StartRecord : State::EatNewline;
                } else {
                    add(c);
                    state_ = State::InField;
                }
                return;
            case State::EatNewline:
                // A line ends at its LF, so only the end of the line follows.
                if (c == kEndOfLine) state_ = State::StartRecord;
                return;
        }
    }

    void add(int c) {
        // Counted in characters: UTF-8 continuation bytes do not start one.
        bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (starts && chars_ >= kFieldLimit)
            throw ValueError("field larger than field limit (" + pyfmt::repr(std::int64_t{kFieldLimit}) + ")");
        chars_ += starts ? 1 : 0;
        field_ += static_cast<char>(c);
    }

    void saveField() {
        row_->push_back(std::move(field_));
        field_.clear();
        chars_ = 0;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    State state_ = State::StartRecord;
    std::string field_;
    std::size_t chars_ = 0;
    std::vector<std::string>* row_ = nullptr;
};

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
    const std::string lines = universalNewlines(text);
    CsvRows rows(lines);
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
