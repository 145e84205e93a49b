/*
 * Decodes backslash escapes in received bytes into UTF-8 text in one pass from left to right. A
 * byte outside an escape is passed to text::appendUtf8 as a code point of its own value. Each
 * escape is chosen by the character after the backslash. Hex and octal forms build a code point
 * that is appended the same way. A malformed escape throws ValueError.
 */
#include "orvanta/comm/unicode_escape.hpp"

#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta::comm {

std::string decodeUnicodeEscape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    auto fail = [&](std::string_view what) {
        // fail captures i by reference, and i moves only once an escape is complete, so the
        // position reported is that of the backslash that starts the bad escape.
        throw ValueError(fmt::format("'unicodeescape' codec can't decode bytes in position {}: {}", i, what));
    };
    while (i < raw.size()) {
        auto c = static_cast<unsigned char>(raw[i]);
        if (c != '\\') {
            text::appendUtf8(out, c);
            ++i;
            continue;
        }
        // A backslash as the last byte has no escape character to read.
        if (i + 1 >= raw.size()) fail("\\ at end of string");
        char e = raw[i + 1];
        std::size_t next = i + 2;
        switch (e) {
            // Backslash-newline is a line continuation: nothing is appended, and next already
            // skips both bytes.
            case '\n': break;
            case '\\': out += '\\'; break;
            case '\'': out += '\''; break;
            case '"': out += '"'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case 'x':
            case 'u':
            case 'U': {
                std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                char32_t cp = 0;
                for (std::size_t k = 0; k < digits; ++k) {
                    // Running out of input counts as a non-digit, so a trailing "\x4" fails as
                    // truncated.
                    int d = next + k < raw.size() ? text::hexDigit(raw[next + k]) : -1;
                    if (d < 0)
                        fail(e == 'x' ? "truncated \\xXX escape" : e == 'u' ? "truncated \\uXXXX escape"
                                                                            : "truncated \\UXXXXXXXX escape");
                    cp = (cp << 4) | static_cast<char32_t>(d);
                }
                // Only \U can pass this limit, since eight digits reach 0xFFFFFFFF.
                if (cp > 0x10FFFF) fail("illegal Unicode character");
                // Lone surrogates have no UTF-8 form.
                if (cp >= 0xD800 && cp <= 0xDFFF) fail("surrogate code point");
                text::appendUtf8(out, cp);
                next += digits;
                break;
            }
            case 'N': fail("named escapes are not supported"); break;
            default:
                // Octal takes one to three digits, the first being e itself: "\101" gives 1*64 +
                // 0*8 + 1 = 65. Three digits reach 0777 = 511, which is still appended as a code
                // point.
                if (e >= '0' && e <= '7') {
                    char32_t cp = static_cast<char32_t>(e - '0');
                    for (int k = 0; k < 2 && next < raw.size() && raw[next] >= '0' && raw[next] <= '7'; ++k, ++next)
                        cp = cp * 8 + static_cast<char32_t>(raw[next] - '0');
                    text::appendUtf8(out, cp);
                } else {
                    // Unknown escapes stay as they were.
                    text::appendUtf8(out, '\\');
                    text::appendUtf8(out, static_cast<unsigned char>(e));
                }
        }
        // next started at i + 2 and has moved past any digits consumed, so i lands on the first
        // byte after the escape.
        i = next;
    }
    return out;
}

}  // namespace orvanta::comm
