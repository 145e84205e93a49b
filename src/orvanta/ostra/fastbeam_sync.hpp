// The lines of a fast-beam table sync, built from the keeper before the
// device's store is touched: all phase lines (two beams each), then the gain
// lines of each mode of the keeper's mode list, each batch marked START on
// its first line and END on the line that ends with its last beam.
//
// A record that cannot make its line (an angle pair or a gain that is not a
// finite number, a mode naming no angle pair, a record of another kind)
// refuses the whole plan, so that a sync never erases the store for a table
// it cannot write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvanta/base/ret_type.hpp"
#include "orvanta/fastbeam/keeper.hpp"

namespace orvanta::ostra {

struct SyncPlan {
    std::vector<std::string> phaseLines;  // "BEAM_PATTERN_STORE_FBS_BEAM" arguments
    std::vector<std::string> gainLines;   // "BEAM_PATTERN_STORE_TDBS_BEAM" arguments, TX before RX
};

// (theta, phi) of a beam stored by azimuth and elevation.
using AzElToThetaPhi = std::function<std::pair<double, double>(double azimuth, double elevation)>;

// Each plan, or ERROR_BF_BEAM naming the first beam that cannot make its line.
using Lines = std::vector<std::string>;
std::variant<Lines, RetType> planPhaseLines(fastbeam::BeamTableKeeper& keeper, std::int64_t slot,
                                            const AzElToThetaPhi& toThetaPhi);
std::variant<Lines, RetType> planGainLines(fastbeam::BeamTableKeeper& keeper, const Value::List& modes,
                                           std::int64_t slot);
std::variant<SyncPlan, RetType> planFastBeamSync(fastbeam::BeamTableKeeper& keeper, const Value::List& modes,
                                                 std::int64_t slot, const AzElToThetaPhi& toThetaPhi);

}  // namespace orvanta::ostra
