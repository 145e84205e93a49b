/*
 * Answers the calibration store's queries, under its lock, from either the loaded file table of
 * nested maps or the database adapter. Range queries go through rangeList, which builds one cache
 * of every board's COMDR, ELEDR and (without polarization) COMSTEPDR per mode, and keeps it only
 * once it is whole. COM data queries turn each channel into a "<ch>_<gain x 10>_<phase>" key. On a
 * file they look the key up in the chip's COM levels. On the database they queue every board but
 * the last, fetch the whole batch with the last one, and split the answer back by COM name.
 * Offsets and TC are gathered per board in the same way. Caller values holding host objects have
 * their text taken before the lock.
 */
#include "orvanta/tables/calibration.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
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

namespace {

// A host object of a caller's value, as its texts were when it was handed
// over (a failure to give one is given again where the text is asked for).
class ShownObject final : public Object {
public:
    // Takes the type name and number at once, and repr and str once each. A failure to give either
    // is kept and thrown again on every later request, so the copy answers as the original did
    // when it was handed over.
    explicit ShownObject(const Object& o) : typeName_(o.typeName()), number_(o.hostNumber()) {
        try {
            repr_ = o.repr();
        } catch (...) {
            reprFailure_ = std::current_exception();
        }
        try {
            str_ = o.str();
        } catch (...) {
            strFailure_ = std::current_exception();
        }
    }
    std::string typeName() const override { return typeName_; }
    std::string repr() const override {
        // The stored exception is rethrown each time, not only once.
        if (reprFailure_) std::rethrow_exception(reprFailure_);
        return repr_;
    }
    std::string str() const override {
        if (strFailure_) std::rethrow_exception(strFailure_);
        return str_;
    }
    // A float or int subclass is still the number it stood for.
    HostNumber hostNumber() const override { return number_; }

private:
    std::string typeName_, repr_, str_;
    HostNumber number_;
    std::exception_ptr reprFailure_, strFailure_;
};

// Walks lists, and both the keys and values of maps, recursively; it stops at the first object it
// finds.
bool holdsObject(const Value& v) {
    if (v.isObject()) return true;
    if (v.isList())
        return std::any_of(v.asList().begin(), v.asList().end(), [](const Value& e) { return holdsObject(e); });
    if (v.isMap())
        return std::any_of(v.asMap().begin(), v.asMap().end(),
                           [](const auto& kv) { return holdsObject(kv.first) || holdsObject(kv.second); });
    return false;
}

// Rebuilds lists (keeping the tuple flag) and maps with each object replaced by a ShownObject.
// Every other value is returned as it is.
Value shownCopy(const Value& v) {
    if (v.isObject()) return Value(std::make_shared<ShownObject>(*v.asObject()));
    if (v.isList()) {
        Value::List l;
        l.reserve(v.asList().size());
        for (const Value& e : v.asList()) l.push_back(shownCopy(e));
        return Value(std::move(l), v.isTuple());
    }
    if (v.isMap()) {
        Value::Map m;
        m.reserve(v.asMap().size());
        for (const auto& [k, e] : v.asMap()) m.emplace_back(shownCopy(k), shownCopy(e));
        return Value(std::move(m));
    }
    return v;
}

// A caller's value whose text the store may print while it holds its lock:
// a Python object in it has its text taken now, before the lock, since
// taking it runs the caller's code, which may use this store.
const Value& shownBeforeLock(const Value& v, std::optional<Value>& copy) {
    // A value without objects is used in place, and `copy` stays empty; otherwise the returned
    // reference points into `copy`, which must outlive its use.
    if (!holdsObject(v)) return v;
    copy = shownCopy(v);
    return *copy;
}

}  // namespace

// ---- ranges ---------------------------------------------------------------------

RetType CalibrationTableManager::getDR(std::optional<std::int64_t> mode) {
    StoreLock lk(mu_);
    // On the database the mode is only checked and named: no mode asks for "DR" alone, and a mode
    // asks for the two-part path of "DR" and the mode's name.
    if (source_ == Source::Database) {
        Value paths("DR");
        if (mode) {
            const auto m = enumFromValue<RFMode>(*mode);
            if (!m) throw ValueError(pyfmt::repr(*mode) + " is not a valid RFMode");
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
    // A file table answers from its "DR" entry. With no mode the whole entry is returned; with a
    // mode, its member under the mode's name.
    const Value& dr = at(tableOrNone(), "DR");
    if (!mode) return RetType::ok(dr);
    std::string_view name;
    // Tables with polarization support check the mode against CellRFMode, whose STANDBY has no
    // range and gets an OK with a message instead of data; other tables check it against RFMode.
    if (supportPolar_) {
        const auto m = enumFromValue<CellRFMode>(*mode);
        if (!m) throw ValueError(pyfmt::repr(*mode) + " is not a valid CellRFMode");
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

// Any key of the range cache. A database failure while building the cache is thrown here, unlike
// in getCOMDR and getELEDR.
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

// Callers hold the lock already. A TableDbError from building the cache is logged and returned as
// its result rather than thrown.
RetType CalibrationTableManager::rangeResult(std::string_view key) {
    try {
        return RetType::ok(rangeList(key));
    } catch (const TableDbError& e) {
        logger_.error("Exception: {}", e.ret().str());
        return e.ret();
    }
}

// The cache lists are indexed first by the mode's integer value, then by a zero-based board
// position. atIndex counts a negative index from the end.
Value CalibrationTableManager::getBoardCOMDR(RFMode mode, std::int64_t boardIdx) {
    StoreLock lk(mu_);
    return atIndex(atIndex(rangeList("COMDR"), static_cast<std::int64_t>(mode)), boardIdx);
}

std::optional<Value> CalibrationTableManager::getBoardCOMDROf(RFMode mode, std::int64_t boardIdx, std::string_view entry) {
    StoreLock lk(mu_);
    const Value& board = atIndex(atIndex(rangeList("COMDR"), static_cast<std::int64_t>(mode)), boardIdx);
    // A board without this entry gives nullopt; a present entry is returned as a copy taken under
    // the lock.
    const Value* range = board.find(entry);
    if (!range) return std::nullopt;
    return *range;
}

std::optional<std::pair<double, double>> CalibrationTableManager::getBoardCOMDRBoundsOf(RFMode mode, std::int64_t boardIdx,
                                                                                       std::string_view entry) {
    StoreLock lk(mu_);
    const Value& board = atIndex(atIndex(rangeList("COMDR"), static_cast<std::int64_t>(mode)), boardIdx);
    const Value* range = board.find(entry);
    // Only an entry that is a list of at least two numbers gives bounds; anything else gives
    // nullopt, never a throw. For example [-30, 10] gives (-30.0, 10.0).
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
    // Bools count as 1 or 0 and text is parsed as a float. Any range that is no list of two such
    // values makes the whole map fall back to the slow search. The stored name pointers point into
    // `steps` and are valid only while that map lives.
    out.clear();
    if (!steps.isMap()) return false;
    for (const auto& [name, range] : steps.asMap()) {
        if (!range.isList() || range.asList().size() < 2) return false;
        const auto number = [](const Value& v) -> std::optional<double> {
            if (v.isBool()) return v.asBool() ? 1.0 : 0.0;
            if (v.isNumber()) return v.asDouble();
            if (v.isText()) return pyfmt::parseFloat(v.asText());
            return std::nullopt;
        };
        const auto lo = number(range.asList()[0]), hi = number(range.asList()[1]);
        if (!lo || !hi) return false;
        out.emplace_back(&name, std::make_pair(*lo, *hi));
    }
    return true;
}

}  // namespace

// Searches the per-board cache entries in turn by board and mode; with `make` it appends a fresh
// entry when none matches.
CalibrationTableManager::BoardSteps* CalibrationTableManager::boardSteps(std::int64_t board, const std::string& mode,
                                                                         bool make) {
    for (BoardSteps& b : boardSteps_)
        if (b.board == board && b.mode == mode) return &b;
    if (!make) return nullptr;
    BoardSteps& b = boardSteps_.emplace_back();
    b.board = board;
    b.mode = mode;
    return &b;
}

Value CalibrationTableManager::searchComStepDR(std::int64_t board, const std::string& rfMode, double min,
                                              double max) {
    // A name is found when its range's second bound is at most `min` and its first is at least
    // `max`. For example a range [10, -20] with min -5 and max 5 matches, since -20 <= -5 and 10
    // >= 5.
    StoreLock lk(mu_);
    const Value* steps = nullptr;
    const BoardSteps* known = nullptr;
    // On the database `board` is one-based and `rfMode` must be one of the two RFMode names; the
    // steps come from the range cache at position board - 1.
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
        steps = &atIndex(atIndex(rangeList("COMSTEPDR"), static_cast<std::int64_t>(*mode)), board - 1);
    } else {
        // The nested look-up runs before the cache entry is made, so a missing board or mode
        // throws and leaves no entry. A map that rangesOf could not read is looked up again on
        // every call.
        BoardSteps* entry = boardSteps(board, rfMode, false);
        if (!entry || !entry->rangesRead) {
            steps = &at(at(at(tableOrNone(), "BOARD_" + pyfmt::repr(board)), rfMode), "COMSTEPDR");
            entry = boardSteps(board, rfMode, true);
            entry->rangesRead = rangesOf(*steps, entry->ranges);
        }
        // Only ranges read wholly as numbers take the fast loop; otherwise `steps` is set and the
        // loop below reads the map.
        if (entry->rangesRead) known = entry;
    }
    Value::List found;
    if (known) {
        // The ranges as numbers, read once: the same test without the text.
        for (const auto& [name, range] : known->ranges)
            if (range.second <= min && range.first >= max) found.push_back(*name);
    } else {
        // The slow loop converts each bound with host::toFloat and throws the host's errors for
        // values it cannot read.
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

namespace {

// The entry keys of one board, in `channel` order: "<ch>_<gain x 10>_<phase>"
// with the gain truncated toward zero, as the table parser forms them.
std::vector<std::string> entryKeys(const Value& channel, const Value& gains, const Value& phases) {
    // Channel numbers are one-based indexes into `gains` and `phases`. For example channel 3 with
    // gain 2.57 and phase 45 gives "3_25_45", since 25.7 is truncated to 25.
    std::vector<std::string> keys;
    keys.reserve(channel.size());
    for (const Value& ch : channel.asList()) {
        if (!ch.isInt())
            throw TypeError("list indices must be integers or slices, not " + ch.typeName());
        const Value& g = atIndex(gains, ch.asInt() - 1);
        const Value& p = atIndex(phases, ch.asInt() - 1);
        if (!g.isNumber() && !g.isBool())
            throw TypeError("can't multiply sequence by non-int of type 'float'");
        const std::string chText = pyfmt::str(ch);
        if (p.isInt()) {
            keys.push_back(caliDataKey(chText, g.asDouble(), p.asInt()));
        } else {
            // A phase that is not an int is written as text: the key is built with phase 0, the
            // "0" is cut off, and the phase's own text is appended.
            std::string k = caliDataKey(chText, g.asDouble(), 0);
            k.resize(k.size() - 1);
            keys.push_back(k + pyfmt::str(p));
        }
    }
    return keys;
}

// Requests queued for earlier boards never outlive the call that queued
// them: left in the adapter they would ride in front of the next batch and
// shift every board's answer.
struct QueueGuard {
    TableDb* db;
    // A null `db` (a file table, or no boards) skips the cleanup.
    ~QueueGuard() {
        if (db) db->cleanQueryCache();
    }
};

// Throws the host's "not iterable" TypeError for a value that is no list.
const Value::List& listArg(const Value& v) {
    if (!v.isList()) throw TypeError("'" + v.typeName() + "' object is not iterable");
    return v.asList();
}

}  // namespace

Value CalibrationTableManager::getComData(const std::string& rfMode, std::int64_t boards, std::int64_t chip,
                                          const Value& channelGiven, const Value& gainGiven, const Value& phaseGiven,
                                          const Value& comListGiven) {
    // The four arguments are copied before the lock, because taking their text runs the caller's
    // code.
    std::optional<Value> copies[4];
    const Value& channel = shownBeforeLock(channelGiven, copies[0]);
    const Value& gain = shownBeforeLock(gainGiven, copies[1]);
    const Value& phase = shownBeforeLock(phaseGiven, copies[2]);
    const Value& comList = shownBeforeLock(comListGiven, copies[3]);
    StoreLock lk(mu_);
    Value::List result;
    // The guard empties the adapter's queue however the loop ends, including after a throw that
    // the catch below swallows.
    QueueGuard guard{source_ == Source::Database && boards > 0 ? db_.get() : nullptr};
    try {
        const bool debug = logger_.enabled(log::DEBUG);
        const std::string chipName = "DATA_CHIP_" + pyfmt::repr(chip);
        std::string allKeys;
        // `ic` counts boards: board keys are one-based ("BOARD_1" for ic 0), and `gain`, `phase`
        // and `comList` are indexed per board.
        for (std::int64_t ic = 0; ic < boards; ++ic) {
            const bool apply = ic == boards - 1;
            const std::string bk = "BOARD_" + pyfmt::repr(ic + 1);
            const Value& g = atIndex(gain, ic);
            const Value& p = atIndex(phase, ic);
            const Value& coms = atIndex(comList, ic);
            if (debug)
                logger_.debug("[ComData] key: {}, {}/{}/{} gain/phase: {}/{} with com list: {}", rfMode, ic, chip,
                              pyfmt::str(channel), pyfmt::str(g), pyfmt::str(p), pyfmt::str(coms));
            std::vector<std::string> keys;
            // A board with no COM names gets no keys; on a file it still adds an empty map to the
            // result.
            if (!listArg(coms).empty()) keys = entryKeys(channel, g, p);
            if (source_ != Source::Database) {
                comDataOfFile(rfMode, bk, chipName, coms, keys, result);
                continue;
            }
            Value::List icKeys;
            icKeys.reserve(coms.size() * keys.size());
            // Each COM and key becomes a four-part path. `allKeys` joins the dotted form of every
            // path of every board with '-' and so names the whole batch in the answer cache.
            for (const Value& com : coms.asList()) {
                if (!com.isText()) throw TypeError("sequence item 2: expected str instance, " + com.typeName() + " found");
                const std::string prefix = rfMode + "." + chipName + "." + com.asText() + ".";
                for (const std::string& k : keys) {
                    if (!allKeys.empty()) allKeys += '-';
                    allKeys += prefix;
                    allKeys += k;
                    icKeys.push_back(Value::list({Value(rfMode), Value(chipName), com, Value(k)}));
                }
            }
            // Every board but the last only queues its paths; the last one's query runs the whole
            // batch.
            if (!apply) {
                db_->query(Value(std::move(icKeys)), bk, false);
                continue;
            }
            Value table;
            const auto hit = allComData_.find(allKeys);
            // A cached answer of None counts as missing and is fetched again.
            if (hit != allComData_.end() && !hit->second.isNone()) {
                logger_.debug("[ComData] Fetched from cache");
                table = hit->second;
            } else {
                // `onlyKey` is taken before `icKeys` is moved into the query. For one board with
                // one COM and one channel, the bare entry is put back under its dotted key so that
                // splitComRuns finds the COM name.
                const bool alone = boards == 1 && icKeys.size() == 1;
                const std::string onlyKey = alone ? allKeys : std::string();
                table = db_->query(Value(std::move(icKeys)), bk, true).data;
                // The database unwraps the answer of a single key to the bare
                // entry; put the key back so it splits like any other answer.
                if (alone) table = Value::map({{Value(onlyKey), std::move(table)}});
            }
            db_->cleanQueryCache();
            // A single map answer is wrapped into a list of one element, the form splitComRuns
            // takes.
            if (table.isMap()) table = Value::list({std::move(table)});
            if (debug) logger_.debug("[ComData] Fetched from {} boards: {}", boards, pyfmt::str(table));
            // Split into a scratch list first: an answer that cannot be split
            // is neither kept nor half-delivered.
            Value::List split;
            splitComRuns(table, split);
            // The raw answer is cached only after it split without error.
            if (hit == allComData_.end() || hit->second.isNone()) allComData_[allKeys] = table;
            for (Value& m : split) result.push_back(std::move(m));
        }
    } catch (const std::exception& e) {
        logger_.exception("Exception to fetch ComData", e);
    }
    return Value::list(std::move(result));
}

bool CalibrationTableManager::servesComEntries() const {
    StoreLock lk(mu_);
    // The step-level path serves only a file table with parsed step data, and only while debug
    // logging is off.
    return source_ != Source::Database && table_ && table_->hasSteps() && !logger_.enabled(log::DEBUG);
}

void CalibrationTableManager::comEntries(const std::string& rfMode, std::int64_t boards, std::int64_t chip,
                                         std::int64_t channels, const double* gains, const std::int64_t* phases,
                                         const std::vector<Value>& comList, ComEntries& out) {
    // The outputs are flat. `entries` holds one entry per board, COM and channel in that order.
    // Each candidate names a COM, with where its entries start and how many there are. `boardEnd`
    // holds the end of each board's candidates.
    StoreLock lk(mu_);
    out.boardEnd.clear();
    out.candidates.clear();
    out.entries.clear();
    try {
        const std::string chipName = "DATA_CHIP_" + pyfmt::repr(chip);
        // A step level of the file is searched by the key's numbers: every IC
        // of every beam a sync converts asks for a few entries, and the key
        // as text is written only where it is needed (a miss, or a level or
        // gain the numbers do not serve).
        struct Wanted {
            std::int64_t channel;
            std::size_t at;
            std::optional<std::int64_t> tenths;
        };
        std::vector<Wanted> wanted;
        std::string spill;
        // textKey returns a view into `keyBuf` or `spill`, which the next call overwrites, so each
        // key must be used before another is made.
        char keyBuf[64];
        const auto textKey = [&](const Wanted& w) {
            char chText[24];
            const char* chEnd = std::to_chars(chText, chText + sizeof chText, w.channel).ptr;
            return caliDataKey(keyBuf, sizeof keyBuf, spill, std::string_view(chText, chEnd), gains[w.at],
                               phases[w.at]);
        };
        for (std::int64_t ic = 0; ic < boards; ++ic) {
            if (static_cast<std::size_t>(ic) >= comList.size()) checked::indexError();
            const Value& coms = comList[static_cast<std::size_t>(ic)];
            wanted.clear();
            if (!listArg(coms).empty()) {
                // `gains` and `phases` are laid out board by board. With 4 channels, board 1
                // channel 2 reads index 1 * 4 + 2 - 1 = 5.
                for (std::int64_t ch = 1; ch <= channels; ++ch) {
                    const std::size_t at = static_cast<std::size_t>(ic * channels + ch - 1);
                    // Tenths of nullopt send this channel's search to the text key.
                    wanted.push_back(Wanted{ch, at, caliKeyTenths(gains[at])});
                }
            }
            BoardSteps* known = boardSteps(ic + 1, rfMode, false);
            // The chip level is cached per board and mode. A new chip name refreshes it and drops
            // that board's cached COM levels, which belonged to the old chip.
            if (!known || !known->chipLevel || known->chipName != chipName) {
                const std::string bk = "BOARD_" + pyfmt::repr(ic + 1);
                const Value& chipLevel = at(at(at(tableOrNone(), bk), rfMode), chipName);
                known = boardSteps(ic + 1, rfMode, true);
                known->chipName = chipName;
                known->chipLevel = &chipLevel;
                known->coms.clear();
            }
            const std::size_t boardStart = out.candidates.size();
            for (const Value& com : coms.asList()) {
                // A COM name repeated on the same board is served once. A non-text name never
                // counts as seen, so it reaches the type check below.
                const auto seen = [&](const ComCandidate& c) { return com.isText() && c.name == com.asText(); };
                if (std::any_of(out.candidates.begin() + static_cast<std::ptrdiff_t>(boardStart), out.candidates.end(),
                                seen))
                    continue;
                if (!com.isText())
                    throw TypeError("can only concatenate str (not \"" + com.typeName() + "\") to str");
                const auto same = [&](const BoardSteps::Com& c) { return c.name == com.asText(); };
                auto found = std::find_if(known->coms.begin(), known->coms.end(), same);
                if (found == known->coms.end()) {
                    // A COM level is looked up once per chip. Its step data is null when the level
                    // is not one of the file's parsed step levels.
                    const Value& level = at(*known->chipLevel, com.asText());
                    found = known->coms.insert(known->coms.end(),
                                               BoardSteps::Com{com.asText(), &level,
                                                               table_ ? table_->steps(level) : nullptr});
                }
                const Value& level = *found->level;
                const CaliStepLevel* steps = found->steps;
                ComCandidate candidate{com.asText(), out.entries.size(), wanted.size()};
                for (const Wanted& w : wanted) {
                    // at() is called only for the TypeError it raises on a level that is not a
                    // map.
                    if (!level.isMap()) at(level, textKey(w));  // the type error of a level that is no map
                    StepEntry entry;
                    if (steps) {
                        // The numeric search avoids writing the key; a gain the numbers cannot
                        // serve is searched by its text.
                        const std::size_t e =
                            w.tenths ? steps->find(w.channel, *w.tenths, phases[w.at]) : steps->find(textKey(w));
                        if (e != CaliStepLevel::npos) {
                            const CaliStepLevel::Values v = steps->values(e);
                            entry = StepEntry{true, v.gainStep, v.phaseStep, v.gainDiff, v.phaseDiff};
                        }
                    } else {
                        // Not a level of the file's step data: read as getComData
                        // would read it, and only an entry of four numbers serves.
                        Value v;
                        // Reads the entry as getComData would. Only a list whose first two members
                        // are ints or bools and whose last two are numbers is accepted; bools
                        // count as 0 or 1.
                        if (findEntry(level, textKey(w), v)) {
                            const auto step = [](const Value& x) { return x.isInt() || x.isBool(); };
                            const auto& l = v.isList() ? v.asList() : Value::List{};
                            if (l.size() < 4 || !step(l[0]) || !step(l[1]) || !l[2].isNumber() || !l[3].isNumber())
                                throw TypeError("a calibration entry must hold four numbers");
                            const auto integer = [](const Value& x) { return x.isBool() ? std::int64_t{x.asBool()} : x.asInt(); };
                            entry = StepEntry{true, integer(l[0]), integer(l[1]), l[2].asDouble(), l[3].asDouble()};
                        }
                    }
                    // A missing entry is still pushed, so each candidate keeps one entry per
                    // wanted channel.
                    if (!entry.found)
                        logger_.error("[{}] Can not find the ComData from key: {}", com.asText(), textKey(w));
                    out.entries.push_back(entry);
                }
                out.candidates.push_back(candidate);
            }
            out.boardEnd.push_back(out.candidates.size());
        }
    } catch (const std::exception& e) {
        logger_.exception("Exception to fetch ComData", e);
    }
}

void CalibrationTableManager::comDataOfFile(const std::string& rfMode, const std::string& bk,
                                            const std::string& chipName, const Value& coms,
                                            const std::vector<std::string>& keys, Value::List& result) {
    // Builds one map for the board, from each COM name to its entries in key order, with None
    // where a key is missing.
    const Value& chipLevel = at(at(at(tableOrNone(), bk), rfMode), chipName);
    Value comData = Value::map();
    for (const Value& com : coms.asList()) {
        // A repeated COM name is found in the map and skipped before its type is checked.
        if (comData.find(com)) continue;  // a repeated COM name is looked up once
        if (!com.isText()) throw TypeError("can only concatenate str (not \"" + com.typeName() + "\") to str");
        const Value& level = at(chipLevel, com.asText());
        Value::List chData;
        chData.reserve(keys.size());
        for (const std::string& k : keys) {
            if (!level.isMap()) at(level, k);  // the type error of a level that is no map
            Value entry;
            if (findEntry(level, k, entry)) {
                chData.push_back(std::move(entry));
            } else {
                logger_.error("[{}] Can not find the ComData from key: {}", com.asText(), k);
                chData.emplace_back();
            }
        }
        comData.set(com, Value(std::move(chData)));
    }
    if (logger_.enabled(log::DEBUG)) logger_.debug("[ComData] Fetched from {}: {}", bk, pyfmt::str(comData));
    result.push_back(std::move(comData));
}

bool CalibrationTableManager::findEntry(const Value& level, std::string_view key, Value& out) {
    // A parsed step level answers from its own search; `out` is set only on a hit.
    if (const CaliStepLevel* steps = table_ ? table_->steps(level) : nullptr) {
        const std::size_t e = steps->find(key);
        if (e != CaliStepLevel::npos) out = steps->value(e);
        return e != CaliStepLevel::npos;
    }
    // A table loaded as raw JSON keeps its step data as maps. Such a level
    // holds thousands of entries and every chain of every beam steer looks
    // hundreds of them up: search it by hash, not in turn.
    constexpr std::size_t kIndexFrom = 32;
    const Value* found = nullptr;
    if (level.size() < kIndexFrom) {
        found = level.find(key);
    } else {
        // The index is kept per level address in levelIndex_ and built on the first search of that
        // level. Keys that are not text are left out of it.
        auto [it, fresh] = levelIndex_.try_emplace(&level);
        if (fresh) {
            it->second.reserve(level.size());
            // The first of equal keys wins, as a look-up in turn would find it.
            for (const auto& [k, v] : level.asMap())
                if (k.isText()) it->second.emplace(k.asText(), &v);
        }
        const auto e = it->second.find(key);
        if (e != it->second.end()) found = e->second;
    }
    if (found) out = *found;
    return found != nullptr;
}

void CalibrationTableManager::splitComRuns(const Value& table, Value::List& result) const {
    // Every element must be a map from dotted keys to values. The text between the second and
    // third dots is the COM name, so "TX.DATA_CHIP_1.COM3.2_25_45" goes under "COM3". A key with
    // fewer than two dots raises an IndexError.
    for (const Value& element : listArg(table)) {
        if (!element.isMap()) throw TypeError("'" + element.typeName() + "' object has no attribute 'keys'");
        Value comData = Value::map();
        for (const auto& [key, value] : element.asMap()) {
            if (!key.isText()) throw TypeError("'" + key.typeName() + "' object has no attribute 'split'");
            const std::string& k = key.asText();
            const auto d1 = k.find('.');
            const auto d2 = d1 == std::string::npos ? d1 : k.find('.', d1 + 1);
            if (d2 == std::string::npos) checked::indexError();
            const auto d3 = k.find('.', d2 + 1);
            const std::string_view com =
                std::string_view(k).substr(d2 + 1, d3 == std::string::npos ? std::string::npos : d3 - d2 - 1);
            // A COM whose keys come back in two runs keeps both runs.
            Value* chData = comData.find(com);
            if (!chData) {
                comData.set(Value(com), Value::list());
                chData = comData.find(com);
            }
            // Values are appended in answer order under their COM name.
            chData->push(value);
        }
        result.push_back(std::move(comData));
    }
}

std::variant<Value, RetType> CalibrationTableManager::getBoardsOffset(const std::vector<std::int64_t>& boards,
                                                                     const std::string& rfMode, std::int64_t chip) {
    StoreLock lk(mu_);
    // Kept per boards and chip: a call for other boards must not get the
    // offsets of the boards that happened to be asked first.
    auto key = std::make_pair(boards, chip);
    // The cache holds both modes for each list of boards and chip; a hit returns only the
    // requested mode.
    auto found = allOffset_.find(key);
    if (found != allOffset_.end()) {
        logger_.debug("Fetch {} Offset from cache", rfMode);
        return at(found->second, rfMode);
    }
    Value offsets;
    // Only a TableDbError is turned into a returned result; any other failure propagates and
    // leaves the cache unchanged.
    try {
        offsets = collectOffsets(boards, chip);
    } catch (const TableDbError& e) {
        logger_.error("Exception: {}", e.ret().str());
        return e.ret();
    }
    // Kept only once both modes converted, so a failed conversion leaves
    // no half-filled cache behind.
    found = allOffset_.emplace(std::move(key), std::move(offsets)).first;
    // A mode name missing from both modes throws here, after the entry was cached.
    return at(found->second, rfMode);
}

Value CalibrationTableManager::collectOffsets(const std::vector<std::int64_t>& boards, std::int64_t chip) {
    const std::string chipKey = "OFFSET_CHIP_" + pyfmt::repr(chip);
    // On the database the guard clears the adapter's queue however the collection ends.
    QueueGuard guard{source_ == Source::Database ? db_.get() : nullptr};
    // Takes the channel values of a map in its stored order and drops the channel keys.
    auto valuesOf = [](const Value& channels) {
        if (!channels.isMap()) throw TypeError("'" + channels.typeName() + "' object has no attribute 'values'");
        Value::List values;
        for (const auto& kv : channels.asMap()) values.push_back(kv.second);
        return Value(std::move(values));
    };
    auto logBoard = [&](std::string_view m, std::size_t i, const Value& entry) {
        if (i >= boards.size()) checked::indexError();
        logger_.debug("OFFSET_{}: brd:{}, offsets:{}", m, boards[i], pyfmt::str(entry));
    };
    Value all = Value::map();
    for (RFMode mode : {RFMode::TX, RFMode::RX}) {
        const std::string_view m = enumName(mode);
        Value::List list;
        if (source_ != Source::Database) {
            for (std::size_t i = 0; i < boards.size(); ++i) {
                const std::string bk = "BOARD_" + pyfmt::repr(boards[i]);
                list.push_back(valuesOf(at(at(at(tableOrNone(), bk), m), chipKey)));
                logBoard(m, i, list.back());
            }
        } else if (!boards.empty()) {
            Value raw;
            for (std::size_t i = 0; i < boards.size(); ++i) {
                // Every board but the last only queues its request; the last one runs the batch
                // and carries the answer.
                const bool apply = i + 1 == boards.size();
                const RetType r = db_->query(Value::list({Value(m), Value(chipKey)}),
                                             "BOARD_" + pyfmt::repr(boards[i]), apply);
                if (apply) raw = r.data;
            }
            // One board's answer comes back unwrapped as the channel map itself.
            if (boards.size() == 1) {
                // One board: the database unwraps the answer to the channel map.
                list.push_back(valuesOf(raw));
                logBoard(m, 0, list.back());
            } else {
                std::size_t i = 0;
                // Several boards come back as a list of maps. Each map's values are channel maps,
                // and each adds a list to this mode's result.
                for (const Value& element : listArg(raw)) {
                    if (!element.isMap())
                        throw TypeError("'" + element.typeName() + "' object has no attribute 'values'");
                    for (const auto& kv : element.asMap()) list.push_back(valuesOf(kv.second));
                    if (i >= list.size()) checked::indexError();
                    logBoard(m, i, list[i]);
                    ++i;
                }
            }
        }
        all.set(Value(m), Value(std::move(list)));
    }
    return all;
}

Value CalibrationTableManager::getTC() {
    StoreLock lk(mu_);
    // Walks boards times ICs per board positions, each read as "BOARD_<n>" from one.
    const std::int64_t positions = layout_.boards * layout_.icsPerBoard;
    Value::List chain;
    for (std::int64_t p = 0; p < positions; ++p) {
        const std::string bk = "BOARD_" + pyfmt::repr(p + 1);
        Value::List ic;
        // With polarization support each position holds the horizontal then the vertical TC entry
        // as stored.
        if (supportPolar_) {
            const Value& tc = at(at(tableOrNone(), bk), "TC");
            for (POLARIZATION q : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL}) ic.push_back(at(tc, enumName(q)));
        } else {
            // Otherwise each position holds the TX values followed by the RX values, each
            // converted with host::toInt; the database is asked once per position and mode.
            for (RFMode mode : {RFMode::TX, RFMode::RX}) {
                const std::string_view m = enumName(mode);
                Value fetched;
                const Value* values = nullptr;
                if (source_ == Source::Database) {
                    fetched = db_->query(Value::list({Value(m), Value("TC")}), bk).data;
                    values = &fetched;
                } else {
                    values = &at(at(at(tableOrNone(), bk), m), "TC");
                }
                if (!values->isList()) throw TypeError("'" + values->typeName() + "' object is not iterable");
                for (const Value& v : values->asList()) ic.emplace_back(host::toInt(v));
            }
        }
        chain.emplace_back(Value::list(std::move(ic)));
    }
    // The chain of positions is returned inside one more list.
    return Value::list({Value::list(std::move(chain))});
}

// Callers hold the lock. Once built, the cache serves every later range query until something
// resets allXXXDR_.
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

Value CalibrationTableManager::buildRanges() {
    const Value& table = tableOrNone();
    // Every board of the layout is read, boards times ICs per board, so each one must exist in the
    // table or the database.
    const std::int64_t boards = layout_.boards * layout_.icsPerBoard;
    std::vector<const char*> fields = {"COMDR", "ELEDR"};
    if (!supportPolar_) fields.push_back("COMSTEPDR");
    Value cache = Value::map();
    // Each field maps to two lists, indexed by the mode's integer value; each board of that mode
    // is appended in order.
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
                // With polarization support each board's entry is a map from polarization name to
                // that polarization's field.
                if (supportPolar_) {
                    entry = Value::map();
                    for (POLARIZATION q : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL}) {
                        const std::string_view qn = enumName(q);
                        entry.set(Value(qn), at(at(board, qn), f));
                    }
                } else {
                    entry = at(board, f);
                    // A list of one element is unwrapped to that element, so [x] is kept as x.
                    if (entry.isList() && entry.asList().size() == 1) entry = Value(entry.asList()[0]);
                }
                (*cache.find(std::string_view(f))).asList()[pos].push(std::move(entry));
            }
        }
    }
    logger_.info("All DR: {}", pyfmt::repr(cache));
    return cache;
}

void CalibrationTableManager::addWebBoard(Value& cache, const std::string& bk, std::string_view m, std::size_t pos) {
    const Value mode(m);
    // Asks for all three fields of the board in one query. With polarization support COMSTEPDR is
    // not in the cache, so its answer is dropped below.
    const RetType r = db_->query(Value::list({Value::list({mode, Value("COMDR")}), Value::list({mode, Value("ELEDR")}),
                                              Value::list({mode, Value("COMSTEPDR")})}),
                                 bk);
    // The answer maps each asked path ("TX.COMDR") to its value; a single
    // value means the database knew one path only, which leaves the board
    // incomplete.
    if (!r.data.isMap())
        throw TableDbError(RetCode::ERROR_DB_FEEDBACK, "incomplete ranges of " + bk);
    for (const auto& [key, value] : r.data.asMap()) {
        // The part after the last dot names the cache field: "TX.COMDR" goes to "COMDR". A key
        // with no dot is used whole, and an unknown field is skipped.
        const std::string k = key.isText() ? key.asText() : pyfmt::str(key);
        const auto dot = k.rfind('.');
        Value* list = cache.find(std::string_view(dot == std::string::npos ? k : k.substr(dot + 1)));
        if (!list) continue;
        Value entry = value;
        // A list of one element is unwrapped as in buildRanges, so both sources fill the cache in
        // the same shape.
        if (entry.isList() && entry.asList().size() == 1) entry = Value(entry.asList()[0]);
        list->asList()[pos].push(std::move(entry));
    }
}

}  // namespace orvanta::tables
