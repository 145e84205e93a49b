// CalibrationTableManager: the calibration table of one device at one
// operating frequency, drawn once and for all from the built-in table
// (dual-polarisation devices), the table database (web mode) or the files
// directory, where each table is "<serial>_<frequency>GHz.csv".
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/base/wait.hpp"
#include "orvanta/public/enums.hpp"
#include "orvanta/tables/calibration_csv.hpp"
#include "orvanta/tables/table_db.hpp"

namespace orvanta::tables {

// The built-in table of the dual-polarisation cells, shared by every store
// that uses it; nobody changes it.
const std::shared_ptr<const Value>& vornCali();

// Every operation takes the store's lock, so a store used from two threads
// (the bindings let go of the interpreter) never sees half an update.
// Nothing calls out while it is held: what is logged meanwhile reaches the
// handlers once it is let go, and a Python object in a caller's value has
// its text taken before it, so a handler or such an object may read the
// store. Callers must not hold the interpreter while they wait for it.
class CalibrationTableManager {
public:
    enum class Source { BuiltIn, Database, Files };

    // `freqAsGiven`: the frequency as the caller wrote it (28 or 28.0), which
    // the table database is asked with; none takes `freq`.
    CalibrationTableManager(std::string sn, double freq, CaliLayout layout, bool supportPolar = false,
                            bool isWebMode = false, bool fetchCsvFromFile = true, Value freqAsGiven = {});
    ~CalibrationTableManager();

    // ---- table location -----------------------------------------------------
    // The table file of the current frequency, or nullopt; refreshes the
    // frequency list (with the directory's files of this serial number).
    std::optional<std::string> searchCaliFile(const std::string& extension = ".csv");
    RetType checkCaliTableLocation();
    RetType getFrequencyList(bool forceRefresh = false);
    RetType queryCaliTableVer();

    // ---- loading --------------------------------------------------------------
    // Loads the table file of `freq`. Only a table read completely and
    // accepted replaces the one in use (with its frequency and path);
    // anything less leaves the store as it was.
    // In web mode only the table database's frequency changes.
    RetType parse(double freq, bool exportToJson = false, Value freqAsGiven = {});
    // Loads a table handed over as text (a caller's open file): the
    // frequency, path and caches stay as they are.
    RetType parseText(std::string_view text, bool exportToJson = false);
    // Loads "<serial>_<frequency>GHz.json" of the current frequency as it is.
    // Throws OSError or ValueError when the file cannot be read.
    RetType parseRawJson();
    RetType basicCheck(const Value& table) const;

    // ---- ranges -----------------------------------------------------------------
    // `mode`: an RF mode value, or nullopt for the whole map.
    RetType getDR(std::optional<std::int64_t> mode = std::nullopt);
    RetType getCOMDR();
    RetType getELEDR();
    // The "COMDR" / "ELEDR" / "COMSTEPDR" list of both modes; throws KeyError
    // when the table lacks an entry it needs.
    Value getXXXDR(std::string_view key);
    Value getBoardCOMDR(RFMode mode, std::int64_t boardIdx);
    // One entry (a polarisation's range) of the board's COMDR map, copied
    // alone; none when the board's range is no map or lacks the entry.
    std::optional<Value> getBoardCOMDROf(RFMode mode, std::int64_t boardIdx, std::string_view entry);
    // The same entry's first two numbers, read in place, when it is a list
    // that starts with two numbers (what a range check reads); nullopt for
    // anything else, which getBoardCOMDROf then shows as it is. Raises as
    // getBoardCOMDROf does.
    std::optional<std::pair<double, double>> getBoardCOMDRBoundsOf(RFMode mode, std::int64_t boardIdx,
                                                                   std::string_view entry);
    Value getBoardELEDR(RFMode mode, std::int64_t boardIdx);
    // The names of the COM steps of `board` (from 1) whose range holds the
    // whole window [min, max], in table order.
    Value searchComStepDR(std::int64_t board, const std::string& rfMode, double min, double max);

    // ---- step data ----------------------------------------------------------------
    // Per board of the chain (BOARD_1 to BOARD_`boards`), a map from each
    // candidate COM name to the entries of `channel` at the board's requested
    // gains and phases, in channel order. An entry the table lacks is none
    // in its place, so no channel ever takes another channel's entry. Web
    // mode asks for all boards in one batch and keeps the answer for the
    // same keys. A failure ends the call with the boards done so far.
    Value getComData(const std::string& rfMode, std::int64_t boards, std::int64_t chip, const Value& channel,
                     const Value& gain, const Value& phase, const Value& comList);

    // ---- the table under the store's lock ---------------------------------------
    // The table in use as a reader sees it while it holds the store's lock
    // (withLockedTable), for a reader that keeps its own index of the step
    // data: what it keeps points into the table, so it keeps it under the
    // table's generation and finds it afresh once that changes.
    class LockedTable {
    public:
        // Changes whenever the table in use is replaced; no two tables, of
        // this store or any other, share one.
        std::uint64_t generation() const { return store_.tableGeneration_; }
        // The nested map; none when the store has no table.
        const Value& tree() const { return store_.tableOrNone(); }
        // The entries of `level` when it is a step level kept compact (a
        // table read from a file), else nullptr.
        const CaliStepLevel* steps(const Value& level) const {
            return store_.table_ ? store_.table_->steps(level) : nullptr;
        }
        // A table read from a file whose step data is kept compact.
        bool compactSteps() const {
            return store_.source_ != Source::Database && store_.table_ && store_.table_->hasSteps();
        }
        // The entry `key` of a step-data level, copied into `out`, as
        // getComData finds it; false when missing.
        bool findEntry(const Value& level, std::string_view key, Value& out) const {
            return store_.findEntry(level, key, out);
        }
        // The store's logger: what is logged through it meanwhile reaches
        // the handlers once the lock is let go.
        const log::Logger& logger() const { return store_.logger_; }

    private:
        friend class CalibrationTableManager;
        explicit LockedTable(CalibrationTableManager& store) : store_(store) {}
        CalibrationTableManager& store_;
    };
    // Runs `read(LockedTable&)` with the store's lock held; `read` must not
    // call the store.
    template <class F>
    void withLockedTable(F&& read) {
        runLocked(&callRead<std::remove_reference_t<F>>, &read);
    }

    // ---- channel offsets ----------------------------------------------------------
    // The channel phase offsets of `boards` at `chip` in `rfMode`, one list
    // per board. Both modes are read on the first call for these boards and
    // chip and kept until the next table; a table-database failure gives its
    // result (as the alternative) and keeps nothing.
    std::variant<Value, RetType> getBoardsOffset(const std::vector<std::int64_t>& boards,
                                                 const std::string& rfMode = "TX", std::int64_t chip = 1);

    // ---- temperature compensation -------------------------------------------
    // [[entry per board position]]; read afresh on every call.
    Value getTC();

    // ---- state ------------------------------------------------------------------
    Source source() const { return source_; }
    const std::string& sn() const { return sn_; }
    double freq() const;
    Value freqList() const;
    // The table in use; none for the database source.
    std::shared_ptr<const CaliTable> storedTable() const;
    // The table in use as one nested map; none for the database source. A
    // table read from a file has its map made afresh on each call (the
    // store keeps its step data in columns): keep what it gives.
    std::shared_ptr<const Value> caliTable() const;
    const CaliLayout& layout() const { return layout_; }
    static constexpr const char* kVerLimit = "2.0.0";
    // Only for the file source that looks for files.
    const std::optional<std::string>& defaultDir() const { return defaultDir_; }
    std::optional<std::string> pathCali() const;
    bool supportPolar() const { return supportPolar_; }
    bool webMode() const { return webMode_; }

private:
    std::optional<std::string> searchLocked(const std::string& extension, double freq);
    RetType checkHeader(const Value& table, double freq) const;
    // A table that replaces the one in use hands the old one to `replaced`,
    // for the caller to free once the lock is let go.
    RetType readTable(std::string_view text, const std::optional<std::string>& path, bool exportToJson,
                      bool commitFrequency, double freq, std::shared_ptr<const CaliTable>& replaced);
    Value buildRanges();
    const Value& rangeList(std::string_view key);
    RetType rangeResult(std::string_view key);
    void addWebBoard(Value& cache, const std::string& bk, std::string_view m, std::size_t pos);
    const Value& tableOrNone() const;
    void comDataOfFile(const std::string& rfMode, const std::string& bk, const std::string& chipName,
                       const Value& coms, const std::vector<std::string>& keys, Value::List& result);
    // The entry `key` of a step-data level, copied into `out`; false when missing.
    bool findEntry(const Value& level, std::string_view key, Value& out);
    Value collectOffsets(const std::vector<std::int64_t>& boards, std::int64_t chip);
    void splitComRuns(const Value& table, Value::List& result) const;
    template <class F>
    static void callRead(void* read, LockedTable& table) {
        (*static_cast<F*>(read))(table);
    }
    void runLocked(void (*call)(void*, LockedTable&), void* read);
    // A table replaced: what was found in the old one goes.
    void tableReplaced();

    mutable wait::OwnedMutex mu_;
    log::Logger logger_;
    std::string sn_;
    double freq_;
    std::vector<double> freqList_;
    bool supportPolar_;
    bool webMode_;
    CaliLayout layout_;
    Source source_;
    std::shared_ptr<const CaliTable> table_;
    std::optional<std::string> defaultDir_;
    std::optional<std::string> pathCali_;
    std::optional<Value> allXXXDR_;
    std::unordered_map<std::string, Value> allComData_;
    std::map<std::pair<std::vector<std::int64_t>, std::int64_t>, Value> allOffset_;
    // Hash indexes of the table's large step-data levels, built on their
    // first look-up; they point into table_ and go whenever it is replaced.
    std::unordered_map<const Value*, std::unordered_map<std::string_view, const Value*>> levelIndex_;
    // The COM step ranges of one board and mode of the table in use as
    // numbers, read once, and kept only when every one reads as a number.
    // Pointers into table_, so they go whenever it is replaced, with levelIndex_.
    struct StepRanges {
        std::int64_t board = 0;
        std::string mode;
        bool read = false;
        std::vector<std::pair<const Value*, std::pair<double, double>>> ranges;  // name, (range[0], range[1])
    };
    // The entry of `board` and `mode`, made when `make` (once a look-up found the board).
    StepRanges* stepRanges(std::int64_t board, const std::string& mode, bool make);
    std::deque<StepRanges> stepRanges_;
    std::uint64_t tableGeneration_;
    std::unique_ptr<TableDb> db_;
    Value webFreqList_ = Value::list();
};

}  // namespace orvanta::tables
