// The Vornet cell's operating status ("STAT:OPER?"): its groups and its
// decoding into the nested map scripts read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "orvanta/base/enum_info.hpp"
#include "orvanta/base/tree_record.hpp"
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

// The sixteen fields of a status reply, as read; its tree is the decoded map
// (power detection per polarisation, temperature in degrees Celsius, and V,
// I, P of the two supply rails), made when it is shown or read.
class OperatingStatus final : public TreeRecord {
public:
    std::array<std::int64_t, 16> fields{};
    Value tree() const override;
};

// The fields of a status reply; null when the answer is not sixteen fields.
// Throws ValueError for a field that is no integer (blanks around it are
// read over), before the count is looked at.
std::shared_ptr<OperatingStatus> readOperatingStatus(std::string_view answer);
// Its decoded map; nullopt when the answer is not sixteen fields.
std::optional<Value> decodeOperatingStatus(std::string_view answer);

}  // namespace orvanta::vornet
