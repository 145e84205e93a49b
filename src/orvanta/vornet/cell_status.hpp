// The Vornet cell's operating status ("STAT:OPER?"): its groups and its
// decoding into the nested map scripts read.
#pragma once

#include <optional>
#include <cstdint>
#include <string_view>
#include <vector>

#include "orvanta/base/enum_info.hpp"
#include "orvanta/base/value.hpp"

namespace orvanta {

// Groups of the cell beamformer's operating status; the text form is the
// key of the group in the decoded status.
#define ORVANTA_XVN_STAT_MEMBERS(X)                                                                  \
    X(PRODUCT_ID, 0, "product_id") X(PRODUCT_VER, 1, "product_ver") X(PDET, 2, "pdet")            \
        X(TEMPERATURE, 3, "temperature") X(POWER, 4, "power")
ORVANTA_ENUM_TEXT(XVN_STAT, ORVANTA_XVN_STAT_MEMBERS)
// The same groups as the cell's own enumeration (_STAT of its module).
ORVANTA_ENUM_TEXT(VORNET_STAT, ORVANTA_XVN_STAT_MEMBERS)

}  // namespace orvanta

namespace orvanta::vornet {

// Power detection per polarisation, temperature in degrees Celsius, and V, I,
// P of the two supply rails; nullopt when the answer is not sixteen fields.
// Throws ValueError for a field that is no integer (blanks around it are
// read over), before the count is looked at.
std::optional<Value> decodeOperatingStatus(std::string_view answer);

}  // namespace orvanta::vornet
