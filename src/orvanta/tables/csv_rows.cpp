/*
 * Reads the text one row per call to next, which keeps its place in pos_ between calls. next cuts
 * the text into lines at CR or LF and feeds each character, then a kEndOfLine marker, to step.
 * step is a state machine: add grows field_, and saveField moves each finished cell into the
 * caller's vector through row_. A row ends when step is back at StartRecord, so a quoted cell left
 * open at a line end pulls the next line into the same row.
 */
#include "orvanta/tables/csv_rows.hpp"

#include <cstdint>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta::tables {

namespace {

// Marks the end of a line, after its line-end characters, as the host's
// reader sees it when it takes the text line by line.
constexpr int kEndOfLine = -1;

bool isLineEnd(int c) { return c == '\n' || c == '\r'; }

}  // namespace

bool CsvRows::next(std::vector<std::string>& row) {
    row.clear();
    field_.clear();
    chars_ = 0;
    state_ = State::StartRecord;
    // row_ points at the caller's vector only for this call; step and saveField write through it.
    row_ = &row;
    do {
        if (pos_ >= text_.size()) {
            // Only an open quoted cell reaches the end of the text mid-row; it is saved with
            // whatever it holds, so an unterminated quote runs to the end of the text.
            if (field_.empty() && state_ != State::InQuotedField) return false;
            saveField();
            return true;
        }
        // One line: its characters, its line end (CR LF, LF or CR), then the
        // end of the line.
        std::size_t end = text_.find_first_of("\r\n", pos_);
        // With no further line end, the last line runs to the end of the text.
        if (end == std::string_view::npos) end = text_.size();
        for (; pos_ < end; ++pos_) step(static_cast<unsigned char>(text_[pos_]));
        if (pos_ < text_.size()) {
            // CR LF is one line end of two characters: in "a\r\nb" at the CR, width is 2 and pos_
            // then lands on "b".
            const std::size_t width = text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n' ? 2 : 1;
            if (options_.universalNewlines) {
                step('\n');
            } else {
                // Each line-end character goes through step, so a quoted cell keeps CR LF as it
                // stands.
                for (std::size_t i = 0; i < width; ++i) step(text_[pos_ + i]);
            }
            pos_ += width;
        }
        // The marker lets an unquoted row end here even when the text has no final line end.
        step(kEndOfLine);
    } while (state_ != State::StartRecord);
    return true;
}

void CsvRows::step(int c) {
    switch (state_) {
        case State::StartRecord:
            if (c == kEndOfLine) return;
            if (isLineEnd(c)) {
                state_ = State::EatNewline;
                return;
            }
            state_ = State::StartField;
            // The first character of a record is handled as the start of its first field.
            [[fallthrough]];
        case State::StartField:
            // A line end right after a comma saves an empty last cell: "a,\n" gives ["a", ""].
            if (isLineEnd(c) || c == kEndOfLine) {
                saveField();
                state_ = c == kEndOfLine ? State::StartRecord : State::EatNewline;
            } else if (c == '"') {
                // Only here, at the start of a cell, does a quote open a quoted cell.
                state_ = State::InQuotedField;
            } else if (c == ',') {
                saveField();
            } else {
                add(static_cast<char>(c));
                state_ = State::InField;
            }
            return;
        case State::InField:
            if (isLineEnd(c) || c == kEndOfLine) {
                saveField();
                state_ = c == kEndOfLine ? State::StartRecord : State::EatNewline;
            } else if (c == ',') {
                saveField();
                state_ = State::StartField;
            } else {
                // Quotes inside an unquoted cell are added like any other character.
                add(static_cast<char>(c));
            }
            return;
        case State::InQuotedField:
            if (c == '"') state_ = State::QuoteInQuotedField;
            else if (c != kEndOfLine) add(static_cast<char>(c));
            return;
        case State::QuoteInQuotedField:
            // A doubled quote inside a quoted cell stands for one quote.
            if (c == '"') {
                add('"');
                state_ = State::InQuotedField;
            } else if (c == ',') {
                saveField();
                state_ = State::StartField;
            } else if (isLineEnd(c) || c == kEndOfLine) {
                saveField();
                state_ = c == kEndOfLine ? State::StartRecord : State::EatNewline;
            } else {
                // Characters after a closing quote join the cell: "ab"c reads as abc.
                add(static_cast<char>(c));
                state_ = State::InField;
            }
            return;
        case State::EatNewline:
            // A line ends at its line end, so only the end of the line follows.
            if (c == kEndOfLine) state_ = State::StartRecord;
            return;
    }
}

void CsvRows::add(char c) {
    // A fieldLimit of 0 turns the count off.
    if (options_.fieldLimit != 0) {
        // Counted in characters: UTF-8 continuation bytes do not start one.
        const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        // Throws only when a new character would begin past the limit: with a limit of 2, "ab"
        // fits and a third character throws, while continuation bytes of the second character
        // still fit.
        if (starts && chars_ >= options_.fieldLimit)
            throw ValueError("field larger than field limit (" +
                             pyfmt::repr(static_cast<std::int64_t>(options_.fieldLimit)) + ")");
        chars_ += starts ? 1 : 0;
    }
    field_ += c;
}

void CsvRows::saveField() {
    row_->push_back(std::move(field_));
    // Clears the moved-from string, so the next cell starts empty.
    field_.clear();
    chars_ = 0;
}

}  // namespace orvanta::tables
