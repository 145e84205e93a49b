// The engine's index over the calibration store's step data, and the
// look-up of a chain's step data through it: the store's getComData in the
// engine's own terms (numbers in, numbers out), which a beam-table sync asks
// for every IC of every beam it converts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/base/value.hpp"
#include "orvanta/tables/calibration.hpp"

namespace orvanta::lumo::engine {

// One channel's calibration entry as numbers; not found when the table lacks it.
struct StepEntry {
    bool found = false;
    std::int64_t gainStep = 0;
    std::int64_t phaseStep = 0;
    double gainDiff = 0;
    double phaseDiff = 0;
};

// One candidate COM step of an IC and where its entries are.
struct ComCandidate {
    std::string_view name;  // as `comList` holds it
    std::size_t first = 0;  // its entries: out.entries[first] on, one per key
    std::size_t count = 0;
};

// The step data of a chain: per board, its candidates and their entries.
struct ComEntries {
    std::vector<std::size_t> boardEnd;  // board b's candidates end at boardEnd[b]
    std::vector<ComCandidate> candidates;
    std::vector<StepEntry> entries;
};

// A requested gain as the debug lines show it: as the integer it was given
// as (`integral`), else as a real.
Value shownGain(double gain, bool integral);

// What the engine reaches of each board and mode of the store's table in
// use, found once: the step levels of one chip by COM name. It points into
// the table, so it is read and written only under the store's lock, and is
// dropped whenever the store's table generation is not the one it was found in.
class CaliStepIndex {
public:
    // The store's table is read from a file whose step data is kept
    // compact (a table database is asked through getComData instead).
    static bool serves(tables::CalibrationTableManager& store);

    // getComData for a table the index serves(): per board, each candidate
    // once, with the entries of channels 1 to `channels` at the board's gains
    // and phases (`gains`, `phases`: `channels` values per board), as
    // numbers, all in `out` (emptied first, kept by the caller between
    // calls). The same look-ups, log lines and failures, a failure again
    // ending the call with the boards done so far; the log lines show a gain
    // whose `intGains` entry is set as the integer it was given as.
    void comEntries(tables::CalibrationTableManager& store, const std::string& rfMode, std::int64_t boards,
                    std::int64_t chip, std::int64_t channels, const double* gains, const std::uint8_t* intGains,
                    const std::int64_t* phases, const std::vector<Value>& comList, ComEntries& out);

private:
    struct BoardSteps {
        std::int64_t board = 0;
        std::string mode;
        std::string chipName;
        const Value* chipLevel = nullptr;
        struct Com {
            std::string name;
            const Value* level = nullptr;
            const tables::CaliStepLevel* steps = nullptr;
        };
        std::vector<Com> coms;
    };
    // The entry of `board` and `mode` for `chipName`, its chip level found
    // in the table when not known yet.
    BoardSteps& boardSteps(const tables::CalibrationTableManager::LockedTable& table, std::int64_t board,
                           const std::string& mode, const std::string& chipName);
    // The step level of the COM named `name` on the entry's chip.
    static const BoardSteps::Com& comOf(const tables::CalibrationTableManager::LockedTable& table, BoardSteps& board,
                                        const std::string& name);

    std::uint64_t generation_ = 0;  // the store's table generation boards_ was found in
    std::deque<BoardSteps> boards_;
};

}  // namespace orvanta::lumo::engine
