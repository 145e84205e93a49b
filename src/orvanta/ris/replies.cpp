#include "orvanta/ris/replies.hpp"

#include <string>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/json.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta::ris {

// Every single quote becomes a double quote, so replies written with single-quoted keys parse as
// JSON.
Value readModuleInfo(std::string_view reply) {
    std::string text(reply);
    for (char& c : text)
        if (c == '\'') c = '"';
    return json::loads(text);
}

namespace {
// The message follows int(..., 16)'s wording, with the character shown after a 0x prefix.
[[noreturn]] void notHex(char c) {
    throw ValueError("invalid literal for int() with base 16: " + pyfmt::reprText(std::string("0x") + c));
}
}  // namespace

// Four bits per hex digit, highest first: 'a' gives 1, 0, 1, 0. Empty text gives no bits; any
// other character, white space included, throws.
std::vector<std::uint8_t> hexBits(std::string_view hex) {
    std::vector<std::uint8_t> bits;
    bits.reserve(hex.size() * 4);
    for (char c : hex) {
        const int v = text::hexDigit(c);
        if (v < 0) notHex(c);
        for (int b = 3; b >= 0; --b) bits.push_back(static_cast<std::uint8_t>((v >> b) & 1));
    }
    return bits;
}

std::vector<std::uint8_t> fieldBitsOfHex(std::string_view hex, std::int64_t antennaY, std::int64_t antennaX,
                                         std::int64_t ratio, std::int64_t rowBits) {
    // The same expansion as hexBits, written into a buffer sized up front, then sampled by
    // fieldBits.
    std::vector<std::uint8_t> bits(hex.size() * 4);
    std::uint8_t* b = bits.data();
    for (char c : hex) {
        const int v = text::hexDigit(c);
        if (v < 0) notHex(c);
        b[0] = (v >> 3) & 1, b[1] = (v >> 2) & 1, b[2] = (v >> 1) & 1, b[3] = v & 1;
        b += 4;
    }
    return fieldBits(bits, antennaY, antennaX, ratio, rowBits);
}

// An antennaY by antennaX matrix of integer 0 or 1 values taken from the sampled field.
std::vector<Value> fieldToMatrix(const std::vector<std::uint8_t>& bits, std::int64_t antennaY, std::int64_t antennaX,
                                 std::int64_t ratio, std::int64_t rowBits) {
    const std::vector<std::uint8_t> flat = fieldBits(bits, antennaY, antennaX, ratio, rowBits);
    std::vector<Value> rows;
    rows.reserve(static_cast<std::size_t>(antennaY));
    for (std::int64_t i = 0; i < antennaY; ++i) {
        Value::List row;
        row.reserve(static_cast<std::size_t>(antennaX));
        for (std::int64_t j = 0; j < antennaX; ++j)
            row.emplace_back(std::int64_t{flat[static_cast<std::size_t>(i * antennaX + j)]});
        rows.emplace_back(std::move(row));
    }
    return rows;
}

// Element (i, j) is bit i*rowBits + j*ratio; with rowBits 32 and ratio 2, element (1, 3) reads bit
// 38. Bits past the end read as 0, so short hex text yields zeros rather than an error.
std::vector<std::uint8_t> fieldBits(const std::vector<std::uint8_t>& bits, std::int64_t antennaY,
                                    std::int64_t antennaX, std::int64_t ratio, std::int64_t rowBits) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(antennaY * antennaX));
    const auto count = static_cast<std::int64_t>(bits.size());
    std::uint8_t* o = out.data();
    for (std::int64_t i = 0; i < antennaY; ++i)
        for (std::int64_t j = 0, index = i * rowBits; j < antennaX; ++j, index += ratio)
            *o++ = index < count ? bits[static_cast<std::size_t>(index)] : 0;
    return out;
}

// The header, " #", the digit count of the byte length, the length, then each word as four bytes
// lowest first, then the ending. Sixteen words give length 64, so the block starts with the header
// followed by " #264".
std::string patternBlock(std::string_view header, const std::vector<std::uint32_t>& words, std::string_view ending) {
    const auto length = static_cast<std::int64_t>(static_cast<double>(words.size()) * 4.0);
    const std::string digits = pyfmt::repr(length);
    std::string block;
    block.reserve(header.size() + 3 + digits.size() + words.size() * 4 + ending.size());
    block.append(header).append(" #").append(pyfmt::repr(static_cast<std::int64_t>(digits.size()))).append(digits);
    for (std::uint32_t w : words)
        for (int b = 0; b < 4; ++b) block.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
    block.append(ending);
    return block;
}

namespace {
// The white space bytes.fromhex() skips.
bool asciiBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

// Reads hex digit pairs into exactly kMemoryPatternBytes bytes, counted from out's size on entry
// so that a prefix may already be there. Blanks are skipped only between pairs; a blank inside a
// pair fails. On failure why is set, and out may keep the bytes appended so far.
bool appendMemoryPattern(std::string_view text, std::string& out, std::string& why) {
    const std::size_t start = out.size();
    const char* t = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const int high = text::hexDigit(t[i]);
        if (high < 0) {
            if (asciiBlank(t[i])) {
                ++i;
                continue;
            }
            why = "no hex digit pair at position " + pyfmt::repr(static_cast<std::int64_t>(i));
            return false;
        }
        const int low = i + 1 < n ? text::hexDigit(t[i + 1]) : -1;
        if (low < 0) {
            why = "no hex digit pair at position " + pyfmt::repr(static_cast<std::int64_t>(i));
            return false;
        }
        // Checked before the push, so the first extra pair fails at once.
        if (out.size() - start == kMemoryPatternBytes) {
            why = "more than " + pyfmt::repr(static_cast<std::int64_t>(kMemoryPatternBytes)) + " bytes";
            return false;
        }
        out.push_back(static_cast<char>(high << 4 | low));
        i += 2;
    }
    if (out.size() - start != kMemoryPatternBytes) {
        why = pyfmt::repr(static_cast<std::int64_t>(out.size() - start)) + " bytes, not " +
              pyfmt::repr(static_cast<std::int64_t>(kMemoryPatternBytes));
        return false;
    }
    return true;
}

std::optional<std::string> memoryPatternBytes(std::string_view text, std::string& why) {
    std::string out;
    out.reserve(kMemoryPatternBytes);
    if (!appendMemoryPattern(text, out, why)) return std::nullopt;
    return out;
}

std::optional<std::string> memoryBlockOfText(std::string_view text, std::string_view ending, std::string& why) {
    std::string block;
    block.reserve(5 + kMemoryPatternBytes + ending.size());
    // A fixed prefix, five characters as the reserve counts it, unlike patternBlock's computed
    // length.
    block.append("#3128");
    if (!appendMemoryPattern(text, block, why)) return std::nullopt;
    block.append(ending);
    return block;
}

// Wraps data with the fixed prefix and the ending as given; its size is not checked here.
std::string memoryBlock(std::string_view data, std::string_view ending) {
    std::string block;
    block.reserve(5 + data.size() + ending.size());
    block.append("#3128").append(data).append(ending);
    return block;
}

// Any readable integer other than zero is on, e.g. "2" or "-1"; an unreadable reply gives nullopt.
std::optional<bool> readSwitchState(std::string_view reply) {
    // int() of the reply; only zero or not matters, so no length limits it.
    std::optional<pyfmt::IntLiteral> lit = pyfmt::readIntLiteral(reply);
    if (!lit) return std::nullopt;
    return lit->digits != "0";
}

// Returns the integer as a sign, if any, and the digits read; an unreadable reply gives nullopt.
std::optional<std::string> integerText(std::string_view reply) {
    std::optional<pyfmt::IntLiteral> lit = pyfmt::readIntLiteral(reply);
    if (!lit) return std::nullopt;
    return (lit->negative ? "-" : "") + lit->digits;
}

}  // namespace orvanta::ris
