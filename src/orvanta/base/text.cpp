#include "orvanta/base/text.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "orvanta/base/pyfmt.hpp"

namespace orvanta::text {

namespace {

bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if (!isCont(cc)) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

char32_t surrogateAt(std::string_view s, std::size_t i) {
    if (i + 3 > s.size() || static_cast<unsigned char>(s[i]) != 0xED) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
    if (b1 < 0xA0 || b1 > 0xBF || !isCont(b2)) return 0;
    return 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

std::size_t strayUnit(std::string_view s, std::size_t i, char32_t& unit) {
    if ((unit = surrogateAt(s, i)) != 0) return 3;
    unit = 0xDC00u + static_cast<unsigned char>(s[i]);
    return 1;
}

bool isValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t n = decodeUtf8(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Python reports the first bad sequence by the bytes that could still have
// begun a character: the start byte alone, or the start byte and the
// continuation bytes that were acceptable before the bad one.
std::optional<std::string> utf8Error(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t n = decodeUtf8(s, i, cp);
        if (n != 0) {
            i += n;
            continue;
        }
        auto c = static_cast<unsigned char>(s[i]);
        const char* reason = "invalid continuation byte";
        std::size_t bad = 1;
        if (c < 0xC2 || c > 0xF4) {
            reason = "invalid start byte";
        } else {
            std::size_t want = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // The acceptable range of the second byte narrows for these leads.
            unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
            unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
            std::size_t k = 1;
            for (; k < want && i + k < s.size(); ++k) {
                auto cc = static_cast<unsigned char>(s[i + k]);
                bool ok = k == 1 ? cc >= lo && cc <= hi : isCont(cc);
                if (!ok) break;
            }
            if (k < want && i + k >= s.size()) {
                reason = "unexpected end of data";
                bad = s.size() - i;
            } else {
                bad = k;
            }
        }
        if (bad == 1)
            return fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: {}", c, i, reason);
        return fmt::format("'utf-8' codec can't decode bytes in position {}-{}: {}", i, i + bad - 1, reason);
    }
    return std::nullopt;
}

std::string encodeErrorAt(std::string_view s, std::size_t at, std::size_t position) {
    char32_t first = 0;
    std::size_t run = 0;
    for (std::size_t i = at; i < s.size(); ++run) {
        char32_t unit;
        if (decodeUtf8(s, i, unit) != 0) break;
        i += strayUnit(s, i, unit);
        if (run == 0) first = unit;
    }
    if (run == 1)
        return fmt::format("'utf-8' codec can't encode character '\\u{:04x}' in position {}: surrogates not allowed",
                           static_cast<std::uint32_t>(first), position);
    return fmt::format("'utf-8' codec can't encode characters in position {}-{}: surrogates not allowed", position,
                       position + run - 1);
}

std::optional<std::string> encodeError(std::string_view s) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++chars) {
        char32_t cp;
        const std::size_t n = decodeUtf8(s, i, cp);
        if (n == 0) return encodeErrorAt(s, i, chars);
        i += n;
    }
    return std::nullopt;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string latin1ToUtf8(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (unsigned char c : raw) appendUtf8(out, c);
    return out;
}

bool isSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

namespace {

std::size_t leadingBlanks(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        char32_t cp;
        std::size_t n = decodeUtf8(s, b, cp);
        if (n == 0 || !isSpace(cp)) break;
        b += n;
    }
    return b;
}

// Where the text ends once trailing blanks (not before `from`) are removed.
std::size_t endWithoutBlanks(std::string_view s, std::size_t from) {
    std::size_t e = s.size();
    while (e > from) {
        std::size_t start = e - 1;
        while (start > from && isCont(static_cast<unsigned char>(s[start]))) --start;
        char32_t cp;
        std::size_t n = decodeUtf8(s, start, cp);
        if (n != e - start || !isSpace(cp)) break;
        e = start;
    }
    return e;
}

}  // namespace

std::string_view trim(std::string_view s) {
    std::size_t b = leadingBlanks(s);
    return s.substr(b, endWithoutBlanks(s, b) - b);
}

std::string_view trimRight(std::string_view s) { return s.substr(0, endWithoutBlanks(s, 0)); }

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

bool hasControl(std::string_view s) {
#if defined(__SSE2__)
    // Every command line is checked before it goes out: sixteen bytes at a
    // time where the processor has the registers for it. A byte below 0x20
    // is its own unsigned minimum with 0x1F; a DEL equals 0x7F.
    if (s.size() >= 16) {
        const __m128i low = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
        auto any = [&](const char* p) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v), _mm_cmpeq_epi8(v, del));
            return _mm_movemask_epi8(hit) != 0;
        };
        std::size_t at = 0;
        for (; at + 16 <= s.size(); at += 16)
            if (any(s.data() + at)) return true;
        // The bytes left over are looked at as the last sixteen, which
        // overlap ones already seen.
        return at < s.size() && any(s.data() + s.size() - 16);
    }
#endif
    // Otherwise eight bytes are looked at together: a byte below 0x20
    // borrows into its top bit when 0x20 is taken from it, and a DEL is a
    // zero byte after XOR with 0x7F (each test is exact about whether such a
    // byte is there at all).
    constexpr std::uint64_t ones = 0x0101010101010101ULL, tops = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        const std::uint64_t del = w ^ (0x7F * ones);
        if ((((w - 0x20 * ones) & ~w) | ((del - ones) & ~del)) & tops) return true;
    }
    for (; i < s.size(); ++i)
        if (isControl(s[i])) return true;
    return false;
}

std::string errnoText(int errnum) { return fmt::format("[Errno {}] {}", errnum, std::strerror(errnum)); }

std::string errnoText(int errnum, std::string_view filename) {
    return errnoText(errnum) + ": " + pyfmt::reprText(filename);
}

}  // namespace orvanta::text
