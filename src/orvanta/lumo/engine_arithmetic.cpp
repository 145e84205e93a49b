// The device-independent arithmetic of the gain and phase engine
// (lumo_engine.hpp): the choice of an IC's common-gain step, the step number
// of a candidate, the store's step data in the form the choice reads, and
// records done again.

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/lumo/lumo_engine.hpp"

namespace orvanta::lumo::engine {

namespace {

// The caller must already have checked that the entry is a list longer than i; an element that is
// no number raises TypeError naming its type, which stops the whole store read.
double entryNumber(const Value& entry, std::size_t i) {
    const Value& v = entry.asList()[i];
    if (!v.isNumber()) throw TypeError("a calibration entry holds " + v.typeName() + ", not a number");
    return v.asDouble();
}

}  // namespace

// Nullopt only for a list of exactly `channels` offsets; anything that is not a list counts as 0
// in the message. Example: 3 offsets against 4 channels gives "Channel count:3 not match with
// calibration table:4".
std::optional<std::string> channelCountWrong(const Value& offsets, std::int64_t channels) {
    if (offsets.isList() && static_cast<std::int64_t>(offsets.size()) == channels) return std::nullopt;
    const std::int64_t got = offsets.isList() ? static_cast<std::int64_t>(offsets.size()) : 0;
    return "Channel count:" + pyfmt::repr(got) + " not match with calibration table:" + pyfmt::repr(channels);
}

// Scores each candidate in [from, to) as the sum over its found entries of gainDiff + 0.1 x
// phaseDiff, skipping empty candidates. The lowest score strictly below 100 wins, and a tie keeps
// the earlier candidate. Example: entries (2, 10) and (1, 0) score 3 + 1 = 4. Returns nullptr when
// no score is under 100.
const ComCandidate* chooseComStep(const ComEntries& data, std::size_t from, std::size_t to) {
    double best = 100;
    const ComCandidate* chosen = nullptr;
    for (std::size_t j = from; j < to; ++j) {
        const ComCandidate& candidate = data.candidates[j];
        if (candidate.count == 0) continue;
        double total = 0;
        for (std::size_t q = 0; q < candidate.count; ++q) {
            const auto& e = data.entries[candidate.first + q];
            if (e.found) total = total + e.gainDiff + e.phaseDiff * 0.1;
        }
        if (total < best) {
            best = total;
            chosen = &candidate;
        }
    }
    return chosen;
}

// Strips one leading "COM_" and parses the rest in base 10, so "COM_12" gives 12. Any other text
// raises the ValueError Python's int() would raise.
std::int64_t comStepNumber(std::string_view number) {
    if (number.starts_with("COM_")) number.remove_prefix(4);
    const auto step = pyfmt::parseInt(number);
    if (!step) throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(number));
    return *step;
}

// Appends one candidate per map key, with its entries contiguous in out.entries from `first` for
// `count` entries. `entries` gets the source of each, in the same order. Non-text keys are printed
// into `names`, a deque whose growth keeps earlier views valid. The final boardEnd push marks
// where this board's candidates stop, so each call adds one board.
void readComData(const Value& comData, ComEntries& out, std::vector<const Value*>& entries,
                 std::deque<std::string>& names) {
    if (!comData.isMap()) throw TypeError("'" + comData.typeName() + "' object has no attribute 'items'");
    for (const auto& [key, list] : comData.asMap()) {
        if (!list.isList()) throw TypeError("'" + list.typeName() + "' object is not iterable");
        const std::string_view name = key.isText() ? std::string_view(key.asText()) : names.emplace_back(pyfmt::str(key));
        out.candidates.push_back(ComCandidate{name, out.entries.size(), list.size()});
        for (const Value& e : list.asList()) {
            entries.push_back(&e);
            if (e.isNone()) {
                out.entries.emplace_back();
                continue;
            }
            if (!e.isList() || e.size() < 4) throw TypeError("a calibration entry must hold four numbers");
            const double gainDiff = entryNumber(e, 2);
            // Elements 2 and 3 of the entry become gainDiff and phaseDiff; the first two stored
            // numbers stay 0.
            out.entries.push_back({true, 0, 0, gainDiff, entryNumber(e, 3)});
        }
    }
    out.boardEnd.push_back(out.candidates.size());
}


// Each kept record is copied into `into` with one shared current timestamp; the kept records
// themselves are unchanged.
void replayRecords(const std::vector<log::Record>& kept, std::vector<log::Record>& into) {
    const std::int64_t now = log::nowNs();
    for (const log::Record& r : kept) {
        log::Record copy = r;
        copy.madeNs = now;
        into.push_back(std::move(copy));
    }
}

}  // namespace orvanta::lumo::engine
