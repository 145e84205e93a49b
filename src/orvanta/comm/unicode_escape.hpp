// Python's "unicode-escape" codec, for the escaped text some replies carry.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::comm {

// Python's "unicode-escape" decoding of received bytes into UTF-8 text.
// Throws ValueError on a malformed escape (a trailing backslash, \x without
// two hexadecimal digits, ...).
std::string decodeUnicodeEscape(std::string_view raw);

}  // namespace orvanta::comm
