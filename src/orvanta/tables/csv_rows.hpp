// Rows of comma-separated text in the common spreadsheet dialect, read as
// the host language's CSV reader reads them with its lenient defaults: a
// quote opens a quoted cell only at the start of a cell, a doubled quote
// inside stands for one, characters after a closing quote join the cell,
// quotes inside an unquoted cell are taken literally, and a quoted cell may
// run over line ends and up to the end of the text. Rows end with CR LF, LF
// or CR. The table files differ only in how they were opened, which the
// options say.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::tables {

class CsvRows {
public:
    struct Options {
        // True reads CR LF and a lone CR as LF, as a file opened with
        // universal newlines reads; line ends inside quoted cells then come
        // out as LF. False keeps them as they stand in the text.
        bool universalNewlines = false;
        // The longest cell in characters, beyond which the row is refused
        // with ValueError; 0 for no limit. Counting characters needs UTF-8
        // text.
        std::size_t fieldLimit = 0;
    };

    explicit CsvRows(std::string_view text) : text_(text) {}
    CsvRows(std::string_view text, Options options) : text_(text), options_(options) {}

    // The next row (no cells for an empty line); false at the end of the
    // text. Rows come one at a time, so a reader that stops early never
    // looks at the rest.
    bool next(std::vector<std::string>& row);

private:
    enum class State { StartRecord, StartField, InField, InQuotedField, QuoteInQuotedField, EatNewline };

    void step(int c);
    void add(char c);
    void saveField();

    std::string_view text_;
    Options options_;
    std::size_t pos_ = 0;
    State state_ = State::StartRecord;
    std::string field_;
    std::size_t chars_ = 0;
    std::vector<std::string>* row_ = nullptr;
};

}  // namespace orvanta::tables
