// The calibration store's range queries: the DR, COMDR, ELEDR and COMSTEPDR
// lists of every board (built once per table, or asked of the table
// database), and the search of the COM steps whose range holds a gain window.
#include "orvanta/tables/calibration.hpp"

#include <optional>
#include <utility>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/tables/calibration_store_detail.hpp"

namespace orvanta::tables {

using cali_detail::at;
using cali_detail::atIndex;
using cali_detail::StoreLock;

// Answers from the table database when the store reads one, otherwise from the table's own DR
// entry; a bad mode value raises ValueError on both paths, while a database failure comes back as
// its result.
RetType CalibrationTableManager::getDR(std::optional<std::int64_t> mode) {
    StoreLock lk(mu_);
    if (source_ == Source::Database) {
        Value paths("DR");
        if (mode) {
            const auto m = enumFromValue<RFMode>(*mode);
            if (!m) throw ValueError(pyfmt::repr(*mode) + " is not a valid RFMode");
            // With a mode the query asks the path DR then the mode's name, so only that mode's
            // ranges return.
            paths = Value::list({Value("DR"), Value(enumName(*m))});
        }
        // A database failure is answered with its result, as the range
        // queries answer it, not raised.
        try {
            return db_->query(paths);
        } catch (const TableDbError& e) {
            RetType failed = e.ret();
            logger_.error("Exception: {}", failed.str());
            return failed;
        }
    }
    // File tables: with no mode the whole DR entry is returned, and with one, the entry under that
    // mode's name.
    const Value& dr = at(tableOrNone(), "DR");
    if (!mode) return RetType::ok(dr);
    std::string_view name;
    // Polar tables key DR by CellRFMode names and others by RFMode names, so the same integer is
    // checked against a different enum.
    if (supportPolar_) {
        const auto m = enumFromValue<CellRFMode>(*mode);
        if (!m) throw ValueError(pyfmt::repr(*mode) + " is not a valid CellRFMode");
        // STANDBY has no DR entry: the call succeeds with the warning as its text and no data.
        if (*m == CellRFMode::STANDBY) {
            static constexpr const char* kStandby = "DR not support for STANDBY mode";
            logger_.warning("{}", kStandby);
            return RetType(RetCode::OK, kStandby);
        }
        name = enumName(*m);
    } else {
        const auto m = enumFromValue<RFMode>(*mode);
        if (!m) throw ValueError(pyfmt::repr(*mode) + " is not a valid RFMode");
        name = enumName(*m);
    }
    return RetType::ok(at(dr, name));
}

// Returns a copy of one range list by key; unlike getCOMDR and getELEDR, a database failure while
// the cache is built is raised here, not answered.
Value CalibrationTableManager::getXXXDR(std::string_view key) {
    StoreLock lk(mu_);
    return rangeList(key);
}

RetType CalibrationTableManager::getCOMDR() {
    StoreLock lk(mu_);
    return rangeResult("COMDR");
}

RetType CalibrationTableManager::getELEDR() {
    StoreLock lk(mu_);
    return rangeResult("ELEDR");
}

// The caller holds the lock. The first call builds the whole cache, so a TableDbError from any
// board's query surfaces here as that error's result.
RetType CalibrationTableManager::rangeResult(std::string_view key) {
    try {
        return RetType::ok(rangeList(key));
    } catch (const TableDbError& e) {
        logger_.error("Exception: {}", e.ret().str());
        return e.ret();
    }
}

// The range lists are indexed first by the mode's integer value, then by board position, with
// position 0 holding BOARD_1 since boards are pushed in order.
Value CalibrationTableManager::getBoardCOMDR(RFMode mode, std::int64_t boardIdx) {
    StoreLock lk(mu_);
    return atIndex(atIndex(rangeList("COMDR"), static_cast<std::int64_t>(mode)), boardIdx);
}

// Copies the named range from the board's entry, or gives nullopt when that entry has no such
// name.
std::optional<Value> CalibrationTableManager::getBoardCOMDROf(RFMode mode, std::int64_t boardIdx, std::string_view entry) {
    StoreLock lk(mu_);
    const Value& board = atIndex(atIndex(rangeList("COMDR"), static_cast<std::int64_t>(mode)), boardIdx);
    const Value* range = board.find(entry);
    if (!range) return std::nullopt;
    return *range;
}

// Only a list of at least two numbers gives bounds, e.g. [-10, 5] gives (-10.0, 5.0); a missing
// name, a shorter list or a text element gives nullopt, where rangesOf would parse the text.
std::optional<std::pair<double, double>> CalibrationTableManager::getBoardCOMDRBoundsOf(RFMode mode, std::int64_t boardIdx,
                                                                                       std::string_view entry) {
    StoreLock lk(mu_);
    const Value& board = atIndex(atIndex(rangeList("COMDR"), static_cast<std::int64_t>(mode)), boardIdx);
    const Value* range = board.find(entry);
    if (!range || !range->isList() || range->asList().size() < 2) return std::nullopt;
    const Value& lo = range->asList()[0];
    const Value& hi = range->asList()[1];
    if (!lo.isNumber() || !hi.isNumber()) return std::nullopt;
    return std::make_pair(lo.asDouble(), hi.asDouble());
}

Value CalibrationTableManager::getBoardELEDR(RFMode mode, std::int64_t boardIdx) {
    StoreLock lk(mu_);
    return atIndex(atIndex(rangeList("ELEDR"), static_cast<std::int64_t>(mode)), boardIdx);
}

namespace {

// Every COM step range of a COMSTEPDR map as two numbers, or false when one
// is not (the search then reads them as it goes, and fails where it fails).
bool rangesOf(const Value& steps, std::vector<std::pair<const Value*, std::pair<double, double>>>& out) {
    // Entries pushed before a failure stay in out; the caller ignores them once false is returned.
    out.clear();
    if (!steps.isMap()) return false;
    for (const auto& [name, range] : steps.asMap()) {
        if (!range.isList() || range.asList().size() < 2) return false;
        // Reads a bound as a float: true and false as 1 and 0, text parsed as a float, anything
        // else as unreadable.
        const auto number = [](const Value& v) -> std::optional<double> {
            if (v.isBool()) return v.asBool() ? 1.0 : 0.0;
            if (v.isNumber()) return v.asDouble();
            if (v.isText()) return pyfmt::parseFloat(v.asText());
            return std::nullopt;
        };
        const auto lo = number(range.asList()[0]), hi = number(range.asList()[1]);
        if (!lo || !hi) return false;
        // The name is kept as a pointer to the key inside steps, not copied, so it is valid only
        // while that map lives.
        out.emplace_back(&name, std::make_pair(*lo, *hi));
    }
    return true;
}

}  // namespace

// Linear search of the per board and mode cache; with make set, a missing pair gets a new empty
// entry that the caller fills.
CalibrationTableManager::StepRanges* CalibrationTableManager::stepRanges(std::int64_t board, const std::string& mode,
                                                                          bool make) {
    for (StepRanges& r : stepRanges_)
        if (r.board == board && r.mode == mode) return &r;
    if (!make) return nullptr;
    StepRanges& r = stepRanges_.emplace_back();
    r.board = board;
    r.mode = mode;
    return &r;
}

// Returns the names of the COM steps whose range covers the window from min to max, a range being
// read as its first bound above and its second below.
Value CalibrationTableManager::searchComStepDR(std::int64_t board, const std::string& rfMode, double min,
                                              double max) {
    StoreLock lk(mu_);
    const Value* steps = nullptr;
    const StepRanges* known = nullptr;
    if (source_ == Source::Database) {
        std::optional<RFMode> mode;
        for (RFMode m : {RFMode::TX, RFMode::RX})
            if (enumName(m) == rfMode) {
                mode = m;
                break;
            }
        if (!mode) throw ValueError(pyfmt::reprText(rfMode) + " is not a valid RFMode name");
        // Board 0 would index from the end of the list and read the last
        // board's steps; a file table has no "BOARD_0" either.
        if (board < 1) checked::indexError();
        // Board is 1-based here, while the cached lists start at position 0 for BOARD_1.
        steps = &atIndex(atIndex(rangeList("COMSTEPDR"), static_cast<std::int64_t>(*mode)), board - 1);
    } else {
        // File tables read a board's COMSTEPDR once and keep its numeric ranges; when any bound is
        // unreadable, read stays false and the map is fetched and converted again on every call.
        StepRanges* entry = stepRanges(board, rfMode, false);
        if (!entry || !entry->read) {
            steps = &at(at(at(tableOrNone(), "BOARD_" + pyfmt::repr(board)), rfMode), "COMSTEPDR");
            entry = stepRanges(board, rfMode, true);
            entry->read = rangesOf(*steps, entry->ranges);
        }
        if (entry->read) known = entry;
    }
    Value::List found;
    // A step matches when its second bound is at most min and its first at least max: range [30,
    // 10] with min 12 and max 25 gives 10 <= 12 and 30 >= 25, so it is listed; with max 35 it is
    // not.
    if (known) {
        // The ranges as numbers, read once: the same test without the text.
        for (const auto& [name, range] : known->ranges)
            if (range.second <= min && range.first >= max) found.push_back(*name);
    } else {
        // These messages follow Python's wording for a value that is not a dict and an element
        // that is not a list.
        if (!steps->isMap()) throw TypeError("'" + steps->typeName() + "' object has no attribute 'keys'");
        for (const auto& [name, range] : steps->asMap()) {
            if (!range.isList()) throw TypeError("'" + range.typeName() + "' object is not subscriptable");
            if (host::toFloat(atIndex(range, 1)) <= min && host::toFloat(atIndex(range, 0)) >= max) found.push_back(name);
        }
    }
    Value result = Value::list(std::move(found));
    // The engine asks once per IC of every beam: the list's text only when shown.
    if (logger_.enabled(log::DEBUG)) logger_.debug("Search COMSTEPDR -> COM list: {}", pyfmt::str(result));
    return result;
}

// Returns a reference into the cache, which holds COMDR, ELEDR and, without polar support,
// COMSTEPDR, each as one list per mode.
const Value& CalibrationTableManager::rangeList(std::string_view key) {
    if (allXXXDR_) {
        logger_.debug("Fetch {} from cache", key);
        return at(*allXXXDR_, key);
    }
    // Built whole before it is kept, so a build that fails leaves no cache
    // that a later call would take for complete.
    Value built = buildRanges();
    allXXXDR_ = std::move(built);
    return at(*allXXXDR_, key);
}

// Builds a map from each field to two lists, one per mode, each holding one entry per board in
// BOARD_1 order, read from the file table or queried board by board from the database.
Value CalibrationTableManager::buildRanges() {
    const Value& table = tableOrNone();
    // Each IC counts as a board key: 2 boards of 4 ICs read BOARD_1 to BOARD_8.
    const std::int64_t boards = layout_.boards * layout_.icsPerBoard;
    std::vector<const char*> fields = {"COMDR", "ELEDR"};
    // Polar tables have no COMSTEPDR field, so the cache gets no COMSTEPDR key for them.
    if (!supportPolar_) fields.push_back("COMSTEPDR");
    Value cache = Value::map();
    for (const char* f : fields) cache.set(Value(f), Value::list({Value::list(), Value::list()}));
    for (RFMode mode : {RFMode::TX, RFMode::RX}) {
        const std::string_view m = enumName(mode);
        const auto pos = static_cast<std::size_t>(mode);
        for (std::int64_t p = 0; p < boards; ++p) {
            const std::string bk = "BOARD_" + pyfmt::repr(p + 1);
            if (source_ == Source::Database) {
                addWebBoard(cache, bk, m, pos);
                continue;
            }
            const Value& board = at(at(table, bk), m);
            for (const char* f : fields) {
                Value entry;
                // A polar board holds each field under HORIZON and VERTICAL, so its entry is a map
                // of both.
                if (supportPolar_) {
                    entry = Value::map();
                    for (POLARIZATION q : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL}) {
                        const std::string_view qn = enumName(q);
                        entry.set(Value(qn), at(at(board, qn), f));
                    }
                } else {
                    entry = at(board, f);
                    // A one-element list is stored as its element: [[-5, 20]] becomes [-5, 20].
                    if (entry.isList() && entry.asList().size() == 1) entry = Value(entry.asList()[0]);
                }
                (*cache.find(std::string_view(f))).asList()[pos].push(std::move(entry));
            }
        }
    }
    logger_.info("All DR: {}", pyfmt::repr(cache));
    return cache;
}

// One query per board asks three paths of the mode; each answered path whose last segment names a
// cache field adds that board's entry to the list at pos.
void CalibrationTableManager::addWebBoard(Value& cache, const std::string& bk, std::string_view m, std::size_t pos) {
    const Value mode(m);
    const RetType r = db_->query(Value::list({Value::list({mode, Value("COMDR")}), Value::list({mode, Value("ELEDR")}),
                                              Value::list({mode, Value("COMSTEPDR")})}),
                                 bk);
    // The answer maps each asked path ("TX.COMDR") to its value; a single
    // value means the database knew one path only, which leaves the board
    // incomplete.
    if (!r.data.isMap())
        throw TableDbError(RetCode::ERROR_DB_FEEDBACK, "incomplete ranges of " + bk);
    for (const auto& [key, value] : r.data.asMap()) {
        // Non-text keys are turned into text before their last dot is looked for.
        const std::string k = key.isText() ? key.asText() : pyfmt::str(key);
        const auto dot = k.rfind('.');
        Value* list = cache.find(std::string_view(dot == std::string::npos ? k : k.substr(dot + 1)));
        // Paths without a cache field, such as COMSTEPDR when polar support leaves it out, are
        // skipped.
        if (!list) continue;
        Value entry = value;
        // Single-element answers are unwrapped as in buildRanges, so entries from both sources
        // have the same shape.
        if (entry.isList() && entry.asList().size() == 1) entry = Value(entry.asList()[0]);
        list->asList()[pos].push(std::move(entry));
    }
}

}  // namespace orvanta::tables
