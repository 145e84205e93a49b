/*
 * Keeps a device's beam records in memory: one (id, record) vector sorted by id for the phase
 * beams, and one such vector per mode for the gain beams, all guarded by one shared mutex. Records
 * are made through the kind outside the lock and then put in under it, with the first record
 * stored for an id kept. Get, set and serialize reach a record through fbsRecord or tdbsRecord,
 * which check the id and make a missing record; a record operation's value, index, key or type
 * error becomes a result code, and other errors reach the caller. The Ostra keeper fills its TX
 * and RX tables at construction, while its restore constructor leaves them empty.
 */
#include "orvanta/fastbeam/keeper.hpp"

#include <algorithm>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/log_names.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/wait.hpp"
#include "orvanta/public/enums.hpp"

namespace orvanta::fastbeam {

namespace {

// The refusal text when the keeper has no kind for that table; its code depends on the caller
// (ERROR_BF_BEAM for get, set and serialize, ERROR_BF_PHASE for deserialize).
constexpr const char* kNoFbs = "FBS layout is not configured for this device";
constexpr const char* kNoTdbs = "TDBS layout is not configured for this device";

// How a record operation's error reads in a result: the text the host gives
// it (a key error shows its key quoted).
struct Caught {
    std::string kind;
    std::string text;
};
// A KeyError's text is passed through reprText so the key appears quoted; every other error is
// described by describeFailure.
Caught caught(const std::exception& e) {
    if (auto* k = dynamic_cast<const KeyError*>(&e)) return {"KeyError", pyfmt::reprText(k->what())};
    FailureText f = describeFailure(e);
    return {f.kind, f.text};
}

// Matches an error kind name against a short list of accepted names.
bool isOneOf(const std::string& kind, std::initializer_list<const char*> kinds) {
    return std::any_of(kinds.begin(), kinds.end(), [&](const char* k) { return kind == k; });
}

// An integer mode (a bool or an integer member too) becomes the RFMode
// member of that value, as RFMode(mode) would.
Value gainMode(const Value& mode) {
    // Stays empty for text and other non-integer values, which are then used as the mode
    // unchanged.
    std::optional<std::int64_t> n;
    if (mode.isInt()) n = mode.asInt();
    else if (mode.isBool()) n = mode.asBool() ? 1 : 0;
    else if (mode.isEnum() && mode.asEnumValue().type->isInteger()) n = mode.asEnumValue().value;
    if (!n) return mode;
    auto member = enumFromValue<RFMode>(*n);
    // An integer that names no RFMode member is refused here, before any table is touched.
    if (!member) throw ValueError(pyfmt::repr(*n) + " is not a valid RFMode");
    return Value(*member);
}

}  // namespace

BeamTableKeeper::BeamTableKeeper(std::int64_t maxFbs, std::int64_t maxTdbs, std::shared_ptr<const RecordKind> fbs,
                                 std::shared_ptr<const RecordKind> tdbs, bool isWebMode)
    : logger_(log::names::kBeamManager),
      maxFbs_(maxFbs),
      fbsKind_(std::move(fbs)),
      maxTdbs_(maxTdbs),
      tdbsKind_(std::move(tdbs)),
      isWebMode_(isWebMode) {}

// The lock lives behind a shared_ptr, so a const member can still take it; it is held until the
// returned lock leaves scope.
BeamTableKeeper::Lock BeamTableKeeper::lock() const { return wait::lock(*mutex_); }

// Direct index first, then binary search. In a full 512-record table, id 7 sits at index 7. After
// a record under id -5 is put in, it sorts first, so index 7 holds id 6 and the lookup falls back
// to lower_bound.
RecordPtr* BeamTableKeeper::find(Table& t, std::int64_t id) {
    // A table made whole holds every id at its own position.
    if (id >= 0 && static_cast<std::uint64_t>(id) < t.size() && t[static_cast<std::size_t>(id)].first == id)
        return &t[static_cast<std::size_t>(id)].second;
    auto it = std::lower_bound(t.begin(), t.end(), id, [](const auto& e, std::int64_t k) { return e.first < k; });
    return it != t.end() && it->first == id ? &it->second : nullptr;
}

// Keeps the ascending id order find relies on; an existing id has its record replaced instead of
// duplicated.
void BeamTableKeeper::put(Table& t, std::int64_t id, RecordPtr r) {
    auto it = std::lower_bound(t.begin(), t.end(), id, [](const auto& e, std::int64_t k) { return e.first < k; });
    if (it != t.end() && it->first == id) it->second = std::move(r);
    else t.emplace(it, id, std::move(r));
}

// Callers must already hold the lock, since an unseen mode is appended. The append order is the
// order tdbsModes reports.
BeamTableKeeper::ModeTable& BeamTableKeeper::modeTable(const Value& mode) {
    for (auto& m : tdbs_)
        if (m.mode == mode) return m;
    tdbs_.push_back(ModeTable{mode, {}});
    return tdbs_.back();
}

void BeamTableKeeper::initializeBeamTable(const Value::List& modes) {
    // Records are made before the lock is taken: a host-defined kind runs
    // host code. The tables are then replaced whole.
    if (fbsKind_) {
        Table fresh;
        // A negative count reserves nothing, and the loop below makes no records.
        fresh.reserve(static_cast<std::size_t>(std::max<std::int64_t>(maxFbs_, 0)));
        for (std::int64_t id = 0; id < maxFbs_; ++id) fresh.emplace_back(id, fbsKind_->create(Value(id)));
        {
            auto held = lock();
            fbs_ = std::move(fresh);
        }
        logger_.info("Initialized FBS beam table with {}", fbsKind_->name());
    }
    if (tdbsKind_) {
        std::vector<std::pair<Value, Table>> made;
        for (const Value& mode : modes) {
            Table fresh;
            fresh.reserve(static_cast<std::size_t>(std::max<std::int64_t>(maxTdbs_, 0)));
            for (std::int64_t id = 0; id < maxTdbs_; ++id) fresh.emplace_back(id, tdbsKind_->create(Value(id)));
            made.emplace_back(mode, std::move(fresh));
        }
        {
            auto held = lock();
            // Only the modes given get their tables replaced; any other mode table already held
            // stays as it was.
            for (auto& [mode, table] : made) modeTable(mode).records = std::move(table);
        }
        logger_.info("Initialized TDBS beam table with {}", tdbsKind_->name());
    }
}

// Takes the lock twice: once to look the record up, and again after a miss, because create runs
// outside the lock.
std::optional<RetType> BeamTableKeeper::fbsRecord(std::int64_t id, RecordPtr& out) {
    if (!fbsKind_) return RetType(RetCode::ERROR_BF_BEAM, kNoFbs);
    // The valid range is 0 to maxFbs_-1; with the Ostra's 512, id 512 is refused.
    if (id < 0 || id >= maxFbs_) return RetType(RetCode::ERROR_BF_BEAM, "Invalid FBS beam id: " + pyfmt::repr(id));
    {
        auto held = lock();
        if (RecordPtr* r = find(fbs_, id)) {
            out = *r;
            return std::nullopt;
        }
    }
    RecordPtr made = fbsKind_->create(Value(id));
    auto held = lock();
    // Another thread may have made it meanwhile: the first one stays.
    if (RecordPtr* r = find(fbs_, id)) out = *r;
    else put(fbs_, id, out = std::move(made));
    return std::nullopt;
}

std::optional<RetType> BeamTableKeeper::tdbsRecord(const Value& modeGiven, std::int64_t id, RecordPtr& out) {
    if (!tdbsKind_) return RetType(RetCode::ERROR_BF_BEAM, kNoTdbs);
    // The mode is converted before the id is checked, so a bad mode throws ValueError even when
    // the id is also invalid.
    const Value mode = gainMode(modeGiven);
    // A gain id out of range answers ERROR_BF_GAIN, but a missing TDBS kind answers ERROR_BF_BEAM.
    if (id < 0 || id >= maxTdbs_) return RetType(RetCode::ERROR_BF_GAIN, "Invalid TDBS beam id: " + pyfmt::repr(id));
    {
        auto held = lock();
        Table& t = modeTable(mode).records;
        if (RecordPtr* r = find(t, id)) {
            out = *r;
            return std::nullopt;
        }
    }
    RecordPtr made = tdbsKind_->create(Value(id));
    auto held = lock();
    Table& t = modeTable(mode).records;
    if (RecordPtr* r = find(t, id)) out = *r;
    else put(t, id, out = std::move(made));
    return std::nullopt;
}

RetType BeamTableKeeper::getFBSBeamPattern(std::int64_t id) {
    RecordPtr r;
    if (auto refused = fbsRecord(id, r)) return std::move(*refused);
    // The stored record itself goes out, not a copy.
    return RetType::ok(Value(r));
}

RetType BeamTableKeeper::getTDBSBeamPattern(const Value& mode, std::int64_t id) {
    RecordPtr r;
    if (auto refused = tdbsRecord(mode, id, r)) return std::move(*refused);
    return RetType::ok(Value(r));
}

namespace {

// update_element of one record: a value or index error becomes `code` with
// its text; any other error reaches the caller.
RetType update(const RecordPtr& r, const RecordArgs& fields, RetCode code) {
    // Only value and index errors become a result with `code`; anything else is rethrown with its
    // original type by the bare throw.
    try {
        r->updateElement(fields);
    } catch (const std::exception& e) {
        Caught c = caught(e);
        if (!isOneOf(c.kind, {"ValueError", "IndexError"})) throw;
        return RetType(code, c.text);
    }
    return RetType::ok();
}

}  // namespace

RetType BeamTableKeeper::setFBSBeamPattern(std::int64_t id, const RecordArgs& fields) {
    RecordPtr r;
    if (auto refused = fbsRecord(id, r)) return std::move(*refused);
    return update(r, fields, RetCode::ERROR_BF_BEAM);
}

RetType BeamTableKeeper::setTDBSBeamPattern(const Value& mode, std::int64_t id, const RecordArgs& fields) {
    RecordPtr r;
    if (auto refused = tdbsRecord(mode, id, r)) return std::move(*refused);
    return update(r, fields, RetCode::ERROR_BF_GAIN);
}

RetType BeamTableKeeper::serializeFBS(std::int64_t id) {
    RecordPtr r;
    if (auto refused = fbsRecord(id, r)) return std::move(*refused);
    return RetType::ok(r->serialize());
}

RetType BeamTableKeeper::serializeTDBS(const Value& mode, std::int64_t id) {
    RecordPtr r;
    if (auto refused = tdbsRecord(mode, id, r)) return std::move(*refused);
    return RetType::ok(r->serialize());
}

namespace {

// from_dict of a kind: a key, type or value error becomes `code` with
// "Failed to deserialize beam: " and its text; nullptr then.
RecordPtr rebuilt(const RecordKind& kind, const Value& data, const Value& host, RetCode code, RetType& refusal) {
    try {
        // The host value is handed to the kind untouched; the built-in kinds ignore it.
        return kind.fromDict(data, host);
    } catch (const std::exception& e) {
        Caught c = caught(e);
        if (!isOneOf(c.kind, {"KeyError", "TypeError", "ValueError"})) throw;
        refusal = RetType(code, "Failed to deserialize beam: " + c.text);
        return nullptr;
    }
}

}  // namespace

// The id is not tested: a map may be put under any id, though only the ids
// below the count are read, changed and written to the device.
RetType BeamTableKeeper::deserializeFBS(std::int64_t id, const Value& data, const Value& host) {
    if (!fbsKind_) return RetType(RetCode::ERROR_BF_PHASE, kNoFbs);
    RetType refusal;
    // A null record means `refusal` was set, so it is returned as it stands.
    RecordPtr r = rebuilt(*fbsKind_, data, host, RetCode::ERROR_BF_PHASE, refusal);
    if (!r) return refusal;
    auto held = lock();
    // The record is built before the lock is taken; an existing record under this id is replaced.
    put(fbs_, id, std::move(r));
    return RetType::ok();
}

RetType BeamTableKeeper::deserializeTDBS(const Value& mode, std::int64_t id, const Value& data, const Value& host) {
    if (!tdbsKind_) return RetType(RetCode::ERROR_BF_GAIN, kNoTdbs);
    RetType refusal;
    RecordPtr r = rebuilt(*tdbsKind_, data, host, RetCode::ERROR_BF_GAIN, refusal);
    if (!r) return refusal;
    auto held = lock();
    // The mode skips gainMode here, unlike the get, set and serialize paths.
    put(modeTable(mode).records, id, std::move(r));
    return RetType::ok();
}

// No kind or id check is made: the record goes in under whatever id it is given.
void BeamTableKeeper::putFBS(std::int64_t id, RecordPtr r) {
    auto held = lock();
    put(fbs_, id, std::move(r));
}

void BeamTableKeeper::putTDBS(const Value& mode, std::int64_t id, RecordPtr r) {
    auto held = lock();
    put(modeTable(mode).records, id, std::move(r));
}

Value::List BeamTableKeeper::tdbsModes() const {
    auto held = lock();
    Value::List out;
    // Copied under the lock, so the list stays consistent while other threads add modes.
    for (const auto& m : tdbs_) out.push_back(m.mode);
    return out;
}

std::vector<std::pair<std::int64_t, RecordPtr>> BeamTableKeeper::fbsTable() const {
    auto held = lock();
    // The vector is copied, but its RecordPtr entries still share the stored records.
    return fbs_;
}

std::vector<std::pair<std::int64_t, RecordPtr>> BeamTableKeeper::tdbsTable(const Value& mode) const {
    auto held = lock();
    for (const auto& m : tdbs_)
        if (m.mode == mode) return m.records;
    return {};
}

// ---- the Ostra's keeper -------------------------------------------------------------

Value::List OstraBeamTableKeeper::modeList() { return {Value(RFMode::TX), Value(RFMode::RX)}; }

OstraBeamTableKeeper::OstraBeamTableKeeper(bool isWebMode)
    : BeamTableKeeper(kFbsBeams, kTdbsBeams, fbsKind(), tdbsKind(), isWebMode) {
    // The logger is set before the fill so that initializeBeamTable logs under the Ostra name;
    // this gives 512 phase records plus 64 each for TX and RX.
    setLogger(log::Logger(log::names::kBeamManagerOstra));
    initializeBeamTable(modeList());
}

OstraBeamTableKeeper::OstraBeamTableKeeper(bool isWebMode, RestoreTag)
    : BeamTableKeeper(kFbsBeams, kTdbsBeams, fbsKind(), tdbsKind(), isWebMode) {
    setLogger(log::Logger(log::names::kBeamManagerOstra));
}

}  // namespace orvanta::fastbeam
