// Readers of the Lumo's text replies, apart from the class so that the fuzz
// targets reach them alone. Each reads the whole reply or throws
// (ValueError for a field that is no integer, IndexError for too few fields
// or an IC order outside the layout) and never reads beyond the reply.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "orvanta/base/value.hpp"

namespace orvanta::lumo {

// The "QUERY_TC_PARAMS" reply: four values per IC, chain by chain, position
// p of a chain filling the entry of IC `icOrder[p]`; further values are
// ignored. Returns `config` with the values in place; `config` must hold
// every entry the walk reaches.
Value readTCParams(std::string_view reply, const std::vector<std::int64_t>& chainIcMap,
                   const std::vector<std::int64_t>& icOrder, Value config);

// One chain's "MODULE_READBACK:M" reply, stripped: n groups of five
// integers (temperature, then four detector readings). Per position p, the
// group `icOrder[p]`; nullopt when the reply does not hold exactly 5n fields.
using ReadbackGroup = std::array<std::int64_t, 5>;
std::optional<std::vector<ReadbackGroup>> readReadback(std::string_view reply, std::int64_t n,
                                                       const std::vector<std::int64_t>& icOrder);

}  // namespace orvanta::lumo
