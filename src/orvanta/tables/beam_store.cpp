/*
 * Keeps one device's beam table in memory behind a lock that may be shared with other stores.
 * Outside web mode it mirrors the table to a file named from the serial number, frequency and kit.
 * load sets the frequency and kit and drops the old table. It then either hands the work to a
 * callback, or reads the file, upgrading it, keeping a backup and rewriting it, and generates a
 * default table when no file exists. Reads and edits need a loaded table and answer "not ready"
 * otherwise. Edits go through beam_edit's functions with the context from context(), and a save
 * either passes keyword arguments to a callback or writes the rendered text to path_.
 */
#include "orvanta/tables/beam_store.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/files.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/log_names.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/tables/enums.hpp"

namespace orvanta::tables {

namespace {

namespace fs = std::filesystem;

// Backup names run .bak, then .bak2 up to .bak100; once all of them exist, keepBackup throws.
constexpr int kMaxBackups = 100;

// Builds the keyword-argument map that a callback receives.
Value kwargs(std::initializer_list<std::pair<const char*, Value>> items) {
    Value map = Value::map();
    for (const auto& [k, v] : items) map.set(k, v);
    return map;
}

}  // namespace

// When a lock is given, the store shares it with every other holder of the pointer, and lockOwner_
// keeps it alive as long as this store; mutex_ is a reference to it. Web mode leaves the folder
// unset, so load computes no path and only a callback can supply the table.
BeamPatternTableManager::BeamPatternTableManager(std::string sn, std::int64_t devtype, std::int64_t numBeam,
                                                 BeamLayout layout, BeamChecks checks, bool webMode,
                                                 const std::string& filesDir,
                                                 std::shared_ptr<wait::OwnedMutex> sharedLock)
    : lockOwner_(sharedLock ? std::move(sharedLock) : std::make_shared<wait::OwnedMutex>()),
      mutex_(*lockOwner_),
      logger_(log::names::kBeamTable),
      webMode_(webMode),
      checks_(std::move(checks)),
      sn_(std::move(sn)),
      devtype_(devtype),
      numBeam_(numBeam),
      layout_(layout) {
    if (!webMode_) defaultDir_ = (fs::path(filesDir) / "BeamTable").string();
}

void BeamPatternTableManager::updateFreq(Value freq, Value dr, Value comdr, Value eledr) {
    auto lk = wait::lock(mutex_);
    // The ranges decide the default channel beam, so both cached defaults are dropped and the next
    // read rebuilds them. The file path is not recomputed here; only load does that.
    freq_ = std::move(freq);
    ranges_ = BeamRanges{std::move(dr), std::move(comdr), std::move(eledr)};
    for (auto& d : defaultChannel_) d.reset();
}

void BeamPatternTableManager::updateAAKit(std::string kitName) {
    auto lk = wait::lock(mutex_);
    // Only the name changes; the path and the table still belong to the kit of the last load.
    aakit_ = std::move(kitName);
}

// Returns a copy of the whole table: nullopt before a load succeeds, or after one fails.
std::optional<Value> BeamPatternTableManager::beamTable() const {
    auto lk = wait::lock(mutex_);
    return table_;
}

std::string BeamPatternTableManager::path() const {
    auto lk = wait::lock(mutex_);
    return path_;
}

Value BeamPatternTableManager::freq() const {
    auto lk = wait::lock(mutex_);
    return freq_;
}

std::string BeamPatternTableManager::aakit() const {
    auto lk = wait::lock(mutex_);
    return aakit_;
}

BeamRanges BeamPatternTableManager::ranges() const {
    auto lk = wait::lock(mutex_);
    return ranges_;
}

// The context refers to this store's members, so it is only used while the lock is held. Outside
// web mode, each edited entry must render through beamTableText, or the edit is undone.
BeamEditContext BeamPatternTableManager::context() const {
    BeamEditContext ctx{layout_, ranges_, numBeam_, checks_, logger_};
    if (!webMode_) ctx.unsaveable = [this](const Value&, const Value& entry) { return unsaveable(entry); };
    return ctx;
}

// Renders `v` once. When `text` is given, the rendered text is kept so the save that follows need
// not render again. Any rendering error becomes a logged file error instead of an exception.
std::optional<RetType> BeamPatternTableManager::unsaveable(const Value& v, std::optional<std::string>* text) const {
    try {
        std::string made = beamTableText(v);
        if (text) *text = std::move(made);
        return std::nullopt;
    } catch (const std::exception& e) {
        RetType ret(RetCode::ERROR_BF_BEAM_FILE, "BeamFile saving exception");
        logger_.exception(*ret.msg, e);
        return ret;
    }
}

RetType BeamPatternTableManager::notReady() const {
    RetType ret(RetCode::ERROR_BF_BEAM, "BeamTable is not ready");
    logger_.error("{}", *ret.msg);
    return ret;
}

// ---- file -----------------------------------------------------------------------

std::string BeamPatternTableManager::tablePath() const {
    // Both names go into the file name, so each must pass isSafeName, though an empty kit name is
    // allowed. A refusal returns an empty path, which readFile and saveUnlocked later turn into an
    // errno 2 OSError.
    if (!files::isSafeName(sn_) || (!aakit_.empty() && !files::isSafeName(aakit_))) {
        logger_.error("Serial number {} or kit name {} cannot name a beam table file", pyfmt::reprText(sn_),
                      pyfmt::reprText(aakit_));
        return {};
    }
    // An empty result is logged as a path outside defaultDir_ and answered with an empty path.
    auto path = files::pathInside(defaultDir_, beamFileName(sn_, freq_, aakit_));
    if (!path) {
        logger_.error("The beam table file of {} would lie outside {}", pyfmt::reprText(sn_), defaultDir_);
        return {};
    }
    return *path;
}

RetType BeamPatternTableManager::saveToBeamTableFile(const Callback& callback, const std::optional<Value>& newTable) {
    auto lk = wait::lock(mutex_);
    return saveUnlocked(callback, newTable);
}

RetType BeamPatternTableManager::saveUnlocked(const Callback& callback, const std::optional<Value>& newTable,
                                              const std::string* text) {
    // A callback takes over the whole save: it gets func_name, plus new_table only when one is
    // given, and its result is returned unchanged.
    if (callback) {
        Value args = kwargs({{"func_name", Value("_saveToBeamTableFile")}});
        if (newTable) args.set("new_table", *newTable);
        return callback(args);
    }
    try {
        logger_.debug("Saving beam file to {}", path_);
        // Raised as for opening an empty path, so the handler below reports it as a file error.
        if (path_.empty()) throw OSError("[Errno 2] No such file or directory: ''", 2);
        if (!newTable && !table_) throw TypeError("there is no beam table to save");
        // The precomputed text comes first, then newTable, then the stored table.
        files::writeAtomic(path_, text ? *text : beamTableText(newTable ? *newTable : *table_));
        return RetType();
    } catch (const std::exception& e) {
        RetType ret(RetCode::ERROR_BF_BEAM_FILE, "BeamFile saving exception");
        logger_.exception(*ret.msg, e);
        return ret;
    }
}

// Takes the first backup name with nothing at it; symlink_status counts a link as taken even when
// its target is missing. The original text is written unchanged, before readFile rewrites the file
// in the new layout.
void BeamPatternTableManager::keepBackup(const std::string& original) const {
    for (int k = 1; k <= kMaxBackups; ++k) {
        const std::string backup = path_ + (k == 1 ? std::string(".bak") : fmt::format(".bak{}", k));
        std::error_code ec;
        if (fs::exists(fs::symlink_status(backup, ec))) continue;
        files::writeAtomic(backup, original);
        logger_.info("Kept the beam table file of the older layout as {}", backup);
        return;
    }
    throw OSError("no free backup name for " + path_);
}

// ---- loading --------------------------------------------------------------------

RetType BeamPatternTableManager::load(Value freq, std::string aakit, const Callback& callback) {
    auto lk = wait::lock(mutex_);
    // A bool is accepted and logged as 0.0 or 1.0. A frequency of 28 logs as "28.0GHz".
    if (!freq.isNumber() && !freq.isBool())
        throw TypeError("the frequency must be a number, not '" + freq.typeName() + "'");
    const double f = freq.isBool() ? double(freq.asBool()) : freq.asDouble();
    logger_.info("Loading Beam Table by: {}GHz, AAKIT_NAME: '{}'", pyfmt::fixed(f, 1), aakit);
    // The old table goes first, so a failed load leaves the store not ready instead of holding the
    // previous frequency's table.
    table_.reset();
    freq_ = std::move(freq);
    aakit_ = std::move(aakit);
    // path_ is set only here, so in web mode it stays empty.
    if (!webMode_) path_ = tablePath();
    // With a callback, the load is handed off entirely, with its parameters and no check
    // functions. The table stays unset here, and getBatchBeamPattern installs what comes back.
    if (callback) {
        return callback(kwargs({{"func_name", Value("_load")},
                                {"freq", freq_},
                                {"aakit", Value(aakit_)},
                                {"devtype", Value(devtype_)},
                                {"num_beam", Value(numBeam_)},
                                {"rf_layout", Value::tuple({Value(layout_.boards), Value(layout_.icsPerBoard),
                                                            Value(layout_.channelsPerIc)})},
                                {"check_funcs", Value()}}));
    }
    try {
        return readFile();
    } catch (const std::exception& e) {
        // Reset so that nothing from a failed read stays loaded.
        table_.reset();
        RetType ret(RetCode::ERROR_BF_BEAM, "BeamTable loading exception");
        logger_.exception(*ret.msg, e);
        return ret;
    }
}

RetType BeamPatternTableManager::readFile() {
    if (path_.empty()) throw OSError("[Errno 2] No such file or directory: ''", 2);
    std::error_code ec;
    // A missing file is not an error: the folder is created, and a default table is generated and
    // written.
    if (!fs::exists(path_, ec)) {
        fs::create_directories(defaultDir_, ec);
        if (ec) throw OSError::fromErrno(ec.value());
        return generateDefaultBeamTableFile();
    }
    // The read is capped at kMaxBeamFileBytes.
    const std::string text = files::readBounded(path_, kMaxBeamFileBytes);
    Value table = readBeamTableText(text);
    Value version;
    bool upgraded = false;
    // A table with VERSION is taken in the current layout. One without it goes through
    // upgradeBeamTable, which may refuse.
    if (const Value* v = table.find(std::string_view("VERSION"))) {
        version = *v;
        logger_.info("Beam Table version: {}", pyfmt::str(version));
    } else {
        UpgradeResult up = upgradeBeamTable(
            table, UpgradeContext{layout_, ranges_, devtype_, freq_, aakit_, logger_});
        if (up.refused) return *up.refused;
        version = std::move(up.version);
        upgraded = true;
    }
    logger_.info("Loaded Beam Table from: {}", path_);
    // This only logs; the version is not changed here.
    if (version != Value(currentBeamTableVersion()))
        logger_.info("Upgrade Beam Table version to {}", kBeamTableVersion);
    // The text from before the upgrade is kept under a backup name before the save below
    // overwrites the file. A backup failure throws and ends the load.
    if (upgraded) keepBackup(text);
    table_ = std::move(table);
    // The file is rewritten after every successful read. If that write fails, the table stays
    // loaded but the failure is returned.
    RetType saved = saveUnlocked({}, std::nullopt);
    if (!saved.isOk()) return saved;
    return RetType::ok(*table_);
}

RetType BeamPatternTableManager::generateDefaultBeamTableFile() {
    // Also called from readFile under load's lock, so the same thread takes this lock a second
    // time.
    auto lk = wait::lock(mutex_);
    try {
        logger_.info("Generate Beam Table: {}", path_);
        table_ = defaultBeamTable(sn_, devtype_, freq_, aakit_);
        // saveUnlocked logs its own failure, and the default table is returned either way.
        saveUnlocked({}, std::nullopt);
        return RetType::ok(*table_);
    } catch (const std::exception& e) {
        RetType ret(RetCode::ERROR_BF_BEAM, "BeamTable generating exception");
        logger_.exception(*ret.msg, e);
        return ret;
    }
}

void BeamPatternTableManager::generateDefaultBeam(Value& beam, BeamType type, RFMode mode) const {
    auto lk = wait::lock(mutex_);
    fillDefaultBeam(beam, type, mode, layout_, ranges_);
}

// ---- reads ----------------------------------------------------------------------

RetType BeamPatternTableManager::getBeamIdStorage() const { return RetType::ok(Value(numBeam_)); }

const Value& BeamPatternTableManager::defaultChannelBeam(RFMode mode) {
    // Slot 0 caches TX and slot 1 caches RX, each built on its first use after construction or
    // updateFreq. The returned reference is valid until the next updateFreq, so callers hold the
    // lock while they use it.
    std::optional<Value>& d = defaultChannel_[mode == RFMode::TX ? 0 : 1];
    if (!d) d = defaultBeam(BeamType::CHANNEL, mode, layout_, ranges_);
    return *d;
}

RetType BeamPatternTableManager::getBeamPattern(const Value& mode, std::int64_t beamId) {
    auto lk = wait::lock(mutex_);
    if (!table_) return notReady();
    const RFMode m = rfModeOf(mode);
    const Value* stored = nullptr;
    if (auto refused = findBeam(*table_, m, beamId, context(), stored)) return std::move(*refused);
    // Returns a copy of either the stored beam or the cached default.
    return RetType::ok(stored ? *stored : defaultChannelBeam(m));
}

RetType BeamPatternTableManager::visitBeam(RFMode mode, std::int64_t beamId,
                                           const std::function<void(const Value& beam, bool unset)>& use) {
    auto lk = wait::lock(mutex_);
    if (!table_) return notReady();
    const Value* stored = nullptr;
    if (auto refused = findBeam(*table_, mode, beamId, context(), stored)) return std::move(*refused);
    // `use` runs under the lock without a copy; `unset` is true when the default stands in for a
    // beam never set.
    use(stored ? *stored : defaultChannelBeam(mode), stored == nullptr);
    return RetType();
}

RetType BeamPatternTableManager::getBatchBeamPattern(std::int64_t modeFilter, const Callback& callback) {
    const EnumInfo& filters = enumInfo<BTModeFilter>();
    // The filter is checked before the lock is taken, so an invalid value throws without waiting.
    // A filter of 0 logs as "None".
    if (!filters.isValid(modeFilter)) throw ValueError(pyfmt::repr(modeFilter) + " is not a valid BTModeFilter");
    auto lk = wait::lock(mutex_);
    logger_.info("getBatchBeamPattern with filter: {}", modeFilter == 0 ? std::string("None") : filters.memberNameOf(modeFilter));
    if (callback) {
        logger_.info("calling _load()");
        // Reloads through the callback. load clears the table first, so after any failure below
        // the store stays not ready.
        RetType loaded = load(freq_, aakit_, callback);
        if (!loaded.isOk()) return loaded;
        const Value& t = loaded.data;
        const Value* tx = t.isMap() ? t.find(std::string_view("TX")) : nullptr;
        const Value* rx = t.isMap() ? t.find(std::string_view("RX")) : nullptr;
        // A delivered table must be able to answer every later read.
        if (!tx || !rx || !tx->isMap() || !rx->isMap()) return notReady();
        table_ = std::move(loaded.data);
    } else if (!table_) {
        return notReady();
    }
    Value out = Value::map();
    for (RFMode mode : {RFMode::TX, RFMode::RX}) {
        // Each mode's enum value picks its bit of the filter, and modes whose bit is clear are
        // left out; a filter with neither bit set gives an empty map.
        if (!(modeFilter & (std::int64_t{1} << static_cast<int>(mode)))) continue;
        out.set(enumName(mode), item(*table_, enumName(mode)));
    }
    return RetType::ok(std::move(out));
}

// ---- edits ----------------------------------------------------------------------

RetType BeamPatternTableManager::setBeamPattern(const Value& mode, std::int64_t beamId, const Value& beamType,
                                                const std::optional<Value>& config,
                                                const std::optional<Value>& description, bool save) {
    auto lk = wait::lock(mutex_);
    if (!table_) return notReady();
    BeamEditContext ctx = context();
    // A save checks the whole table it is about to write, so the check's
    // text is the one written.
    std::optional<std::string> text;
    // Replaces the per-entry test with one on the whole table, which also captures the rendered
    // text.
    if (!webMode_ && save)
        ctx.unsaveable = [this, &text](const Value& table, const Value&) { return unsaveable(table, &text); };
    RetType ret = editBeam(*table_, mode, beamId, beamType, config, description, ctx);
    // A refused edit has already been undone by editBeam, and without save the edit stays only in
    // memory.
    if (!ret.isOk() || !save) return ret;
    // The edit (one the file can hold) stays in memory either way; a failed
    // write is the caller's to know, and the next save writes it.
    return saveUnlocked({}, std::nullopt, text ? &*text : nullptr);
}

RetType BeamPatternTableManager::validateChannelConfig(const Value& config, RFMode mode) {
    auto lk = wait::lock(mutex_);
    try {
        // Checks a per-channel config without storing it; a malformed config becomes "Invalid
        // channel config".
        return checkChannelConfig(config, mode, context());
    } catch (const base::Interrupted&) {
        throw;
    } catch (const std::exception& e) {
        logger_.exception("Invalid channel config", e);
        return RetType(RetCode::ERROR_BF_BEAM, "Invalid channel config");
    }
}

RetType BeamPatternTableManager::setBatchBeamPattern(const Value& batch, std::int64_t optionValue,
                                                     const Callback& callback) {
    if (!batch.isMap()) throw TypeError("'" + batch.typeName() + "' object has no attribute 'items'");
    const EnumInfo& options = enumInfo<BTSetOption>();
    // Values 0 through 15 pass; 16, or any negative value, throws ValueError.
    if (optionValue < 0 || (optionValue & ~std::int64_t{15}))
        throw ValueError(pyfmt::repr(optionValue) + " is not a valid BTSetOption");
    const auto option = static_cast<BTSetOption>(optionValue);
    auto lk = wait::lock(mutex_);
    logger_.info("setBatchBeamPattern with option: {}", options.textOf(optionValue));
    const BeamEditContext ctx = context();
    // Without SAVE the table is not touched: VALIDATE only runs the checks, and GET returns the
    // batch unchanged.
    if (!flagHas(option, BTSetOption::SAVE)) {
        if (flagHas(option, BTSetOption::VALIDATE)) {
            RetType checked = checkBatch(batch, ctx);
            if (!checked.isOk()) return checked;
        }
        return flagHas(option, BTSetOption::GET) ? RetType::ok(batch) : RetType();
    }
    // The work is done on a copy, so a refused merge or replacement leaves table_ as it was.
    if (!table_) return notReady();
    Value table = *table_;
    if (flagHas(option, BTSetOption::REPLACE_ALL)) {
        // A replacing save installs the batch as given, VALIDATE or not: the
        // replacing import of a whole table relies on it. Values reach the
        // instrument only through the synchronisation, which reads them as
        // numbers.
        replaceModes(table, batch);
        // When a callback does the saving, rendering is not tested here.
        if (!callback)
            if (auto refused = unsaveable(table)) return *refused;
    } else {
        // Each entry goes through editBeam, with the per-entry unsaveable test from context().
        RetType merged = mergeBatch(table, batch, ctx);
        if (!merged.isOk()) return merged;
    }
    // The new table is installed before the save, so a failed save returns its error while memory
    // already holds the change.
    table_ = std::move(table);
    RetType saved = saveUnlocked(callback, *table_);
    if (!saved.isOk()) return saved;
    return RetType::ok(*table_);
}

}  // namespace orvanta::tables
