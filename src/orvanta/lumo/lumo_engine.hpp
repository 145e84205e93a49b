// The arithmetic of the gain and phase engine that does not depend on a
// device: the choice of an IC's common-gain step from its candidates'
// calibration entries; and what the gain setters start from. The device
// operations that use them are in lumo_engine.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvanta/base/value.hpp"
#include "orvanta/lumo/enums.hpp"
#include "orvanta/public/enums.hpp"

namespace orvanta::lumo {

// What the gain setters start from: the device's RF mode (an RFMode or
// CellRFMode member), its IC mode, the polarisation selection (none on
// single-polarisation devices) and the _ui_config subtrees to write, by
// key ("NONE", or "HORIZON" then "VERTICAL").
struct ChannelParam {
    Value rfMode;
    ICMode icMode = ICMode::STANDBY;
    std::optional<POLARIZATION> polar;
    std::vector<std::pair<std::string, Value*>> subtrees;
};

// A requested configuration of a beam group held flat, for the engine's
// beam-store path: one value per channel, chain by chain, IC by IC, channel
// by channel, as the DISABLE, GAIN and PHASE fields of _ui_config hold them.
struct FlatConfig {
    std::vector<std::int64_t> disable;
    std::vector<double> gain;
    std::vector<double> phase;
    bool operator==(const FlatConfig&) const = default;
};

// The register steps of one channel, as a chain's beam-store lines carry them.
struct ChannelSteps {
    std::int64_t disable = 0;
    std::int64_t gain = 0;
    std::int64_t phase = 0;
};

// The steps of the last beam group the flat engine converted whole with
// every calibration entry found, kept for one sync: most groups of a table
// are unset beams that ask the same, and a group that asks what the kept one
// asked, of the same mode with the same kit offsets, gets its steps again.
struct FlatGroupMemo {
    bool valid = false;
    ICMode mode = ICMode::STANDBY;
    std::vector<double> kit;
    std::vector<FlatConfig> asked;
    std::vector<std::vector<ChannelSteps>> steps;  // per chain
    std::vector<std::vector<std::int64_t>> coms;   // per chain
};

}  // namespace orvanta::lumo

namespace orvanta::lumo::engine {

// What one candidate COM step of an IC costs: the sum over its channel
// entries of gain difference + 0.1 x phase difference; an entry that is
// none adds nothing. Throws TypeError for an entry that is not a list of
// at least four numbers.
double candidateTotal(const Value& entries);

// The chosen COM step of one IC: its number and its channel entries.
struct ComChoice {
    std::int64_t step = 0;
    const Value* entries = nullptr;
};

// From an IC's COM data (a map from "COM_<n>" to a list of channel entries,
// in calibration-table order): the candidate with the smallest total below
// 100, the earliest of equal totals; candidates without entries are
// skipped. nullopt when none qualifies. Throws ValueError for a chosen key
// that does not name a step number.
std::optional<ComChoice> chooseComStep(const Value& comData);

}  // namespace orvanta::lumo::engine
