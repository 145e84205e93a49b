/*
 * Keeps an in-memory table that maps antenna-kit names to records, and moves kits between that
 * table and AAKIT_*.csv files in the files folder, or hands saves and deletions to a callback
 * instead. parse and loadFile fill the table from the folder and rename custom kits whose names
 * lack a time stamp. selectAAKit and getAAKitInfo read the table, while setAAKitInfo,
 * saveAAKitFile, deleteAAKitInfo and renameAAKit change it and the files. saveUnlocked and
 * deleteUnlocked do the work of their public forms without taking mutex_, so renameAAKit can chain
 * them. writeLocal and deleteUnlocked refuse to replace or remove a file whose text marks an
 * official kit.
 */
#include "orvanta/tables/aakit_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/files.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/log_names.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/tables/aakit_file.hpp"
#include "orvanta/tables/aakit_names.hpp"
#include "orvanta/tables/enums.hpp"

namespace orvanta::tables {

namespace {

// Field keys in records and in fieldLimit_ are the enum names.
std::string_view key(AAKitField f) { return enumName(f); }

// TYPE counts as custom when it is true, the integer 1 or the float 1.0; any other value, text "1"
// included, is treated as official.
bool isCustom(const Value& type) {
    if (type.isBool()) return type.asBool();
    if (type.isInt()) return type.asInt() == 1;
    if (type.isFloat()) return type.asDouble() == 1.0;
    return false;
}

// TYPE of a record; KeyError when it has none, as a lookup of the field.
const Value& typeOf(const Value& record) {
    // A record that is not a map also gets KeyError.
    const Value* t = record.isMap() ? record.find(key(AAKitField::TYPE)) : nullptr;
    if (!t) throw KeyError(std::string(key(AAKitField::TYPE)));
    return *t;
}

// Removes the first entry whose key is text equal to name; keys of other kinds never match.
bool erase(Value& map, std::string_view name) {
    auto& m = map.asMap();
    auto it = std::find_if(m.begin(), m.end(), [&](const auto& kv) { return kv.first.isText() && kv.first.asText() == name; });
    if (it == m.end()) return false;
    m.erase(it);
    return true;
}

// len() of a value as the host counts it (text in code points).
std::size_t lengthOf(const Value& v) {
    if (v.isList() || v.isMap() || v.isBytes()) return v.size();
    if (v.isText()) {
        std::size_t n = 0;
        // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes,
        // counts as 1.
        for (unsigned char c : v.asText()) n += (c & 0xC0) != 0x80;
        return n;
    }
    throw TypeError("object of type '" + v.typeName() + "' has no len()");
}

const Value::List& items(const Value& v) {
    if (!v.isList()) throw TypeError("'" + v.typeName() + "' object is not iterable");
    return v.asList();
}

Value floats(const Value& v) {
    Value::List out;
    for (const Value& e : items(v)) out.emplace_back(host::toFloat(e));
    return Value::list(std::move(out));
}

Value ints(const Value& v) {
    Value::List out;
    for (const Value& e : items(v)) out.emplace_back(host::toInt(e));
    return Value::list(std::move(out));
}

// One list of all channels, or a list per polarisation under its key.
Value offsets(const Value& v) {
    // A tuple does not take the list path; a map keeps its keys, and each of its values is
    // converted with ints.
    if (v.isList() && !v.isTuple()) return ints(v);
    if (!v.isMap()) throw AttributeError("'" + v.typeName() + "' object has no attribute 'items'");
    Value out = Value::map();
    for (const auto& [k, list] : v.asMap()) out.set(k, ints(list));
    return out;
}

bool isFile(const std::string& path) {
    struct stat st {};
    // lstat is used, so a symbolic link, even one to a regular file, does not count as a file
    // here.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

AAKitTableManager::AAKitTableManager(std::int64_t devtype, std::int64_t totalCh, std::string /*path*/,
                                     std::int64_t numPolar, std::vector<std::int64_t> supportDevs, bool webMode)
    : logger_(log::names::kAAKitTable),
      devtype_(devtype),
      numPolar_(numPolar),
      supportDevs_(std::move(supportDevs)),
      totalCh_(totalCh),
      webMode_(webMode) {
    // In web mode defaultDir_ stays empty: getAAKitTablePath then returns nothing and requireDir
    // throws.
    if (!webMode_) defaultDir_ = utils::getFilesDir();
    std::int64_t offsetCount = 0;
    // Offsets hold totalCh channels for each polarisation: 64 channels and 2 polarisations give a
    // limit of 128 per offset field, and an overflowing product throws before any limit is set.
    if (__builtin_mul_overflow(totalCh, numPolar, &offsetCount))
        throw Failure("OverflowError", "offset count out of range");
    // SPACING and both steering fields take exactly two values each, as checkAAKitField enforces.
    fieldLimit_.set(key(AAKitField::SPACING), 2);
    fieldLimit_.set(key(AAKitField::STEERING_H), 2);
    fieldLimit_.set(key(AAKitField::STEERING_V), 2);
    fieldLimit_.set(key(AAKitField::OFFSET_TX), offsetCount);
    fieldLimit_.set(key(AAKitField::OFFSET_RX), offsetCount);
}

std::string AAKitTableManager::selectedName() const {
    auto lock = wait::lock(mutex_);
    return selected_;
}

Value AAKitTableManager::table() const {
    auto lock = wait::lock(mutex_);
    return table_;
}

// Read without the lock, because in this code only the constructor writes fieldLimit_.
Value AAKitTableManager::fieldLimit() const { return fieldLimit_; }

RetType AAKitTableManager::refuse(const std::string& message) const {
    logger_.error("{}", message);
    return RetType::error(RetCode::ERROR_BF_AAKIT, message);
}

std::string AAKitTableManager::requireDir() const {
    if (!defaultDir_) throw ValueError("a store in web mode has no files folder");
    return *defaultDir_;
}

std::optional<std::string> AAKitTableManager::kitPath(const std::string& name) const {
    if (!files::isSafeName(name)) return std::nullopt;
    // A name failing isSafeName gives no path, and pathInside may give none as well; in web mode
    // requireDir throws ValueError.
    return files::pathInside(requireDir(), kitFileName(name));
}

std::vector<std::string> AAKitTableManager::getAAKitTablePath() const {
    if (!defaultDir_) return {};
    return listKitFiles(*defaultDir_);
}

bool AAKitTableManager::checkAAKitTimeFormat(std::string_view timeStr) { return isKitTimeStamp(timeStr); }

std::string AAKitTableManager::computeAAKitFullName(std::string_view kitName) {
    return kitFullName(kitName, std::chrono::system_clock::now());
}

// Two names made from one base within a hundredth of a second are the same
// text, and the second kit would replace the first: wait for the next one.
std::string AAKitTableManager::freshFullName(std::string_view kitName) {
    std::string name = computeAAKitFullName(kitName);
    for (int tries = 0; tries < 3; ++tries) {
        // A name is taken when it is in table_ or exists as a regular file; the 10 ms wait is one
        // hundredth, the finest unit of the stamp.
        const bool taken = table_.find(name) || (defaultDir_ && isFile(*defaultDir_ + "/" + kitFileName(name)));
        if (!taken) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        name = computeAAKitFullName(kitName);
    }
    // After three waits the fourth name is returned without being checked.
    return name;
}

// ---- loading ---------------------------------------------------------------------

RetType AAKitTableManager::parse() {
    auto lock = wait::lock(mutex_);
    // Web mode has no folder, so the table is left as it is.
    if (webMode_) return RetType::ok();
    const std::vector<std::string> paths = getAAKitTablePath();
    // An empty or unreadable folder leaves table_ untouched.
    if (paths.empty()) {
        const std::string msg = "'" + defaultDir_.value_or("") + "' does not exist any AAKit table";
        logger_.error("{}", msg);
        return RetType::error(RetCode::ERROR_BF_NO_AAKIT, msg);
    }
    // Clearing here drops any kit held only in memory, such as one that was set but not saved.
    table_ = Value::map();
    // Files load in byte order, so when two files give the same kit name, the later file's record
    // replaces the earlier one.
    for (const std::string& path : paths) loadFile(path, table_);
    // Every file may be skipped for bad content, and that is reported like an empty folder.
    if (table_.size() == 0) {
        const std::string msg = "No available AAKit table here";
        logger_.error("{}", msg);
        return RetType::error(RetCode::ERROR_BF_NO_AAKIT, msg);
    }
    return RetType::ok();
}

void AAKitTableManager::loadFile(const std::string& path, Value& table) {
    KitFileRead kit;
    try {
        // Read and parse errors become a Failure stop, so one bad file does not end the loop in
        // parse.
        kit = readKitFile(files::readBounded(path, kMaxKitFileBytes), supportDevs_, totalCh_, numPolar_);
    } catch (const std::exception&) {
        kit.stop = KitFileRead::Stop::Failure;
        kit.failure = std::current_exception();
    }
    switch (kit.stop) {
        case KitFileRead::Stop::Failure:
            logger_.exception("exception", kit.failure);
            return;
        case KitFileRead::Stop::DevType:
            logger_.warning("Skip {}, due to dev type({}) not match", path, pyfmt::repr(kit.number));
            break;
        case KitFileRead::Stop::Type:
            logger_.error("Unknown custom type: {}", pyfmt::repr(kit.number));
            break;
        case KitFileRead::Stop::ChannelCount:
            logger_.error("{}: number of channel:{} not equal to {}", kit.key,
                          pyfmt::repr(static_cast<std::int64_t>(kit.count)), pyfmt::repr(totalCh_));
            break;
        case KitFileRead::Stop::None:
            break;
    }
    // Stops of the other kinds fall through to here: without a name the file is reported as
    // unknown, and with a name yieldsKit is false, so the file is dropped with no further message.
    if (kit.name.empty()) {
        logger_.error("Skip {} due to unknown file", path);
        return;
    }
    if (!kit.yieldsKit()) return;
    if (!files::isSafeName(kit.name)) {
        logger_.error("Skip {}, due to invalid AAKit name: {}", path, pyfmt::reprText(kit.name));
        return;
    }
    const Value* type = kit.record.find(key(AAKitField::TYPE));
    const bool custom = type && isCustom(*type);
    // The kit goes into the table before migrate runs, because migrate copies it from there under
    // its new name.
    table.set(Value(kit.name), kit.record);
    logger_.info("Parsing ({}){} done", kit.name, path);
    // Files migrate writes during parse's loop are not read in this pass, since paths was listed
    // beforehand.
    if (custom) migrate(kit.name, path, table);
}

// A custom kit named before names carried a time stamp gets a stamped name.
// The file that was read is the one renamed, whatever it is called, and the
// new file is written before the old one goes.
void AAKitTableManager::migrate(const std::string& oldName, const std::string& path, Value& table) {
    if (hasStampedForm(oldName)) {
        logger_.debug("Valid custom AAKit name");
        return;
    }
    logger_.info("Invalid custom AAKit name(old format): {}", oldName);
    // freshFullName checks both the table and the folder, so the new name avoids kits already
    // loaded or written.
    const std::string newName = freshFullName(oldName);
    const Value record = *table.find(oldName);
    table.set(Value(newName), record);
    logger_.info(" -> new custom AAKit name(new format): {}", newName);
    logger_.debug("Rename AAKit -> delete old then add new one");
    bool renamed = false;
    try {
        // A refusal from writeLocal removes the new entry and keeps the old kit; an exception from
        // writeKitFile or the write reaches the catch below and leaves both names in the table.
        if (auto refused = writeLocal(newName, record)) {
            erase(table, newName);
        } else {
            // The old file goes only after the new one is written, so if unlink fails both files
            // and both names remain.
            if (::unlink(path.c_str()) != 0) throw OSError::fromErrno(errno);
            erase(table, oldName);
            logger_.info("Deleted {}", path);
            renamed = true;
        }
    } catch (const std::exception& e) {
        logger_.exception("exception", e);
    }
    if (!renamed) logger_.error("Rename file failed");
}

RetType AAKitTableManager::getAAKitList(bool forceRefresh, const KitListCallback& callback) {
    auto lock = wait::lock(mutex_);
    if (callback) {
        RetType r = callback(devtype_, totalCh_, supportDevs_);
        if (!r.isOk()) return r;
        // The callback can replace the whole table; a reply that is not a map is logged and the
        // current table kept.
        if (r.data.isMap()) table_ = std::move(r.data);
        else logger_.error("AAKit list callback gave no AAKit table: {}", pyfmt::repr(r.data));
    }
    // parse's result is ignored, and the list reflects whatever table_ holds afterwards, which may
    // be empty.
    if (forceRefresh || table_.size() == 0) parse();
    Value::List names;
    for (const auto& kv : table_.asMap()) names.push_back(kv.first);
    return RetType::ok(Value::list(std::move(names)));
}

std::vector<std::string> AAKitTableManager::listedNames() {
    std::vector<std::string> out;
    RetType r = getAAKitList();
    if (r.data.isList())
        for (const Value& n : r.data.asList())
            if (n.isText()) out.push_back(n.asText());
    return out;
}

// ---- selection and records -----------------------------------------------------------

RetType AAKitTableManager::selectAAKit(const std::string& kitName) {
    auto lock = wait::lock(mutex_);
    // An empty name is accepted and clears the selection.
    if (!kitName.empty() && !table_.find(kitName)) {
        const std::string msg = "There is NOT matched AAKit name: " + kitName;
        logger_.error("{}", msg);
        return RetType::error(RetCode::ERROR_BF_NO_AAKIT, msg);
    }
    selected_ = kitName;
    return RetType::ok();
}

RetType AAKitTableManager::getAAKitInfo(const std::optional<std::string>& kitName, bool local) {
    auto lock = wait::lock(mutex_);
    try {
        // An empty name counts as no name.
        if (kitName && !kitName->empty()) {
            const Value* record = table_.find(*kitName);
            if (!record) throw KeyError(std::string(*kitName));
            return RetType::ok(*record);
        }
        // With local and no name, the whole table is returned rather than the selection.
        if (local) return RetType::ok(table_);
    } catch (const std::exception& e) {
        logger_.exception("getAAKitInfo exception", e);
        return RetType::error(RetCode::ERROR_BF_AAKIT, "getAAKitInfo exception");
    }
    const Value* record = nullptr;
    // record points into table_ and stays valid only while the lock is held and the table is
    // unchanged.
    RetType ret = selectedRecord(record);
    if (ret.isOk()) ret.data = *record;
    return ret;
}

RetType AAKitTableManager::withSelectedKit(const std::function<void(const Value& kit)>& use) {
    auto lock = wait::lock(mutex_);
    const Value* record = nullptr;
    RetType ret = selectedRecord(record);
    // use runs under mutex_ with a reference into table_.
    if (ret.isOk()) use(*record);
    return ret;
}

RetType AAKitTableManager::selectedRecord(const Value*& record) const {
    if (selected_.empty()) {
        const std::string msg = "Fail to getAAKitInfo, please call selectAAKit() first";
        logger_.error("{}", msg);
        return RetType::error(RetCode::ERROR_BF_AAKIT, msg);
    }
    // A selected name can drop out of table_ after a reparse or a deletion; that is reported as an
    // error.
    record = table_.find(std::string_view(selected_));
    if (!record) {
        logger_.exception("getAAKitInfo exception", KeyError(selected_));
        return RetType::error(RetCode::ERROR_BF_AAKIT, "getAAKitInfo exception");
    }
    return RetType();
}

// ---- creation and update -------------------------------------------------------------

bool AAKitTableManager::checkAAKitField(const std::string& fieldName, const Value& field) {
    const Value* limit = fieldLimit_.find(fieldName);
    // Only the five fields set in the constructor have limits, and any other name throws KeyError.
    if (!limit) throw KeyError(std::string(fieldName));
    if (field.isMap()) {
        std::size_t sum = 0;
        // For a map the lengths of all values add up: two lists of 64 give 128, which matches a
        // two-polarisation store of 64 channels.
        for (const auto& kv : field.asMap()) sum += lengthOf(kv.second);
        if (static_cast<std::int64_t>(sum) != limit->asInt()) {
            logger_.error("setAAKitInfo: Wrong counts:{} of value for dict field: {}",
                          pyfmt::repr(static_cast<std::int64_t>(sum)), fieldName);
            return false;
        }
        return true;
    }
    // lengthOf throws TypeError for a kind it cannot measure; setAAKitInfo catches that.
    const std::size_t n = lengthOf(field);
    if (static_cast<std::int64_t>(n) != limit->asInt()) {
        logger_.error("setAAKitInfo: Wrong counts:{} of value for field: {}", pyfmt::repr(static_cast<std::int64_t>(n)),
                      fieldName);
        return false;
    }
    return true;
}

RetType AAKitTableManager::setAAKitInfo(const std::string& kitName, const Value& spacing, const Value& steeringH,
                                        const Value& steeringV, const Value& offsetTx, const Value& offsetRx,
                                        std::int64_t custom, const FileCallback& callback,
                                        std::optional<std::int64_t> devType,
                                        const std::optional<std::string>& newKitName) {
    auto lock = wait::lock(mutex_);
    RetType fail(RetCode::ERROR_BF_AAKIT, "AAKit field checking failed");
    try {
        // Both names are checked before anything changes, since they become file names.
        if (!files::isSafeName(kitName)) return refuse("Invalid AAKit name: " + pyfmt::reprText(kitName));
        if (newKitName && !files::isSafeName(*newKitName))
            return refuse("Invalid AAKit name: " + pyfmt::reprText(*newKitName));
        Value record = Value::map();
        // A given devType is stored and skips the count checks below; without one, devtype_ is
        // used and the counts must match fieldLimit_.
        record.set(key(AAKitField::DEV_TYPE), devType.value_or(devtype_));
        record.set(key(AAKitField::TYPE), custom);
        if (!devType) {
            Value::List failed;
            for (AAKitField f : {AAKitField::SPACING, AAKitField::STEERING_H, AAKitField::STEERING_V}) {
                const Value& v = f == AAKitField::SPACING ? spacing : f == AAKitField::STEERING_H ? steeringH : steeringV;
                if (!checkAAKitField(std::string(key(f)), v)) {
                    failed.emplace_back(key(f));
                    // Only the first of the three fields that fails is named, while both offset
                    // fields are always checked and named.
                    break;
                }
            }
            if (!checkAAKitField(std::string(key(AAKitField::OFFSET_TX)), offsetTx)) failed.emplace_back(key(AAKitField::OFFSET_TX));
            if (!checkAAKitField(std::string(key(AAKitField::OFFSET_RX)), offsetRx)) failed.emplace_back(key(AAKitField::OFFSET_RX));
            if (!failed.empty()) {
                *fail.msg += ": " + pyfmt::repr(Value::list(std::move(failed)));
                return fail;
            }
        }
        // Conversion also runs when the checks were skipped; a value that is not a list throws and
        // ends in the generic "exception" failure.
        record.set(key(AAKitField::SPACING), floats(spacing));
        record.set(key(AAKitField::STEERING_H), floats(steeringH));
        record.set(key(AAKitField::STEERING_V), floats(steeringV));
        record.set(key(AAKitField::OFFSET_TX), offsets(offsetTx));
        record.set(key(AAKitField::OFFSET_RX), offsets(offsetRx));

        std::string name = kitName;
        Value* stored = table_.find(kitName);
        if (!stored) {
            if (custom == 1) {
                logger_.debug("Set new AAKit");
                // A new custom kit gets a stamped name only when there is a callback; otherwise it
                // keeps kitName as passed.
                if (callback) name = freshFullName(kitName);
            } else {
                logger_.debug("WEB-ORV loaded official AAKit");
            }
            table_.set(Value(name), std::move(record));
        } else if (custom == 1) {
            if (!newKitName) {
                logger_.debug("Exist the same AAKit -> just update");
                if (!stored->isMap()) throw TypeError("'" + stored->typeName() + "' object has no attribute 'update'");
                // The record's fields overwrite the stored kit's one by one; the kit keeps its
                // name, and nothing is written to disk here.
                for (auto& [k, v] : record.asMap()) stored->set(k, std::move(v));
            } else {
                const std::string fullName = freshFullName(*newKitName);
                // The record goes under the new name first, because renameAAKit saves what table_
                // holds under that name.
                table_.set(Value(fullName), std::move(record));
                RetType r = renameAAKit(kitName, fullName, callback);
                // On failure the new entry stays in table_, and the old kit may remain too.
                if (!r.isOk()) {
                    logger_.error("Rename file failed");
                    return r;
                }
                name = fullName;
            }
        } else {
            // An existing official kit is left unchanged, yet the call still returns ok with the
            // name.
            logger_.warning("Duplicated official AAKit case -> skip it");
        }
        return RetType::ok(Value(name));
    } catch (const std::exception& e) {
        logger_.exception("exception", e);
        fail.msg = "exception";
        return fail;
    }
}

// ---- saving, deletion, renaming ------------------------------------------------------

bool AAKitTableManager::officialOnDisk(const std::string& path) const {
    try {
        return isOfficialKitText(files::readBounded(path, kMaxKitFileBytes));
    } catch (const std::exception&) {
        // Unreadable text counts as official, so a file that cannot be checked is neither
        // overwritten nor deleted.
        return true;
    }
}

std::optional<RetType> AAKitTableManager::writeLocal(const std::string& name, const Value& record) {
    // writeKitFile throws for a record that lacks fields, before any file is touched.
    const std::string text = writeKitFile(name, record);
    const std::optional<std::string> path = kitPath(name);
    if (!path) return refuse("Invalid AAKit name: " + pyfmt::reprText(name));
    // Only an existing regular file is checked; the result is a refusal, or nothing when the write
    // went ahead.
    if (isFile(*path) && officialOnDisk(*path)) {
        // An official kit's file may only be written again with what it holds.
        bool same = false;
        try {
            const KitFileRead old = readKitFile(files::readBounded(*path, kMaxKitFileBytes), supportDevs_, totalCh_, numPolar_);
            const KitFileRead now = readKitFile(text, supportDevs_, totalCh_, numPolar_);
            // Both texts go through the same reader, so only the parsed name and record are
            // compared, not the exact text.
            same = old.yieldsKit() && now.yieldsKit() && old.name == now.name && old.record == now.record;
        } catch (const std::exception&) {
        }
        if (!same) return refuse(name + " is an official AAKit and cannot be overwritten");
    }
    files::writeAtomic(*path, text);
    return std::nullopt;
}

RetType AAKitTableManager::saveAAKitFile(const std::optional<std::string>& kitName, const FileCallback& callback,
                                         bool check, const std::optional<Value>& context) {
    auto lock = wait::lock(mutex_);
    return saveUnlocked(kitName, callback, check, context);
}

RetType AAKitTableManager::saveUnlocked(const std::optional<std::string>& kitName, const FileCallback& callback,
                                        bool check, const std::optional<Value>& context) {
    try {
        std::string name = kitName.value_or("");
        // With check, an empty name falls back to the selected kit.
        if (check && name.empty()) {
            if (selected_.empty()) return refuse("Fail to save, please call selectAAKit() first or assign aakit name");
            name = selected_;
        }
        if (!files::isSafeName(name)) return refuse("Invalid AAKit name: " + pyfmt::reprText(name));
        if (check) {
            const std::vector<std::string> names = listedNames();
            // listedNames may reparse the folder when table_ is empty before the name is looked
            // up.
            if (std::find(names.begin(), names.end(), name) == names.end()) return refuse(name + " not exist in list");
        }
        if (callback) {
            logger_.info("Forward to saving AAKit");
            const Value* record = table_.find(name);
            if (!record) throw KeyError(std::string(name));
            Value payload = Value::map();
            payload.set("func_name", "saveAAKitFile");
            payload.set("kitName", name);
            payload.set("check", false);
            payload.set("context", *record);
            RetType r = callback(payload);
            // The data of a successful reply is dropped.
            if (r.isOk()) return RetType::ok();
            return r;
        }
        const std::string dir = requireDir();
        logger_.info("Ready to save {}", dir + "/" + kitFileName(name));
        // A supplied context is written in place of the table's record, and the table is not
        // changed.
        const Value* record = context ? &*context : table_.find(name);
        if (!record) throw KeyError(std::string(name));
        if (auto refused = writeLocal(name, *record)) return *refused;
        return RetType::ok();
    } catch (const std::exception& e) {
        logger_.exception("exception", e);
        return RetType::error(RetCode::ERROR_BF_AAKIT, "exception");
    }
}

std::optional<RetType> AAKitTableManager::deleteCheck(const std::string& kitName) {
    const std::vector<std::string> names = listedNames();
    if (std::find(names.begin(), names.end(), kitName) == names.end()) return refuse(kitName + " not exist in list");
    // The name came from table_'s keys, so find succeeds; a record without TYPE throws KeyError,
    // which callers turn into an error reply.
    if (!isCustom(typeOf(*table_.find(kitName)))) return refuse(kitName + " must be customized AAKit for deletion");
    return std::nullopt;
}

RetType AAKitTableManager::deleteAAKitInfo(const std::string& kitName, const FileCallback& callback, bool check) {
    auto lock = wait::lock(mutex_);
    return deleteUnlocked(kitName, callback, check);
}

RetType AAKitTableManager::deleteUnlocked(const std::string& kitName, const FileCallback& callback, bool check) {
    try {
        if (!files::isSafeName(kitName)) return refuse("Invalid AAKit name: " + pyfmt::reprText(kitName));
        // With check the name must be listed and custom; without it, a name missing from table_ or
        // holding a non-map record passes on to the file checks.
        if (check) {
            if (auto refused = deleteCheck(kitName)) return *refused;
        } else if (const Value* record = table_.find(kitName); record && record->isMap() && !isCustom(typeOf(*record))) {
            // Official kits stay, whoever asks.
            return refuse(kitName + " must be customized AAKit for deletion");
        }
        // Locally the file is checked as well, since its text can mark it official whatever table_
        // holds.
        if (!callback && defaultDir_) {
            const std::optional<std::string> path = kitPath(kitName);
            if (path && isFile(*path) && officialOnDisk(*path))
                return refuse(kitName + " must be customized AAKit for deletion");
        }
        // Only with check does the table entry go, and it goes before the file or the callback, so
        // a failed unlink leaves the file but not the entry.
        if (check) erase(table_, kitName);
        if (callback) {
            logger_.info("Forward to deleting AAKit");
            Value payload = Value::map();
            payload.set("func_name", "deleteAAKitInfo");
            payload.set("kitName", kitName);
            payload.set("check", false);
            // The callback's reply is returned unchanged.
            return callback(payload);
        }
        const std::optional<std::string> path = kitPath(kitName);
        if (!path) return refuse("Invalid AAKit name: " + pyfmt::reprText(kitName));
        // An unlink failure becomes an OSError from errno and is caught below into an error reply.
        if (::unlink(path->c_str()) != 0) throw OSError::fromErrno(errno);
        logger_.info("Deleted {}", *path);
        return RetType::ok();
    } catch (const std::exception& e) {
        logger_.exception("exception", e);
        return RetType::error(RetCode::ERROR_BF_AAKIT, "exception");
    }
}

RetType AAKitTableManager::renameAAKit(const std::string& oldName, const std::string& newName,
                                       const FileCallback& callback) {
    auto lock = wait::lock(mutex_);
    logger_.debug("Rename AAKit -> delete old then add new one");
    if (callback) {
        // Through a callback the old kit is deleted first (check true, so it is also erased from
        // table_), then the new one is saved from table_.
        RetType r = deleteUnlocked(oldName, callback, true);
        if (!r.isOk()) return r;
        return saveUnlocked(newName, callback, false, std::nullopt);
    }
    // On disk the new file comes first, so a failed write loses nothing.
    try {
        if (!files::isSafeName(oldName)) return refuse("Invalid AAKit name: " + pyfmt::reprText(oldName));
        // The old name is checked before anything is written, so a refused rename leaves no new
        // file behind.
        if (auto refused = deleteCheck(oldName)) return *refused;
    } catch (const std::exception& e) {
        logger_.exception("exception", e);
        return RetType::error(RetCode::ERROR_BF_AAKIT, "exception");
    }
    // newName must already be in table_, because the save reads the record from there.
    RetType saved = saveUnlocked(newName, {}, false, std::nullopt);
    if (!saved.isOk()) return saved;
    // If the deletion fails after the save, both files remain.
    return deleteUnlocked(oldName, {}, true);
}

}  // namespace orvanta::tables
