// Direct pattern upload: each module's pattern checked against its antenna,
// widened to the driver and the physical field, packed into row words and
// sent by the form the firmware takes.
#include <algorithm>
#include <string>
#include <utility>

#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ris/operations.hpp"
#include "orvanta/ris/records.hpp"
#include "orvanta/ris/replies.hpp"
#include "orvanta/ris/ris_controller.hpp"

namespace orvanta::ris {

namespace {

// Renders a row as a bracketed list of pyfmt::repr texts joined by ", ", e.g. [1, 0, 1]; it serves
// only the per-row log lines.
std::string rowText(const Value::List& row) {
    std::string s = "[";
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) s += ", ";
        s += pyfmt::repr(row[i]);
    }
    return s + "]";
}

// The same bracketed form for n bytes of a flat bit array, with '1' for any nonzero byte. The
// reserve of n*3+2 covers one digit and ", " per element plus the brackets.
std::string bitRowText(const std::uint8_t* bits, std::int64_t n) {
    std::string s;
    s.reserve(static_cast<std::size_t>(n) * 3 + 2);
    s += '[';
    for (std::int64_t i = 0; i < n; ++i) {
        if (i) s += ", ";
        s += bits[i] ? '1' : '0';
    }
    return s + "]";
}

// The row words as the command takes them: comma-joined decimal, made
// once here rather than as a list of values rendered one by one.
std::string wordsText(const std::vector<std::uint32_t>& words) {
    std::string s;
    // Eleven characters a word: up to ten decimal digits of a 32-bit value and a comma.
    s.reserve(words.size() * 11);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) s += ',';
        // Widened to int64 so that a word with its top bit set prints as its unsigned value, e.g.
        // 4294967295 rather than a negative number.
        s += pyfmt::repr(static_cast<std::int64_t>(words[i]));
    }
    return s;
}

// 0, 1 or a truth value: what one element may be.
bool isBit(const Value& v) { return v.isBool() || (v.isInt() && (v.asInt() == 0 || v.asInt() == 1)); }
// Only reached after isBit has passed the element, so a truth value gives 1 or 0 and an integer is
// already 0 or 1.
std::uint32_t bitOf(const Value& v) { return v.isBool() ? v.asBool() : static_cast<std::uint32_t>(v.asInt()); }

// n == v as the host compares a count with a record's entry.
bool sameNumber(std::int64_t n, const Value& v) {
    // A truth value counts as 0 or 1, and a float matches only when equal, so a width of 16
    // matches 16.0 but not 16.5; any other kind never matches.
    if (v.isBool()) return n == std::int64_t{v.asBool()};
    if (v.isInt()) return n == v.asInt();
    return v.isFloat() && static_cast<double>(n) == v.asDouble();
}

}  // namespace

// Returns nullopt when the pattern already spans the physical side both ways, telling the caller
// to send the rows unchanged. Otherwise each row is widened by the integer part of driver columns
// over pattern width, padded with zeros and cut to the physical side, and zero rows are added
// until there are that many. The caller has already refused an empty list and a first element that
// is not a list.
std::optional<Value> RISController::scalePattern(const Value& orip, const Value& driSize,
                                                 const WholeNumber& phy) const {
    const std::int64_t phySize = phy.value;
    const Value::List& rows = orip.asList();
    const auto height = static_cast<std::int64_t>(rows.size());
    const auto width = static_cast<std::int64_t>(rows.front().asList().size());
    if (width == phySize && height == phySize) {
        logger().info("Skip scaling");
        return std::nullopt;
    }
    // For example, driver_size [x, 32] with a pattern 16 wide gives 2.0.
    const double quotient = host::truncatedQuotient(indexOf(driSize, 1), Value(width));
    // What is built is bounded by a module's largest field: the rows as
    // widened (each is logged whole before it is cut) and the rows added.
    constexpr std::int64_t kMaxElements = kMaxModuleSide * kMaxModuleSide;
    // The side is bounded before anything is built, so padding and added rows stay within one
    // module's largest field.
    if (phySize > kMaxModuleSide)
        throw ValueError("phy_size " + phy.text() + " is past " + pyfmt::repr(kMaxModuleSide) +
                         " elements a side");
    auto tooMany = [&] {
        return ValueError("Scaling by " + host::truncatedText(Value(quotient)) + " makes more than " +
                          pyfmt::repr(kMaxElements) + " elements");
    };
    // Checked while still a double, so a huge quotient is refused before the cast to an integer
    // below.
    if (quotient > static_cast<double>(kMaxElements)) throw tooMany();
    // Any ratio below 2 copies the rows alike; the log names it as given.
    const auto ratio = static_cast<std::int64_t>(std::max(quotient, 0.0));
    // The running total throws as soon as it passes the bound, before any widened row is
    // allocated.
    if (ratio > 1) {
        std::int64_t total = 0;
        for (const Value& row : rows)
            if ((total += static_cast<std::int64_t>(row.asList().size()) * ratio) > kMaxElements) throw tooMany();
    }
    // Read once so that rowText is not built for rows that would not be logged.
    const bool info = logger().enabled(log::INFO);
    if (logger().enabled(log::DEBUG)) logger().debug("dri: {}, phy: {}", pyfmt::repr(driSize), width);
    logger().info("Scaling pattern from the ratio: (x{}, x1)", host::truncatedText(Value(quotient)));
    // The first n elements, n counted from the end when negative, as a
    // slice [:n] takes them.
    auto firstOf = [](std::size_t size, std::int64_t n) {
        const auto s = static_cast<std::int64_t>(size);
        return static_cast<std::size_t>(n >= 0 ? std::min(s, n) : std::max<std::int64_t>(0, s + n));
    };
    // A negative physical side gives no padding and no added rows, while firstOf then cuts that
    // many elements from the end.
    const std::size_t side = phySize > 0 ? static_cast<std::size_t>(phySize) : 0;
    Value::List out;
    out.reserve(std::max(rows.size(), side));
    std::int64_t n = 0;
    for (const Value& rowValue : rows) {
        const Value::List& row = rowValue.asList();
        Value::List scaled;
        // With ratio 2, row [1, 0] becomes [1, 1, 0, 0]; a ratio of 0 or 1 takes the first phySize
        // elements instead.
        if (ratio > 1) {
            scaled.reserve(row.size() * static_cast<std::size_t>(ratio));
            for (const Value& e : row)
                for (std::int64_t k = 0; k < ratio; ++k) scaled.push_back(e);
        } else {
            scaled.assign(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(firstOf(row.size(), phySize)));
        }
        // The pad comes before the log and the cut comes after it, so a row of 12 widened by 2
        // logs 24 elements and then keeps 16 when phySize is 16.
        if (scaled.size() < side) scaled.resize(side, Value(std::int64_t{0}));
        ++n;
        if (info) logger().info("Row {:>2} = {}", n, rowText(scaled));
        scaled.resize(firstOf(scaled.size(), phySize));
        out.emplace_back(std::move(scaled));
    }
    // Added rows continue the log numbering from out.size()+1; input rows beyond the side are all
    // kept.
    while (out.size() < side) {
        Value::List zero(side, Value(std::int64_t{0}));
        if (info) logger().info("Row {:>2} = {}", out.size() + 1, rowText(zero));
        out.emplace_back(std::move(zero));
    }
    return Value::list(std::move(out));
}

// Returns a reply only when the module is refused (unknown number, wrong shape or size, an element
// that is not a bit, or a failed port selection). A device answer to the pattern send goes into
// sent with nullopt returned, so the caller goes on to the next module. owned lets the cache take
// the matrix; packed supplies row words ready to send; made carries a pattern as bits and sizes,
// which skips the list checks and scaling.
std::optional<RetType> RISController::uploadModule(const Value& number, const Value& matrix, RetType& sent,
                                                  Value* owned, const std::vector<std::uint32_t>* packed,
                                                  CachedPattern* made) {
    const std::string key = pyfmt::str(number);
    auto refuse = [&](std::string msg) {
        logger().log(log::ERROR, msg);
        return RetType(RetCode::ERROR_CMD_PARAM, std::move(msg));
    };
    // An unknown module answers ERROR_INVALID_PARAMETER, while every later refusal answers
    // ERROR_CMD_PARAM.
    const Value* config = moduleConfig(key);
    if (!config) {
        std::string msg = "Invalid module number: " + key + ".";
        logger().log(log::ERROR, msg);
        return RetType(RetCode::ERROR_INVALID_PARAMETER, std::move(msg));
    }
    // With made, the matrix is not read, so its shape is not checked and rows is an empty list.
    if (!made && (!matrix.isList() || matrix.asList().empty() || !matrix.asList().front().isList()))
        return refuse("Module " + key + "'s Pattern must be a list of rows");
    static const Value::List none;
    const Value::List& rows = made ? none : matrix.asList();
    const Value& antenna = itemOf(*config, "antenna_size");
    // antenna_size is read as [rows, columns]; a malformed record throws the host-style error from
    // itemOf or indexOf.
    const Value &antennaX = indexOf(antenna, 1), &antennaY = indexOf(antenna, 0);
    const auto width = made ? made->cols : static_cast<std::int64_t>(rows.front().asList().size());
    const auto height = made ? made->rows : static_cast<std::int64_t>(rows.size());
    // For example, antenna [16, 8] expects 8 columns and 16 rows.
    if (!sameNumber(width, antennaX) || !sameNumber(height, antennaY))
        return refuse("Module " + key + "'s Pattern size: " + pyfmt::repr(width) + " x " + pyfmt::repr(height) +
                      " is NOT equal to antenna size: " + pyfmt::str(antennaX) + " x " + pyfmt::str(antennaY));
    // Skipped when row words are given. Rows longer than the width pass, but every element of a
    // row, beyond the width too, must be 0, 1 or a truth value.
    for (std::size_t r = 0; r < rows.size() && !packed; ++r) {
        if (!rows[r].isList() || static_cast<std::int64_t>(rows[r].asList().size()) < width)
            return refuse("Module " + key + "'s Pattern row " + pyfmt::repr(static_cast<std::int64_t>(r + 1)) +
                          " is shorter than antenna width: " + pyfmt::repr(width));
        for (const Value& e : rows[r].asList())
            if (!isBit(e))
                return refuse("Module " + key + "'s Pattern element " + pyfmt::repr(e) + " in row " +
                              pyfmt::repr(static_cast<std::int64_t>(r + 1)) + " is not 0 or 1");
    }

    // A made matrix fills the field: it goes as it is.
    const Value& driver = itemOf(*config, "driver_size");
    std::optional<Value> scaled;
    if (made) logger().info("Skip scaling");
    else scaled = scalePattern(matrix, driver, kFieldSize);
    // Without made, field is either the scaled rows or, when scaling was skipped, the rows as
    // given; with made it stays empty and the debug log below reads made's bits instead.
    const Value::List& field = scaled ? scaled->asList() : rows;
    if (logger().enabled(log::DEBUG)) {
        logger().debug("Module {}'s pattern:", key);
        for (std::int64_t i = 0; i < height; ++i)
            logger().debug("Ptn {:>2} = {}", i + 1,
                           made ? bitRowText(made->bits.data() + i * made->cols, made->cols)
                                : rowText(field[static_cast<std::size_t>(i)].asList()));
    }
    std::vector<std::uint32_t> words;
    // Given words are used only when no scaling happened; a scaled field is packed afresh below.
    if (packed && !scaled) words = *packed;
    words.reserve(field.size());
    for (const Value& row : words.empty() ? field : Value::List{}) {
        std::uint32_t w = 0;
        const Value::List& bits = row.asList();
        // The first kFieldSize elements go in first-to-highest, so the row's first element becomes
        // the word's top packed bit. Rows reaching here are at least that long, either padded by
        // scaling or already at the physical side.
        for (std::size_t i = 0; i < static_cast<std::size_t>(kFieldSize); ++i) w = (w << 1) | bitOf(bits[i]);
        words.push_back(w);
    }
    if (logger().enabled(log::DEBUG)) {
        std::string hex = "[";
        // Logged as quoted hex, e.g. ['0xff00', '0x1'].
        for (std::size_t i = 0; i < words.size(); ++i) hex += fmt::format("{}'{:#x}'", i ? ", " : "", words[i]);
        logger().debug("Hex Pattern: {}]", hex);
    }
    const Value moduleKey(key);
    static const VER channelFw("0.0.0.4"), wordsFw("1.0.0");
    if (fwVer() >= channelFw) {
        RetType selected = device::runOperation(*this, ops::selectChannel, moduleKey);
        // A failed selection is returned as a refusal, so the caller stops before any later
        // module.
        if (!selected.isOk()) return selected;
    }
    // From 1.0.0 the words go as comma-joined decimal text; earlier firmware takes a binary block
    // of little-endian words, read back as a list reply.
    if (fwVer() >= wordsFw) {
        sent = device::runOperation(*this, ops::sendPattern, Value(wordsText(words)));
    } else {
        sent = sendCMD(Value::bytes(patternBlock("SET_PATTERN_DIRECT", words, cmdEnding())), RspType::RSP_LIST);
    }
    // A failed send caches the antenna's default pattern; a success caches made's bits, else the
    // owned matrix moved in, else the matrix as given.
    if (!sent.isOk()) storePattern(key, CachedPattern{getDefaultPattern(antenna)});
    else if (made) storePattern(key, std::move(*made));
    else storePattern(key, CachedPattern{owned ? std::move(*owned) : matrix});
    return std::nullopt;
}

// A list that is not a tuple becomes module 1's pattern; a map pairs module numbers with patterns
// in its own order. Anything else, or an empty map, is refused before anything is sent.
RetType RISController::setRISPattern(const Value& modulePattern) {
    Value::Map single;
    const Value::Map* modules = nullptr;
    if (modulePattern.isList() && !modulePattern.isTuple()) {
        single.emplace_back(Value(std::int64_t{1}), modulePattern);
        modules = &single;
    } else if (modulePattern.isMap()) {
        modules = &modulePattern.asMap();
    }
    if (!modules || modules->empty()) {
        std::string msg = modules ? "No module pattern given" : "Module pattern must be a list or a dict";
        logger().log(log::ERROR, msg);
        return RetType(RetCode::ERROR_CMD_PARAM, std::move(msg));
    }
    return uploadPatterns(*modules, nullptr);
}

// owned, packed and made are read at the same index as modules, so when given they need an entry
// for each module. A made entry without flat bits goes as no made pattern. A refusal ends the loop
// at once and modules after it are not sent; the caller gets the first failed send, else the last
// reply with its data cleared.
RetType RISController::uploadPatterns(const Value::Map& modules, Value::Map* owned,
                                     const std::vector<std::vector<std::uint32_t>>* packed,
                                     std::vector<CachedPattern>* made) {
    // Every module is sent; the first failed send is what the caller hears.
    std::optional<RetType> firstFailure;
    RetType last;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const auto& [number, matrix] = modules[i];
        RetType sent;
        if (std::optional<RetType> stop = uploadModule(number, matrix, sent, owned ? &(*owned)[i].second : nullptr,
                                                       packed ? &(*packed)[i] : nullptr,
                                                       made && (*made)[i].flat ? &(*made)[i] : nullptr))
            return std::move(*stop);
        if (!sent.isOk() && !firstFailure) firstFailure = sent;
        last = std::move(sent);
    }
    if (firstFailure) return std::move(*firstFailure);
    last.data = Value();
    return last;
}

}  // namespace orvanta::ris
