// JSON text of values, written as the host's json.dumps writes it with its
// standard defaults (", " and ": " separators, non-ASCII escaped), and read
// back into values with member order kept.
//
// Text is UTF-8 in which a lone surrogate of the host's text is the three
// bytes UTF-8 would spell it with (ED A0..BF 80..BF), and any other byte that
// is no UTF-8 stands for itself, as the host reads it (U+DC80..U+DCFF). Both
// are written as the host writes those code points: \udXXX escapes, or,
// without ensure_ascii, a UnicodeEncodeError, since the text written then is
// UTF-8. A lone surrogate escape is read into that same form, and so is one
// written as it is where the text came from the host's str.
#pragma once

#include <string>
#include <string_view>

#include "orvanta/base/value.hpp"

namespace orvanta::json {

// Throws TypeError for a value with no JSON form (bytes, objects, keys that
// are not text, numbers, booleans or none), ValueError for an object met
// again inside its own JSON form.
std::string dumps(const Value& v);
// json.dumps(v, indent=indent, ensure_ascii=ensureAscii): with an indent, one
// item per line, "," ending the line and ": " after keys.
std::string dumps(const Value& v, int indent, bool ensureAscii);

// How an integer past 64 bits is read: exactly, as the host's json.loads
// reads it (a BigInteger), or as the nearest real, which the readers of
// tables and files do their arithmetic on.
enum class BigIntegers { AsReal, Exact };

// How a lone surrogate written as it is (in the core's form) is read: as
// bytes that are no UTF-8, refused (a file, a reply), or as that surrogate,
// in text a host's str held (json.dumps without ensure_ascii writes them so).
enum class RawSurrogates { Refused, Read };

// Throws ValueError for text that is not JSON, in the words of the host's
// json.loads. NaN, Infinity and -Infinity are read as that loads reads them.
Value loads(std::string_view text, BigIntegers bigIntegers = BigIntegers::AsReal,
            RawSurrogates raw = RawSurrogates::Refused);

// The host's json.loads names a comma before a closing bracket ("Illegal
// trailing comma before end of array") from CPython 3.13 on; before, it
// expects a value or a key there. The host says which it is (nameTrailingCommas,
// orvanta/host.hpp).

}  // namespace orvanta::json
