/*
 * Converts CSV text of integers into the text of a nested list. csvToNestedList first rejects bad
 * UTF-8 and rewrites "\r\n" and lone "\r" as "\n". It then feeds the text line by line into
 * Reader, a state machine following the default CSV dialect, which collects records of raw fields.
 * Each field is then rewritten by integerText as int() would print it, and the first field that
 * fails stops the whole conversion. convertCsv reads the file within a size bound and writes the
 * output only after conversion has succeeded.
 */
#include "orvanta/ptngen/csv_convert.hpp"

#include <string>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/files.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta::ptngen {

namespace {

// A field may hold at most this many characters; the next one added raises ValueError.
constexpr std::size_t kFieldLimit = 131072;  // the CSV reader's default
// Leading zeros count toward this limit, since it is checked before they are stripped.
constexpr std::size_t kMaxDigits = 4300;     // the host's limit for int()

// int(field) as decimal text: "+007" gives "7", " -1_000 " gives "-1000".
std::string integerText(std::string_view field) {
    const std::string_view s = text::trim(field);
    // The error quotes the field as given, blanks included, not the trimmed text.
    auto refuse = [&]() -> std::string {
        throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(field));
    };
    std::size_t i = 0;
    bool negative = false;
    // At most one sign is taken, so "+-1" reaches the loop with '-' and is refused.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::string digits;
    bool lastDigit = false;
    for (; i < s.size(); ++i) {
        const char ch = s[i];
        if (ch >= '0' && ch <= '9') {
            digits.push_back(ch);
            lastDigit = true;
        } else if (ch == '_' && lastDigit && i + 1 < s.size()) {
            lastDigit = false;
        } else {
            return refuse();
        }
    }
    // A bare sign or an empty field, including the empty field left by a trailing comma, has no
    // digits and is refused.
    if (digits.empty() || !lastDigit) return refuse();
    if (digits.size() > kMaxDigits)
        throw ValueError("Exceeds the limit (4300 digits) for integer string conversion: value has " +
                         std::to_string(digits.size()) + " digits; use sys.set_int_max_str_digits() to increase the limit");
    // A value of all zeros loses its sign: "-000" gives "0", while "+007" gives "7".
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return "0";
    std::string out = negative ? "-" : "";
    out.append(digits, first, std::string::npos);
    return out;
}

// Records of the reader's default dialect, lines already ending in "\n".
class Reader {
public:
    std::vector<std::vector<std::string>> records;

    // Lines arrive with their "\n", so a full line usually ends in EatNewline; endOfLine then
    // closes the record unless a quote is still open.
    void line(std::string_view l) {
        for (char c : l) step(c);
        endOfLine();
    }
    void endOfInput() {
        // Only an unterminated quote, or an unsaved field, leaves a record open at the end: "\"12"
        // gives the record ["12"].
        if (!field_.empty() || state_ == State::Quoted) {
            saveField();
            finishRecord();
        }
    }

private:
    enum class State { StartRecord, StartField, InField, Quoted, QuoteInQuoted, EatNewline };

    void add(char c) {
        if (field_.size() >= kFieldLimit) throw ValueError("field larger than field limit (131072)");
        field_.push_back(c);
    }
    void saveField() {
        fields_.push_back(std::move(field_));
        field_.clear();
    }
    // Resetting to StartRecord here lets the next line begin a fresh record.
    void finishRecord() {
        records.push_back(std::move(fields_));
        fields_.clear();
        state_ = State::StartRecord;
    }
    void step(char c) {
        switch (state_) {
        case State::StartRecord:
            // A newline at the start of a record makes a blank line a record with no fields,
            // printed as [].
            if (c == '\n' || c == '\r') {
                state_ = State::EatNewline;
                return;
            }
            state_ = State::StartField;
            [[fallthrough]];
        case State::StartField:
            // A newline right after a comma saves an empty field, so "1,\n" gives ["1", ""], which
            // integerText then refuses.
            if (c == '\n' || c == '\r') {
                saveField();
                state_ = State::EatNewline;
            } else if (c == '"') {
                state_ = State::Quoted;
            } else if (c == ',') {
                saveField();
            } else {
                add(c);
                state_ = State::InField;
            }
            return;
        case State::InField:
            if (c == '\n' || c == '\r') {
                saveField();
                state_ = State::EatNewline;
            } else if (c == ',') {
                saveField();
                state_ = State::StartField;
            } else {
                add(c);
            }
            return;
        case State::Quoted:
            // Inside quotes, commas and newlines are kept as field text; only a quote can end the
            // quoted part.
            if (c == '"') state_ = State::QuoteInQuoted;
            else add(c);
            return;
        case State::QuoteInQuoted:
            // A doubled quote inside quotes stands for one literal quote.
            if (c == '"') {
                add(c);
                state_ = State::Quoted;
            } else if (c == ',') {
                saveField();
                state_ = State::StartField;
            } else if (c == '\n' || c == '\r') {
                saveField();
                state_ = State::EatNewline;
            } else {
                add(c);
                state_ = State::InField;
            }
            return;
        case State::EatNewline:
            if (c != '\n' && c != '\r')
                throw ValueError("new-line character seen in unquoted field");
            return;
        }
    }
    void endOfLine() {
        switch (state_) {
        case State::StartRecord:
        case State::EatNewline:
            finishRecord();
            return;
        case State::StartField:
        case State::InField:
        case State::QuoteInQuoted:
            saveField();
            finishRecord();
            return;
        // An open quote carries the record over into the next line, with the "\n" already kept
        // inside the field.
        case State::Quoted:
            return;  // the record goes on in the next line
        }
    }

    State state_ = State::StartRecord;
    std::string field_;
    std::vector<std::string> fields_;
};

}  // namespace

std::string csvToNestedList(std::string_view raw) {
    // Decoding errors are caught before any parsing, so invalid bytes raise UnicodeDecodeError
    // rather than a CSV error.
    if (auto err = text::utf8Error(raw)) throw Failure("UnicodeDecodeError", *err);
    // Read as text: "\r\n" and a lone "\r" end a line as "\n" does.
    std::string textIn;
    textIn.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // "1\r\n2\r3" becomes "1\n2\n3"; this also rewrites any carriage returns inside quoted
        // fields.
        if (raw[i] == '\r') {
            textIn.push_back('\n');
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            textIn.push_back(raw[i]);
        }
    }
    Reader reader;
    std::size_t start = 0;
    while (start < textIn.size()) {
        std::size_t end = textIn.find('\n', start);
        // Each piece keeps its "\n"; only the final piece may lack one.
        end = end == std::string::npos ? textIn.size() : end + 1;
        reader.line(std::string_view(textIn).substr(start, end - start));
        start = end;
    }
    reader.endOfInput();

    // Fields are joined by ", " and records likewise: "1,0\n\n2" gives "[[1, 0], [], [2]]".
    std::string out = "[";
    for (std::size_t r = 0; r < reader.records.size(); ++r) {
        if (r) out += ", ";
        out += '[';
        const auto& rec = reader.records[r];
        for (std::size_t f = 0; f < rec.size(); ++f) {
            if (f) out += ", ";
            out += integerText(rec[f]);
        }
        out += ']';
    }
    out += ']';
    return out;
}

void convertCsv(const std::string& inputPath, const std::string& outputPath) {
    // Conversion completes before anything is written, so a failing input leaves the output file
    // untouched.
    const std::string nested = csvToNestedList(files::readBounded(inputPath, kMaxCsvBytes));
    files::writeAtomic(outputPath, nested);
}

}  // namespace orvanta::ptngen
