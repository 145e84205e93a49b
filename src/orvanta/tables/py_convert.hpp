// float() and int() of table cells as the host converts them, for stores
// whose tables hold numbers as numbers or as numeric text.
#pragma once

#include <cstdint>

#include "orvanta/base/value.hpp"

namespace orvanta::tables {

// float(): numbers and numeric text; ValueError / TypeError otherwise.
double toFloat(const Value& v);
// int(): truncates toward zero; text must spell a whole number.
std::int64_t toInt(const Value& v);

}  // namespace orvanta::tables
