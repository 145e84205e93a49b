// The values the gain and phase engine works on and hands back: what the
// gain setters start from, a group asked flat, the plan of a conversion (each
// chain's lines with the records made meanwhile, or the failure); and the
// arithmetic that does not depend on a device: the choice of an IC's
// common-gain step from its candidates' calibration entries (in
// engine_arithmetic.cpp). The device operations are in lumo_engine.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/lumo/cali_step_index.hpp"
#include "orvanta/public/enums.hpp"
#include "orvanta/public/ic_mode.hpp"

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
    // Which gains were given as integers: the step look-up's debug lines
    // show each gain as it was given, so a group asking the same numbers in
    // another form is not the same request.
    std::vector<bool> intGain;
    bool operator==(const FlatConfig&) const = default;
};

// The register steps of one channel, as a chain's beam-store lines carry them.
struct ChannelSteps {
    std::int64_t disable = 0;
    std::int64_t gain = 0;
    std::int64_t phase = 0;
};

// The steps of the last beam group converted whole with every calibration
// entry found, kept for one sync: most groups of a table are unset beams
// that ask the same, and a group that asks what the kept one asked, of the
// same mode with the same kit offsets, gets its steps again, and the records
// its conversion made (debug lines only: it logged nothing else) again. The
// board offsets are asked of the store again for each configuration rather
// than replayed: the first group of a sync read them, every later one has
// them from the store's cache, and its records say so.
struct FlatGroupMemo {
    using Records = std::vector<log::Record>;
    bool valid = false;
    ICMode mode = ICMode::STANDBY;
    std::vector<double> kit;
    std::vector<FlatConfig> asked;
    std::vector<std::vector<ChannelSteps>> steps;    // per chain
    std::vector<std::vector<std::int64_t>> coms;     // per chain
    std::vector<std::vector<Records>> records;       // per chain, per configuration, after its offsets
};

// One chain's lines as a conversion planned them: sent in order, every
// answer examined (the unflagged send for a current configuration and for
// the last beam group). `recordsBefore` counts the plan's records made
// before them; `mirror`, for a current configuration, is the mode's entry of
// _dev_config once the device took the chain (none: the mirror stays);
// `tag`, the function tag its lines were made under, which names it again
// while it is sent (a refusal is reported under it).
struct PlannedChain {
    std::string modeName;
    std::vector<const char*> prefixes;
    std::vector<std::string> lines;
    std::int64_t beamId = 0;
    std::int64_t chain = 0;
    std::size_t recordsBefore = 0;
    Value mirror;
    std::string tag;
};

// A conversion worked out before anything of it is sent: the records made
// meanwhile (set aside, handed on before the lines they came before), the
// chains planned, and how the planning ended: OK, a failure answered once the
// chains planned before it are sent, or an exception raised then; and the
// function tag the planning left, set again once the plan is sent.
struct EnginePlan {
    std::vector<log::Record> records;
    std::vector<PlannedChain> chains;
    RetType ending;
    std::exception_ptr raised;
    std::string tag;
    bool ended() const { return raised || !ending.isOk(); }
    // Appends a chain's planned lines, to go out after the records made so
    // far, under the function tag they were made under.
    PlannedChain& add(PlannedChain chain);
};

}  // namespace orvanta::lumo

namespace orvanta::lumo::engine {

// The chosen COM step of one IC among its candidates data.candidates[from,
// to): the smallest total below 100, the earliest of equal totals, where a
// candidate's total is the sum over its found entries of gain difference +
// 0.1 x phase difference; candidates without entries are skipped. nullptr
// when none qualifies.
const ComCandidate* chooseComStep(const ComEntries& data, std::size_t from, std::size_t to);

// The message for an IC's board offsets that do not hold one per channel
// (`channels`), or nullopt.
std::optional<std::string> channelCountWrong(const Value& offsets, std::int64_t channels);

// The step number a candidate's name carries ("COM_<n>", or the bare
// number); ValueError as int() gives it for any other.
std::int64_t comStepNumber(std::string_view name);

// One IC's COM data as the store gives it in tree form (a map from
// "COM_<n>" to a list of channel entries, none for a missing one) in the
// form chooseComStep reads, appended to `out` as one board; `entries` gets
// the tree entry behind each step entry (their steps are read only from the
// chosen candidate's). `names` keeps the text of keys that are no text.
// TypeError for a candidate that is no list, or an entry that is not a list
// of at least four numbers.
void readComData(const Value& comData, ComEntries& out, std::vector<const Value*>& entries,
                 std::deque<std::string>& names);

// While a plan is worked out the records made on this thread are set aside
// for it; put back however the planning ends.
class RecordsAside {
public:
    explicit RecordsAside(std::vector<log::Record>& to) : before_(log::setAside(&to)) {}
    ~RecordsAside() { log::setAside(before_); }
    RecordsAside(const RecordsAside&) = delete;
    RecordsAside& operator=(const RecordsAside&) = delete;

private:
    std::vector<log::Record>* before_;
};

// A plan worked out by `work(plan)`: the records made meanwhile set aside in
// it, an exception raised on the way kept for the sending to raise once the
// chains before it went out, and the function tag the work left, which the
// sending sets again after the last chain.
template <class Work>
EnginePlan planned(Work&& work) {
    EnginePlan plan;
    {
        RecordsAside aside(plan.records);
        try {
            work(plan);
        } catch (...) {
            plan.raised = std::current_exception();
        }
    }
    plan.tag = utils::funcNameTag();
    return plan;
}

// Records kept from an earlier conversion or read (a kept group's, an unset
// beam's), appended to `into` as made now: what is done again from what was
// kept logs what it logged the first time.
void replayRecords(const std::vector<log::Record>& kept, std::vector<log::Record>& into);

}  // namespace orvanta::lumo::engine
