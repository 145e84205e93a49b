// The JSON reader: values from JSON text as json.loads reads it (see json.hpp).
#include "orvanta/base/json.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_integer.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/host.hpp"

namespace orvanta::json {

namespace {

// Why a text is no JSON, in the host's words and at the place the host
// names: "<what was expected>: line L column C (char N)", N counting
// characters from 0. `stopped` is how many bytes the reader took, the one
// it stopped at included; `why` is the reader's own account, which only
// chooses the words (the text it quotes of the input is not looked at).
std::atomic<bool> trailingCommasNamed{false};

// Where the host names a trailing comma: the comma's position when the reader
// stopped at `close` right after one (white space between), else none.
std::optional<std::size_t> trailingComma(std::string_view text, std::size_t at, char close) {
    if (at >= text.size() || text[at] != close) return std::nullopt;
    std::size_t i = at;
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t' || text[i - 1] == '\n' || text[i - 1] == '\r')) --i;
    if (i == 0 || text[i - 1] != ',') return std::nullopt;
    return i - 1;
}

std::string notJson(std::string_view text, std::size_t stopped, std::string_view why) {
    const std::string_view account = why.substr(0, why.find("; last read: "));
    auto has = [&](std::string_view s) { return account.find(s) != std::string_view::npos; };
    const char* what = "Expecting value";
    if (why.ends_with("; expected end of input")) what = "Extra data";
    else if (has("missing closing quote")) what = "Unterminated string starting at";
    else if (has("control character")) what = "Invalid control character at";
    else if (has("\\u") || has("surrogate")) what = "Invalid \\uXXXX escape";
    else if (has("after backslash")) what = "Invalid \\escape";
    else if (has("while parsing object key")) what = "Expecting property name enclosed in double quotes";
    else if (has("while parsing object separator")) what = "Expecting ':' delimiter";
    else if (has("while parsing object") || has("while parsing array")) what = "Expecting ',' delimiter";
    std::size_t end = std::min(stopped > 0 ? stopped - 1 : 0, text.size());
    if (trailingCommasNamed.load(std::memory_order_relaxed)) {
        const std::string_view expecting = what;
        std::optional<std::size_t> comma;
        if (expecting == "Expecting value" && (comma = trailingComma(text, end, ']'))) {
            what = "Illegal trailing comma before end of array";
        } else if (expecting == "Expecting property name enclosed in double quotes" &&
                   (comma = trailingComma(text, end, '}'))) {
            what = "Illegal trailing comma before end of object";
        }
        if (comma) end = *comma;
    }
    std::int64_t pos = 0, line = 1, lineStart = -1;  // in characters
    for (std::size_t i = 0; i < end; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (text[i] == '\n') ++line, lineStart = pos;
        ++pos;
    }
    return std::string(what) + ": line " + pyfmt::repr(line) + " column " + pyfmt::repr(pos - lineStart) + " (char " +
           pyfmt::repr(pos) + ")";
}

// What the host's reader takes and the parser underneath refuses: NaN,
// Infinity and -Infinity where a value may stand, and numbers past the
// reals (an integer of hundreds of digits, 1e400) that the parser counts as
// an overflow. Each is put in as a real of the same length, so that every
// place the parser names is the text's own, and the builder takes the
// number of that rank for the value it stands for. So too a lone surrogate
// (an escape the reader pairs with none, or one written as it is): the
// escape of a space, or three spaces, stand in for it, and the builder reads
// that string itself, from the text.
struct Constants {
    std::string text;  // the text with each one put in; empty when there is none
    std::vector<std::pair<std::size_t, Value>> ranks;  // rank among the numbers, value
    struct Literal {
        std::size_t rank;        // among the strings, keys included
        std::size_t begin, end;  // the literal in the text, its quotes included
    };
    std::vector<Literal> strings;  // those holding a lone surrogate
};

// The code unit of the four hex digits at t[at], when they are four.
std::optional<unsigned> hexUnit(std::string_view t, std::size_t at) {
    if (at + 4 > t.size()) return std::nullopt;
    unsigned unit = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int d = text::hexDigit(t[at + k]);
        if (d < 0) return std::nullopt;
        unit = unit << 4 | static_cast<unsigned>(d);
    }
    return unit;
}

bool isHighSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The escape of a high surrogate followed at once by the escape of a low one
// is one character, as the host's reader pairs them: the low one's code
// unit when the escape at t[next] is one, or none.
std::optional<unsigned> pairedLow(std::string_view t, std::size_t next, unsigned unit) {
    if (!isHighSurrogate(unit) || t.substr(next, 2) != "\\u") return std::nullopt;
    auto low = hexUnit(t, next + 2);
    if (!low || !isLowSurrogate(*low)) return std::nullopt;
    return low;
}

// The text of a string literal (quotes left out) that the parser has read
// but for its lone surrogates, each of which is written as UTF-8 would
// spell it: the core's form of them (which a surrogate written as it is
// already has).
std::string literalText(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size();) {
        if (body[i] != '\\') {
            out += body[i++];
            continue;
        }
        const char e = body[i + 1];
        i += 2;
        switch (e) {
            case 'b': out += '\b'; continue;
            case 'f': out += '\f'; continue;
            case 'n': out += '\n'; continue;
            case 'r': out += '\r'; continue;
            case 't': out += '\t'; continue;
            case 'u': break;
            default: out += e; continue;  // '"', '\\' and '/'
        }
        char32_t cp = *hexUnit(body, i);
        i += 4;
        if (auto low = pairedLow(body, i, cp)) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
        }
        text::appendUtf8(out, cp);
    }
    return out;
}

bool isNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// A number as JSON spells one: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i > from;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0') ++i;
    else if (!digits()) return false;
    if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

// Whether the parser's text of a number is an integer (it reads one too
// large for 64 bits as a real).
bool integerToken(std::string_view token) {
    return !token.empty() && token.find_first_of(".eE") == std::string_view::npos;
}

// Whether a number out of the reals' range lies above them rather than
// below: its leading digit stands at a power of ten above zero.
bool beyondOne(std::string_view number, std::size_t e) {
    std::string_view mantissa = number.substr(0, e);
    if (mantissa.front() == '-') mantissa.remove_prefix(1);
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = number.substr(e + 1);
        const bool negative = digits.front() == '-';
        if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
        for (char c : digits) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    if (mantissa.substr(0, point) != "0") return static_cast<std::int64_t>(point) + exponent > 0;
    const std::size_t first = mantissa.find_first_not_of('0', point + 1);
    if (first == std::string_view::npos) return false;
    return exponent - static_cast<std::int64_t>(first - point - 1) > 0;
}

// What a number the parser would refuse as an overflow stands for: the
// integer itself when integers are read exactly, else the infinity of its
// sign, as the host's float() of the text gives it.
std::optional<Value> pastTheReals(std::string_view run, BigIntegers bigIntegers) {
    // Only an exponent or hundreds of digits reach past the reals; most
    // numbers are let go at once.
    const std::size_t e = run.find_first_of("eE");
    if (e == std::string_view::npos && run.size() < 300) return std::nullopt;
    if (!isJsonNumber(run)) return std::nullopt;
    const bool integer = e == std::string_view::npos && run.find('.') == std::string_view::npos;
    if (integer && bigIntegers != BigIntegers::Exact) return std::nullopt;
    double d = 0;
    if (std::from_chars(run.data(), run.data() + run.size(), d).ec != std::errc::result_out_of_range) return std::nullopt;
    if (!beyondOne(run, e)) return std::nullopt;  // below the smallest real: the parser reads 0
    if (integer) return Value(std::make_shared<BigInteger>(std::string(run)));
    return Value(run.front() == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
}

// Numbers are counted as the parser meets them: a number starts at '-' or a
// digit outside a string and runs on over number characters. Where the
// count and the parser's could part (a run the parser splits), the parser
// has already stopped at an error.
Constants findConstants(std::string_view text, BigIntegers bigIntegers, RawSurrogates raw) {
    static constexpr std::string_view kNames[] = {"NaN", "Infinity", "-Infinity"};
    static constexpr double kValues[] = {std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity()};
    Constants found;
    std::size_t numbers = 0, strings = 0;
    // A real of `length` characters in place of the text at `at` (a length
    // of at least 3, 4 with a sign).
    auto putIn = [&](std::size_t at, std::size_t length, Value value) {
        if (found.text.empty()) found.text.assign(text);
        const bool sign = text[at] == '-';
        std::string real = sign ? "-0." : "0.";
        real.append(length - real.size(), '0');
        found.text.replace(at, length, real);
        found.ranks.emplace_back(numbers++, std::move(value));
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t begin = i;
            bool lone = false;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // A lone surrogate written as it is (json.dumps without
                // ensure_ascii), in the core's form of it: blanks stand in.
                if (raw == RawSurrogates::Read && text::surrogateAt(text, i) != 0) {
                    if (found.text.empty()) found.text.assign(text);
                    found.text.replace(i, 3, "   ");
                    lone = true;
                    i += 2;
                    continue;
                }
                if (text[i] != '\\') continue;
                if (++i >= text.size() || text[i] != 'u') continue;
                const auto unit = hexUnit(text, i + 1);
                if (!unit) continue;  // the parser refuses it
                if (pairedLow(text, i + 5, *unit)) {
                    i += 10;
                } else if (isHighSurrogate(*unit) || isLowSurrogate(*unit)) {
                    if (found.text.empty()) found.text.assign(text);
                    found.text.replace(i + 1, 4, "0020");
                    lone = true;
                    i += 4;
                } else {
                    i += 4;
                }
            }
            if (lone) found.strings.push_back({strings, begin, i + 1});
            ++strings;
            ++i;
            continue;
        }
        bool named = false;
        // A number character right before would make one number of the two
        // ("1NaN" as 10.0, "-NaN" as -0.0): left as it is, the parser refuses it.
        // Only these start a name: the rest of the text is not compared.
        const bool mayName = c == 'N' || c == 'I' || c == '-';
        const bool glued = i > 0 && isNumberChar(text[i - 1]);
        for (std::size_t f = 0; f < std::size(kNames) && mayName && !named && !glued; ++f) {
            if (!text.substr(i).starts_with(kNames[f])) continue;
            // A number character right after would make the real put in
            // longer ("NaN5" as 0.05): left as it is, the parser refuses it.
            const std::size_t end = i + kNames[f].size();
            if (end < text.size() && isNumberChar(text[end])) break;
            putIn(i, kNames[f].size(), Value(kValues[f]));
            i = end;
            named = true;
        }
        if (named) continue;
        if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t start = i;
            while (i < text.size() && isNumberChar(text[i])) ++i;
            // Past the reals a number has at least five characters ("2e308").
            if (auto value = pastTheReals(text.substr(start, i - start), bigIntegers)) putIn(start, i - start, *value);
            else ++numbers;
            continue;
        }
        ++i;
    }
    return found;
}

// Builds values straight from the parser's events, keeping its own stack, so
// neither reading nor dropping a deeply nested text recurses; nesting deeper
// than Value::kMaxDepth is refused before anything of it is built.
class ValueBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return add(Value()); }
    bool boolean(bool b) override { return add(Value(b)); }
    bool number_integer(number_integer_t i) override { return number(Value(static_cast<std::int64_t>(i))); }
    bool number_unsigned(number_unsigned_t u) override {
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return number(Value(static_cast<std::int64_t>(u)));
        if (bigIntegers_ == BigIntegers::Exact) return number(Value(std::make_shared<BigInteger>(std::to_string(u))));
        return number(Value(static_cast<double>(u)));
    }
    bool number_float(number_float_t d, const string_t& token) override {
        if (bigIntegers_ == BigIntegers::Exact && integerToken(token))
            return number(Value(std::make_shared<BigInteger>(token)));
        return number(Value(d));
    }
    bool string(string_t& s) override {
        ownText(s);
        return add(Value(std::move(s)));
    }
    bool binary(binary_t&) override { return add(Value()); }

    bool start_object(std::size_t) override { return open(Value::map()); }
    bool key(string_t& k) override {
        ownText(k);
        Open& o = open_.back();
        auto [it, inserted] = o.index.try_emplace(k, o.value.asMap().size());
        // A repeated key keeps its first place and takes the later value.
        if (inserted) o.value.asMap().emplace_back(Value(std::move(k)), Value());
        o.slot = it->second;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::list()); }
    bool end_array() override { return close(); }

    ValueBuilder(std::string_view text, const Constants& constants, BigIntegers bigIntegers)
        : text_(text), constants_(constants), bigIntegers_(bigIntegers) {}

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
        error_ = notJson(text_, position, e.what());
        return false;
    }

    Value take() {
        if (!error_.empty()) throw ValueError(error_);
        return std::move(result_);
    }

private:
    struct Open {
        Value value;
        std::unordered_map<std::string, std::size_t> index;  // object keys to their place
        std::size_t slot = 0;
    };

    // A string holding a lone surrogate is read from the text itself.
    void ownText(string_t& s) {
        const std::size_t rank = strings_++;
        if (nextString_ < constants_.strings.size() && constants_.strings[nextString_].rank == rank) {
            const auto& literal = constants_.strings[nextString_++];
            s = literalText(text_.substr(literal.begin + 1, literal.end - literal.begin - 2));
        }
    }
    bool number(Value v) {
        const std::size_t rank = numbers_++;
        if (nextConstant_ < constants_.ranks.size() && constants_.ranks[nextConstant_].first == rank)
            return add(constants_.ranks[nextConstant_++].second);
        return add(std::move(v));
    }
    bool add(Value v) {
        if (open_.empty()) {
            result_ = std::move(v);
        } else if (Open& o = open_.back(); o.value.isMap()) {
            o.value.asMap()[o.slot].second = std::move(v);
        } else {
            o.value.asList().push_back(std::move(v));
        }
        return true;
    }
    bool open(Value container) {
        if (open_.size() >= Value::kMaxDepth) {
            error_ = "Invalid JSON: nested deeper than " + pyfmt::repr(static_cast<std::int64_t>(Value::kMaxDepth)) +
                     " levels";
            return false;
        }
        open_.push_back(Open{std::move(container), {}, 0});
        return true;
    }
    bool close() {
        Value done = std::move(open_.back().value);
        open_.pop_back();
        return add(std::move(done));
    }

    std::string_view text_;
    const Constants& constants_;
    BigIntegers bigIntegers_;
    std::size_t numbers_ = 0, nextConstant_ = 0, strings_ = 0, nextString_ = 0;
    std::vector<Open> open_;
    Value result_;
    std::string error_;
};

}  // namespace

void nameTrailingCommas(bool named) { trailingCommasNamed.store(named, std::memory_order_relaxed); }

Value loads(std::string_view text, BigIntegers bigIntegers, RawSurrogates raw) {
    const Constants constants = findConstants(text, bigIntegers, raw);
    std::string_view parsed = constants.text.empty() ? text : std::string_view(constants.text);
    // The parser takes a NUL byte for the end of the input, where the host's
    // reader meets it as any other character that starts no token (and, in
    // a string, as a control character): another such byte stands in for it,
    // so the parser refuses it at the same place and in the same words.
    std::string withoutNul;
    if (parsed.find('\0') != std::string_view::npos) {
        withoutNul.assign(parsed);
        std::replace(withoutNul.begin(), withoutNul.end(), '\0', '\x01');
        parsed = withoutNul;
    }
    ValueBuilder builder(text, constants, bigIntegers);
    try {
        nlohmann::json::sax_parse(parsed.begin(), parsed.end(), &builder);
    } catch (const nlohmann::json::parse_error& e) {
        throw ValueError(notJson(text, e.byte, e.what()));
    } catch (const nlohmann::json::exception& e) {
        throw ValueError(notJson(text, text.size() + 1, e.what()));
    }
    return builder.take();
}

}  // namespace orvanta::json
