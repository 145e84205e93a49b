// Reading and editing the beams of a beam table, judged by the checks that
// the device hands to its store. Every edit is made on a working copy of the
// beam and lands in the table only once it has passed; a batch is applied to
// a copy of the table by its caller, so a refused batch changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/public/enums.hpp"
#include "orvanta/tables/beam_table.hpp"

namespace orvanta::tables {

struct BeamChecks {
    // (mode, gain in dB, theta, phi), no polarisation; OK carries the three
    // values as the device accepts them.
    std::function<RetType(RFMode, const Value&, const Value&, const Value&)> beam;
    // (mode, board index from 0, the board's channel gains, its common gain).
    std::function<RetType(RFMode, std::int64_t, const Value&, const Value&)> icGain;
};

struct BeamEditContext {
    const BeamLayout& layout;
    const BeamRanges& ranges;
    std::int64_t numBeam;
    const BeamChecks& checks;
    const log::Logger& logger;
    // The refusal of an edited entry the table's file cannot hold, asked
    // with the entry in its table; a refused entry is taken out again. None
    // when the table has no file.
    std::function<std::optional<RetType>(const Value& table, const Value& entry)> unsaveable = {};
};

// An integer mode as its RF mode; ValueError when none has that number.
RFMode rfModeOf(std::int64_t mode);
// A member, or an integer as above; ValueError for anything else.
RFMode rfModeOf(const Value& mode);

// The beam `beamId` of a present table, as a copy; a beam never set reads as
// the default per-channel beam. A table without the mode's map answers "not
// ready". Throws when a default is needed and the ranges cannot give it.
RetType readBeam(const Value& table, RFMode mode, std::int64_t beamId, const BeamEditContext& ctx);
// What readBeam reads without copying it: `stored` points at the beam, or is
// null for a beam never set (it reads as the default per-channel beam);
// the refusal when there is no beam to read.
std::optional<RetType> findBeam(const Value& table, RFMode mode, std::int64_t beamId, const BeamEditContext& ctx,
                                const Value*& stored);

// One beam edit of a present table; `mode` and `beamType` are members or
// their numbers. Any fault gives "SetBeamPattern exception", and an entry
// the file cannot hold its `unsaveable` refusal; both leave `table` as it was.
RetType editBeam(Value& table, const Value& mode, std::int64_t beamId, const Value& beamType,
                 const std::optional<Value>& config, const std::optional<Value>& description,
                 const BeamEditContext& ctx);

// The IC gain check of every board of a per-channel entry; throws for an
// entry without the boards, channels or gains of the layout.
RetType checkChannelConfig(const Value& entry, RFMode mode, const BeamEditContext& ctx);

// The batch's entries under "TX" and "RX", each through its check, in batch
// order; the first refusal is the result. Throws for a batch without the
// keys a check needs.
RetType checkBatch(const Value& batch, const BeamEditContext& ctx);

// Each entry of the batch edited into `table` in batch order, without saving;
// the first refusal is the result and the caller drops `table`. Throws for
// an entry without the keys an edit needs.
RetType mergeBatch(Value& table, const Value& batch, const BeamEditContext& ctx);

// The batch's "TX" and "RX" maps, both required, as the table's.
void replaceModes(Value& table, const Value& batch);

}  // namespace orvanta::tables
