// The converter's text replies read into numbers. Replies are outside data:
// each reader takes any text and either returns its numbers or throws the
// error the host's own conversion would (ValueError, IndexError), never more.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "orvanta/base/value.hpp"

namespace orvanta::converter {

// "lo,hi[,...]" in Hz: the two bounds in kHz, as reals.
std::pair<Value, Value> readFreqBounds(std::string_view reply);

// A status reply: one number, or a list of numbers for several fields, each
// with the firmware transform applied (bit 0x10 set reads as 16 minus it).
Value readStatusReply(std::string_view reply);
// The firmware transform of one number or a list of numbers.
Value transformStatus(const Value& value);

// The firmware status of an LO setting: the integer after the last ",".
std::int64_t readSetStatus(std::string_view reply);

// A reference configuration number (0 to 4) as [source, index].
Value readRefConfig(std::string_view reply);

}  // namespace orvanta::converter
