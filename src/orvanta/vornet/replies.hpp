// The grammar of the cell's text replies: comma-separated fields, each an
// integer as int() reads it, or, for the IC mode, a name in its last field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/public/ic_mode.hpp"

namespace orvanta::vornet {

// One field as an integer; ValueError naming it when it is none.
std::int64_t replyInteger(std::string_view field);
// Every field of a comma-separated reply as an integer; ValueError naming
// the first field that is none (an empty one included).
std::vector<std::int64_t> replyIntegers(std::string_view answer);

// The IC mode named by the last field of a "QUERY_TDD" reply, in any letter
// case; `name` is set to that field upper-cased (for the refusal of a reply
// naming none, which returns nullopt).
std::optional<ICMode> icModeOfReply(std::string_view reply, std::string& name);

// The values of a register read-back for `ics` ICs: 26 per IC (13 per
// polarisation: four switches, four element steps, the common step, four
// phase steps). nullopt when the count is no multiple of 26 or too small
// for the ICs; ValueError for a field that is no integer.
std::optional<std::vector<std::int64_t>> moduleConfigValues(std::string_view reply, std::size_t ics);

// The IC modes of a per-slot "QUERY_TDD <mask>" reply, one field per slot
// in reply order, empty fields skipped. ValueError for a field that is no
// integer, a number that is no IC mode, or a reply without any field.
std::vector<ICMode> slotICModes(std::string_view reply);

inline constexpr std::size_t kRegisterBlock = 13;
inline constexpr std::size_t kIcRegisters = 2 * kRegisterBlock;

}  // namespace orvanta::vornet
