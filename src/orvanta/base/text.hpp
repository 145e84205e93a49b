// Text helpers shared by the whole core: UTF-8 as Python decodes it, the
// blank set of Python's str.strip(), splitting, control characters and the
// wording of operating-system errors. Texts are UTF-8 std::strings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::text {

// ---- UTF-8 ---------------------------------------------------------------

// Decodes the code point at s[i]; its length, or 0 when the bytes there are
// not well-formed UTF-8 (overlong forms and surrogates included).
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp);
bool isValidUtf8(std::string_view s);
// A surrogate code point in the three bytes UTF-8 would spell it with (ED
// A0..BF 80..BF), the core's form of a lone surrogate of the host's text: its
// code point, or 0 when the bytes at s[i] are no such sequence.
char32_t surrogateAt(std::string_view s, std::size_t i);
// For bytes at s[i] that decodeUtf8 refuses: the code unit the host's text
// holds for them, and how many bytes that takes. A surrogate spelled as its
// own sequence is that surrogate (3 bytes); any other byte is a stray one,
// which the host reads as U+DC80..U+DCFF (its surrogateescape form).
std::size_t strayUnit(std::string_view s, std::size_t i, char32_t& unit);
// Python's message for bytes that do not decode ("'utf-8' codec can't decode
// byte 0xff in position 0: invalid start byte"); nullopt when they do.
std::optional<std::string> utf8Error(std::string_view s);
// Python's message for text with no UTF-8 form, a lone surrogate in it
// ("'utf-8' codec can't encode character '\udc80' in position 3:
// surrogates not allowed"); nullopt when it has one.
std::optional<std::string> encodeError(std::string_view s);
// The same message for the unit at s[at] that decodeUtf8 refuses (and the
// run of such units it begins), standing at character `position` of the
// whole text encoded.
std::string encodeErrorAt(std::string_view s, std::size_t at, std::size_t position);
void appendUtf8(std::string& out, char32_t cp);
// Each byte as the code point of the same number (bytes.decode("latin-1")).
std::string latin1ToUtf8(std::string_view raw);

// ---- blanks and stripping --------------------------------------------------

// str.isspace() of one code point: the ASCII blanks, the separators
// 0x1C-0x1F, U+0085, U+00A0 and the Unicode spaces.
bool isSpace(char32_t c);
// The ASCII part of that set: what str.strip() removes from ASCII text.
// (bytes.strip() keeps 0x1C-0x1F; the texts handled here are str in Python.)
inline bool isBlank(char c) {
    auto u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= '\t' && u <= '\r') || (u >= 0x1C && u <= 0x1F);
}
// str.strip() on UTF-8 text; bytes that do not decode are never blank.
std::string_view trim(std::string_view s);
// str.rstrip() with the same set.
std::string_view trimRight(std::string_view s);

// ---- hex digits -------------------------------------------------------------

namespace detail {
inline constexpr std::array<std::int8_t, 256> kHexDigit = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::int8_t>(c);
    for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<std::int8_t>(10 + c);
    return t;
}();
}  // namespace detail

// A hex digit's value (either case), -1 for any other character.
inline int hexDigit(char c) { return detail::kHexDigit[static_cast<unsigned char>(c)]; }

// ---- fields ---------------------------------------------------------------

// Every field between separators, empty ones included (str.split(sep)).
std::vector<std::string_view> split(std::string_view s, char sep);

// ---- control characters ------------------------------------------------------

// C0 controls (CR, LF, TAB included) and DEL.
inline bool isControl(char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}
bool hasControl(std::string_view s);

// ---- operating-system errors -----------------------------------------------

// "[Errno 111] Connection refused", as str() of Python's OSError.
std::string errnoText(int errnum);
// With the file name Python adds: "[Errno 2] No such file or directory: 'x'".
std::string errnoText(int errnum, std::string_view filename);

}  // namespace orvanta::text
