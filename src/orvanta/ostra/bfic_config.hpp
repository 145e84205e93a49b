// The per-IC beamformer configuration of the Ostra: one "SET_BFIC_CONFIG"
// argument per IC, built from the IC's channel enables, common gain, element
// gains and phases.
//
// The configuration reaches the core as plain values: a map with the
// directions "tx" and "rx", each a map from polarisation key ("pol_1",
// "pol_2") to a map from IC id to the IC's fields ("enable" a list of truth
// values, "com_gain_db" a number, "ele_gain_db" and "phase_deg" lists of
// numbers). The walk over it (order, refusals, sending) is the device's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvanta/base/value.hpp"

namespace orvanta::ostra {

// The IC id as it goes on the wire: an integer of at least 0 (a bool is no
// id) or text of ASCII digits; nullopt for anything else, which could put
// separators or line breaks into the command.
std::optional<std::string> bficIcIdText(const Value& id);

// The argument of one IC's line: target, IC id, then per channel its enable
// (0 for on, 1 for off), the common gain code, per channel its element gain
// code, then per channel its phase steps. TypeError for a field that is not
// a list or a gain or phase that is not a number; ValueError for a value
// with no step (NaN, infinite). Fields are converted in that order.
std::string bficLine(std::int64_t target, const std::string& icId, const Value& enable, const Value& comGainDb,
                     const Value& eleGainDb, const Value& phaseDeg);

}  // namespace orvanta::ostra
