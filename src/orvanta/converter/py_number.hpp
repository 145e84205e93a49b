// Arithmetic on the host's numbers (a Value holding an integer or a real), as
// the host does it: integers stay exact, a real on either side makes a real,
// and an integer compares with a real by their exact values. Frequencies of
// the converter operations go through these, so that a plan that holds in the
// user's numbers holds here.
#pragma once

#include <cstdint>
#include <string>

#include "orvanta/base/value.hpp"

namespace orvanta::converter::num {

// Throws TypeError naming `what` unless v is an integer or a real.
void require(const Value& v, const char* what);

Value add(const Value& a, const Value& b);
Value sub(const Value& a, const Value& b);
// a / d as the host's true division: always a real.
Value divide(const Value& a, std::int64_t d);
// a * k, integers staying integers.
Value multiply(const Value& a, std::int64_t k);
// float(a).
double toDouble(const Value& a);

bool equal(const Value& a, const Value& b);
bool lessEqual(const Value& a, const Value& b);
inline bool equal(const Value& a, std::int64_t b) { return equal(a, Value(b)); }

// int(a) as decimal digits: reals cut toward zero. Throws ValueError for NaN
// and OverflowError-like ValueError for an infinity, as int() does.
std::string truncatedText(const Value& a);
// "%d" of a number.
std::string percentD(const Value& a);

// int(text) of one reply field; ValueError with the host's wording otherwise.
std::int64_t parseField(std::string_view field);

}  // namespace orvanta::converter::num
