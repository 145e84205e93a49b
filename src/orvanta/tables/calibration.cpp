/*
 * Keeps one device's calibration table for its current frequency, drawn from the built-in table,
 * the table database or a files directory, behind one lock (mu_). Every public method takes the
 * lock and then calls only the *Locked helpers, checkHeader and readTable, which expect it held.
 * Loading runs in stages: searchLocked finds the file and refreshes freqList_, readTable parses
 * and checks its header, and only then is table_ swapped. tableReplaced then drops the indexes
 * that point into the old table and issues a new generation. The constructor is the one caller
 * that searches without the lock, before the store can be shared.
 */
#include "orvanta/tables/calibration.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/files.hpp"
#include "orvanta/base/json.hpp"
#include "orvanta/base/log_names.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/base/ver.hpp"
#include "orvanta/tables/calibration_store_detail.hpp"

namespace orvanta::tables {

using cali_detail::at;
using cali_detail::StoreLock;

namespace {

namespace fs = std::filesystem;

// A shared empty value, so tableOrNone can hand back a reference that stays valid after it
// returns.
const Value& none() {
    static const Value kNone;
    return kNone;
}

// Numbers the tables of every store, so that a reader's index of one table
// never passes for another's (see LockedTable::generation).
std::uint64_t nextTableGeneration() {
    // Relaxed order is enough: only uniqueness matters, and the first number given is 1, never 0.
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Expects a four-character extension, as searchLocked guarantees with ".csv": "/d/S1_28GHz.csv"
// becomes "/d/S1_28GHz.json".
std::string exportPath(const std::string& csvPath) {
    // Only the extension changes: a folder whose name holds "csv" stays the folder.
    return csvPath.substr(0, csvPath.size() - 4) + ".json";
}

}  // namespace

CalibrationTableManager::CalibrationTableManager(std::string sn, double freq, CaliLayout layout, bool supportPolar,
                                                 bool isWebMode, bool fetchCsvFromFile, Value freqAsGiven)
    : logger_(log::names::kCaliTable),
      sn_(std::move(sn)),
      freq_(freq),
      supportPolar_(supportPolar),
      webMode_(isWebMode),
      layout_(layout),
      tableGeneration_(nextTableGeneration()) {
    // The built-in source has a fixed list of seven frequencies, 26.5 to 29.5 GHz in steps of 0.5,
    // and its one table serves all of them.
    if (supportPolar_) {
        source_ = Source::BuiltIn;
        for (int tenths = 265; tenths <= 295; tenths += 5) freqList_.push_back(tenths / 10.0);
        table_ = std::make_shared<const CaliTable>(vornCali());
    } else if (webMode_) {
        source_ = Source::Database;
        // The database is asked with the frequency as the caller wrote it when one is given, so 28
        // and 28.0 can reach it as written.
        db_ = std::make_unique<TableDb>(
            "calibration", Value::map({{Value("sn"), Value(sn_)},
                                       {Value("frequency"), freqAsGiven.isNone() ? Value(freq) : freqAsGiven}}));
    } else {
        source_ = Source::Files;
        // An empty map until parse succeeds, so readers always find a tree; the search below only
        // fills freqList_, and its path is dropped.
        table_ = std::make_shared<const CaliTable>(std::make_shared<const Value>(Value::map()));
        if (fetchCsvFromFile) {
            defaultDir_ = utils::getFilesDir();
            pathCali_ = std::string();
            searchLocked(".csv", freq_);
        }
    }
}

double CalibrationTableManager::freq() const {
    StoreLock lk(mu_);
    return freq_;
}

CalibrationTableManager::~CalibrationTableManager() = default;

Value CalibrationTableManager::freqList() const {
    StoreLock lk(mu_);
    // The database list is only what the last getFrequencyList fetched; it starts empty.
    if (source_ == Source::Database) return webFreqList_;
    Value::List list;
    for (double f : freqList_) list.emplace_back(f);
    return Value(std::move(list));
}

std::shared_ptr<const CaliTable> CalibrationTableManager::storedTable() const {
    StoreLock lk(mu_);
    return table_;
}

std::shared_ptr<const Value> CalibrationTableManager::caliTable() const {
    std::shared_ptr<const CaliTable> table = storedTable();
    if (!table) return nullptr;
    // The built-in table and a raw JSON one are their tree: shared, not copied.
    if (!table->hasSteps()) return std::shared_ptr<const Value>(table, &table->tree());
    // Step tables are kept in columns, so the nested map is built anew on each call.
    return std::make_shared<const Value>(table->nested());
}

std::optional<std::string> CalibrationTableManager::pathCali() const {
    StoreLock lk(mu_);
    return pathCali_;
}

// ---- table location ---------------------------------------------------------

std::optional<std::string> CalibrationTableManager::searchCaliFile(const std::string& extension) {
    StoreLock lk(mu_);
    return searchLocked(extension, freq_);
}

std::optional<std::string> CalibrationTableManager::searchLocked(const std::string& extension, double freq) {
    // Without a directory the previous frequency list is kept; every later path clears it first,
    // even when the serial number is refused.
    if (!defaultDir_) return std::nullopt;
    freqList_.clear();
    if (!files::isSafeName(sn_)) {
        logger_.error("Serial number {} cannot name a calibration file", pyfmt::reprText(sn_));
        return std::nullopt;
    }
    // Names are matched as text, never as a pattern: "<serial>_<number>GHz<ext>"
    // exactly, so "S12_28GHz.csv" is no table of "S1".
    const std::string prefix = sn_ + "_";
    const std::string suffix = "GHz" + extension;
    std::vector<std::string> names;
    std::error_code ec;
    // A directory error ends the scan quietly with the names read so far.
    for (fs::directory_iterator it(*defaultDir_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // The strict size check leaves at least one character for the number between prefix and
        // suffix.
        if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix))
            names.push_back(std::move(name));
    }
    // Sorting makes the result independent of directory order: when "S1_28GHz.csv" and
    // "S1_28.0GHz.csv" both read as 28, the later name in sort order wins ("28GHz", since '.'
    // sorts before 'G'), and both add 28 to the list.
    std::sort(names.begin(), names.end());
    std::optional<std::string> found;
    for (const auto& name : names) {
        const std::string_view number =
            std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        // A name such as "S1_X_28GHz.csv" belongs to serial "S1_X", not "S1", and is skipped here.
        if (number.find('_') != std::string_view::npos) continue;
        const auto f = pyfmt::parseFloat(number);
        if (!f || !std::isfinite(*f)) continue;
        auto path = files::pathInside(*defaultDir_, name);
        if (!path) continue;
        // Exact comparison of doubles: "28.00" matches 28, while "27.999" does not.
        if (*f == freq) found = std::move(path);
        freqList_.push_back(*f);
    }
    std::sort(freqList_.begin(), freqList_.end());
    return found;
}

RetType CalibrationTableManager::checkCaliTableLocation() {
    StoreLock lk(mu_);
    // Web mode always reports a location; the file sources report whether any frequency file was
    // found.
    if (webMode_) return RetType::ok(Value(true));
    searchLocked(".csv", freq_);
    return RetType::ok(Value(!freqList_.empty()));
}

RetType CalibrationTableManager::getFrequencyList(bool forceRefresh) {
    StoreLock lk(mu_);
    if (source_ == Source::Database) {
        try {
            // The list is replaced only on success; a failure returns the database's result and
            // leaves the old list.
            webFreqList_ = db_->getTableList("Freq").data;
        } catch (const TableDbError& e) {
            logger_.error("Exception: {}", e.ret().str());
            return e.ret();
        }
        return RetType::ok(webFreqList_);
    }
    // The built-in list is fixed, and the file list is rescanned only on request.
    if (source_ == Source::Files && forceRefresh) searchLocked(".csv", freq_);
    Value::List list;
    for (double f : freqList_) list.emplace_back(f);
    return RetType::ok(Value(std::move(list)));
}

RetType CalibrationTableManager::queryCaliTableVer() {
    StoreLock lk(mu_);
    if (source_ == Source::Database) {
        try {
            return db_->query(Value("VER"));
        } catch (const TableDbError& e) {
            logger_.error("Exception: {}", e.ret().str());
            return e.ret();
        } catch (const std::exception&) {
            // Any other failure of the database query reads as a missing table.
            return RetType(RetCode::ERROR_BF_CALI_INCOMPLTE, "Can not found any calibration table");
        }
    }
    if (table_ && table_->tree().isMap())
        if (const Value* ver = table_->tree().find(std::string_view("VER"))) return RetType::ok(*ver);
    return RetType(RetCode::ERROR_BF_CALI_INCOMPLTE, "Can not found any calibration table");
}

// ---- loading ------------------------------------------------------------------

RetType CalibrationTableManager::basicCheck(const Value& table) const {
    StoreLock lk(mu_);
    return checkHeader(table, freq_);
}

RetType CalibrationTableManager::checkHeader(const Value& table, double freq) const {
    const char* refusal = nullptr;
    // Checks run in order (version, then serial, then centre frequency), and the first failure is
    // the one reported.
    if (VER(at(table, "VER").asText()) < VER(std::string_view(kVerLimit))) {
        refusal = "Version of Cali table is too low, please upgrade it.";
    } else if (at(table, "SN").asText() != sn_) {
        refusal = "Wrong SN!";
    } else {
        const std::string& center = at(table, "FCENTER").asText();
        const auto f = pyfmt::parseFloat(center);
        // A centre frequency that is not a number throws rather than returning a refusal.
        if (!f) throw ValueError("could not convert string to float: " + pyfmt::reprText(center));
        if (*f != freq) refusal = "Wrong Freq";
    }
    // A default RetType is the accepted result.
    if (!refusal) return RetType();
    RetType ret(RetCode::ERROR_BF_CALI_INCOMPLTE, refusal);
    logger_.error("{}", ret.str());
    return ret;
}

RetType CalibrationTableManager::parse(double freq, bool exportToJson, Value freqAsGiven) {
    // Declared before the lock, so the replaced table is freed after the
    // lock is let go: a large table takes a while to free, and readers of
    // the store need not wait for that.
    std::shared_ptr<const CaliTable> replaced;
    StoreLock lk(mu_);
    if (source_ == Source::Database) {
        // The caches are cleared and the frequency changed before the database answers, so a
        // failed setFreq still leaves them changed.
        freq_ = freq;
        allXXXDR_.reset();
        allComData_.clear();
        allOffset_.clear();
        return db_->setFreq(freqAsGiven.isNone() ? Value(freq) : std::move(freqAsGiven));
    }
    // The search uses the new frequency, so freqList_ is refreshed even when the load then fails.
    const auto path = searchLocked(".csv", freq);
    logger_.info("Cali file path: {}", path ? *path : std::string("False"));
    if (!path) {
        RetType ret(RetCode::ERROR_BF_CALI_PATH, "Can not find file for Cali table");
        logger_.error("{}", ret.str());
        return ret;
    }
    std::string text;
    try {
        // A read failure, such as a file over the size limit, leaves table, frequency and path as
        // they were.
        text = files::readBounded(*path, kMaxCaliFileBytes);
    } catch (const std::exception& e) {
        RetType ret(RetCode::ERROR_BF_CALI_PARSE, "parse exception");
        logger_.exception(ret.str(), e);
        return ret;
    }
    return readTable(text, path, exportToJson, true, freq, replaced);
}

RetType CalibrationTableManager::parseText(std::string_view text, bool exportToJson) {
    std::shared_ptr<const CaliTable> replaced;  // freed after the lock, as in parse()
    StoreLock lk(mu_);
    // The header is checked against the current frequency, and neither frequency nor path is
    // committed.
    return readTable(text, std::nullopt, exportToJson, false, freq_, replaced);
}

RetType CalibrationTableManager::readTable(std::string_view text, const std::optional<std::string>& path,
                                           bool exportToJson, bool commitFrequency, double freq,
                                           std::shared_ptr<const CaliTable>& replaced) {
    CaliTableReader reader(
        layout_, [this, freq](const Value& header) { return checkHeader(header, freq); }, logger_);
    RetType ret;
    try {
        reader.read(text);
        // ended() means the reader reached the end; a header refused by checkHeader still ends it
        // but carries that refusal.
        if (reader.ended()) {
            if (reader.refused()) ret = *reader.refused();
            logger_.info("{} parsing done", path ? *path : pathCali_.value_or(""));
        } else {
            ret = RetType(RetCode::ERROR_BF_CALI_PARSE, "cali file is broken");
            logger_.error("{}", ret.str());
        }
    } catch (const std::exception& e) {
        ret = RetType(RetCode::ERROR_BF_CALI_PARSE, "parse exception");
        logger_.exception(ret.str(), e);
    }
    // Taken even on failure, since the export below needs it; it is dropped unless the result is
    // ok.
    std::shared_ptr<const CaliTable> table = reader.takeStored();
    // Only a table read completely is exported: the export is the JSON table
    // that parseRawJson loads, and a partial one must not replace it.
    if (exportToJson && path && ret.isOk()) {
        const std::string target = exportPath(*path);
        try {
            files::writeAtomic(target, json::dumps(table->nested(), 4, false));
        } catch (const std::exception& e) {
            // A failed export is only logged and does not undo the load.
            logger_.exception("Can not write the JSON export " + target, e);
        }
    }
    if (!ret.isOk()) return ret;
    // The old table moves to the caller's holder, to be freed after the lock is released.
    replaced = std::exchange(table_, std::move(table));
    tableReplaced();
    // Only a file load commits its frequency and path; parseText keeps the frequency caches.
    if (commitFrequency) {
        freq_ = freq;
        pathCali_ = path;
        allXXXDR_.reset();
        allComData_.clear();
        allOffset_.clear();
    }
    return ret;
}

RetType CalibrationTableManager::parseRawJson() {
    StoreLock lk(mu_);
    const auto path = searchLocked(".json", freq_);
    if (!path) return RetType(RetCode::ERROR_BF_CALI_PARSE, "cali file error");
    // Read or JSON errors propagate as exceptions; the header is not checked.
    Value table = json::loads(files::readBounded(*path, kMaxCaliFileBytes));
    const std::string shown = pyfmt::str(table) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
    // The old table is freed here, under the lock.
    tableReplaced();
    table_ = std::make_shared<const CaliTable>(std::make_shared<const Value>(std::move(table)));
    return RetType();
}

const Value& CalibrationTableManager::tableOrNone() const { return table_ ? table_->tree() : none(); }

void CalibrationTableManager::tableReplaced() {
    levelIndex_.clear();
    stepRanges_.clear();
    tableGeneration_ = nextTableGeneration();
}

// A type-erased call, so the lock code is not a template; the LockedTable is valid only during
// `call`.
void CalibrationTableManager::runLocked(void (*call)(void*, LockedTable&), void* read) {
    StoreLock lk(mu_);
    LockedTable table(*this);
    call(read, table);
}

}  // namespace orvanta::tables
