/*
 * Turns the Ostra's text replies into typed results: status codes, beam angles, versions and RF
 * modes. readStatusCode goes through the host's int(); when the digits will not fit in 64 bits, it
 * falls back to its own literal parser so the number can still be shown whole. readThetaPhi splits
 * the reply at commas and reads each half with float(). readRFMode turns any failure to read an
 * integer into nullopt rather than an error. Each reader takes the reply as a whole and keeps no
 * state between calls.
 */
#include "orvanta/ostra/replies.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/public/ic_mode.hpp"

namespace orvanta::ostra {

namespace {

// The digits of an integer literal as int() reads it (blanks, a sign,
// single underscores between digits), printed as the host prints the
// number; nullopt for text that is no such literal.
std::optional<std::string> integerText(std::string_view text) {
    // Blanks at both ends are dropped before the sign is looked at, so " -7\n" reads as -7 and "-
    // 7" is refused.
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::string digits;
    bool prevDigit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            // Leading zeros collapse because a lone "0" is replaced by the next digit: "007" ends
            // as "7" and "000" as "0".
            if (!(digits == "0")) digits += c;
            else digits = std::string(1, c);
            prevDigit = true;
        } else if (c == '_' && prevDigit) {
            prevDigit = false;
        } else {
            return std::nullopt;
        }
    }
    if (!prevDigit) return std::nullopt;
    // Zero carries no sign, so "-0" and "-000" both give "0".
    return negative && digits != "0" ? "-" + digits : digits;
}

}  // namespace

StatusCode readStatusCode(const Value& reply) {
    try {
        // Within 64 bits, both the number and its printed text come from host::toInt; a TypeError
        // from a reply of the wrong kind is not caught and leaves as raised.
        const std::int64_t n = host::toInt(reply);
        return {n, pyfmt::repr(n)};
    } catch (const ValueError&) {
        // Past 64 bits: still int()'s number, one that no status has.
        if (reply.isText())
            if (auto big = integerText(reply.asText())) return {std::nullopt, std::move(*big)};
        // Any other ValueError, such as for "12a" or "1.5", is rethrown unchanged.
        throw;
    }
}

std::pair<double, double> readThetaPhi(const Value& reply) {
    if (!reply.isText()) throw TypeError("the beam angle reply must be text, not '" + reply.typeName() + "'");
    const std::string& text = reply.asText();
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // Two fields are all that is read: a third is refused without splitting the rest.
    while (fields.size() < 3) {
        // At most three fields are cut: "1,2,3,4" yields "1", "2" and "3" and stops. "1,2," yields
        // three fields, the last one empty.
        const std::size_t comma = text.find(',', start);
        fields.emplace_back(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // An empty reply is one empty field, so it is refused with "got 1".
    if (fields.size() < 2)
        throw ValueError("not enough values to unpack (expected 2, got " + pyfmt::repr(static_cast<std::int64_t>(fields.size())) + ")");
    if (fields.size() > 2) throw ValueError("too many values to unpack (expected 2)");
    // Each field passes through float() as a text Value, so " 12.5" is read and an empty field
    // raises ValueError.
    return {host::toFloat(Value(fields[0])), host::toFloat(Value(fields[1]))};
}

// The reply is printed with str() first, so VER always parses text, even when the reply is not
// text.
VER readVersion(const Value& reply) { return VER(pyfmt::str(reply)); }

std::optional<CellRFMode> readRFMode(const Value& reply) {
    std::int64_t n = 0;
    try {
        n = host::toInt(reply);
    } catch (const ValueError&) {
        return std::nullopt;
    } catch (const TypeError&) {
        return std::nullopt;
    }
    // Only integers equal to the STANDBY, TX or RX IC modes map to a mode. Any other integer, such
    // as SLEEP's, gives nullopt, just as unreadable text does.
    switch (n) {
        case static_cast<std::int64_t>(ICMode::STANDBY): return CellRFMode::STANDBY;
        case static_cast<std::int64_t>(ICMode::TX): return CellRFMode::TX;
        case static_cast<std::int64_t>(ICMode::RX): return CellRFMode::RX;
        default: return std::nullopt;
    }
}

}  // namespace orvanta::ostra
