// The in-memory fast-beam table of a device: the phase (FBS) beams by id and
// the gain (TDBS) beams by mode, then id. The keeper knows no angle, gain or
// device: each table holds records of the kind it was given, made and read
// only through that kind's create, from_dict, update_element and serialize.
// Get operations hand out the stored record itself, so a change made through
// it is a change of the table.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/wait.hpp"
#include "orvanta/fastbeam/records.hpp"

namespace orvanta::fastbeam {

class BeamTableKeeper : public Object {
public:
    BeamTableKeeper(std::int64_t maxFbs, std::int64_t maxTdbs, std::shared_ptr<const RecordKind> fbs,
                    std::shared_ptr<const RecordKind> tdbs, bool isWebMode);

    // Fills the tables with a new record for every valid id, the gain table
    // for each mode given; logs one line per kind.
    void initializeBeamTable(const Value::List& modes);

    RetType getFBSBeamPattern(std::int64_t id);
    RetType setFBSBeamPattern(std::int64_t id, const RecordArgs& fields);
    RetType serializeFBS(std::int64_t id);
    RetType deserializeFBS(std::int64_t id, const Value& data, const Value& host);

    // `mode`: an RFMode member, an integer (or integer member) that names
    // one (ValueError otherwise), or any other value used as it is.
    RetType getTDBSBeamPattern(const Value& mode, std::int64_t id);
    RetType setTDBSBeamPattern(const Value& mode, std::int64_t id, const RecordArgs& fields);
    RetType serializeTDBS(const Value& mode, std::int64_t id);
    // The mode is used exactly as passed.
    RetType deserializeTDBS(const Value& mode, std::int64_t id, const Value& data, const Value& host);

    std::int64_t maxFbsBeamCnt() const { return maxFbs_; }
    std::int64_t maxTdbsBeamCnt() const { return maxTdbs_; }
    const std::shared_ptr<const RecordKind>& fbsPattern() const { return fbsKind_; }
    const std::shared_ptr<const RecordKind>& tdbsPattern() const { return tdbsKind_; }
    bool isWebMode() const { return isWebMode_; }
    const log::Logger& logger() const { return logger_; }
    // The modes the table holds gain beams for, in the order they came.
    Value::List tdbsModes() const;
    // Copies of the tables: (id, record) in ascending id order.
    std::vector<std::pair<std::int64_t, RecordPtr>> fbsTable() const;
    std::vector<std::pair<std::int64_t, RecordPtr>> tdbsTable(const Value& mode) const;

    // Stores a record as it is, under any id: a saved table coming back.
    void putFBS(std::int64_t id, RecordPtr r);
    void putTDBS(const Value& mode, std::int64_t id, RecordPtr r);

    std::string typeName() const override { return "BeamTableKeeper"; }

protected:
    void setLogger(log::Logger l) { logger_ = std::move(l); }

private:
    using Table = std::vector<std::pair<std::int64_t, RecordPtr>>;  // kept sorted by id
    struct ModeTable {
        Value mode;
        Table records;
    };
    using Lock = std::unique_lock<wait::OwnedMutex>;
    Lock lock() const;
    static RecordPtr* find(Table& t, std::int64_t id);
    static void put(Table& t, std::int64_t id, RecordPtr r);
    ModeTable& modeTable(const Value& mode);
    // The stored record of a valid id, created when missing; or the refusal
    // (nothing when `out` holds the record).
    std::optional<RetType> fbsRecord(std::int64_t id, RecordPtr& out);
    std::optional<RetType> tdbsRecord(const Value& mode, std::int64_t id, RecordPtr& out);

    // A host-defined record kind runs host code, which may let another
    // thread in: the tables are changed under this lock, never left half-made.
    std::shared_ptr<wait::OwnedMutex> mutex_ = std::make_shared<wait::OwnedMutex>();
    log::Logger logger_;
    std::int64_t maxFbs_;
    Table fbs_;
    std::shared_ptr<const RecordKind> fbsKind_;
    std::int64_t maxTdbs_;
    std::vector<ModeTable> tdbs_;
    std::shared_ptr<const RecordKind> tdbsKind_;
    bool isWebMode_;
};

// The Ostra's keeper: 512 phase beams, 64 gain beams for each of TX and RX,
// all made at construction.
class OstraBeamTableKeeper final : public BeamTableKeeper {
public:
    explicit OstraBeamTableKeeper(bool isWebMode = false);
    // An empty shell that a saved table is then put into.
    struct RestoreTag {};
    OstraBeamTableKeeper(bool isWebMode, RestoreTag);
    static constexpr std::int64_t kFbsBeams = 512;
    static constexpr std::int64_t kTdbsBeams = 64;
    // The modes of the gain tables, TX first.
    static Value::List modeList();
    std::string typeName() const override { return "OstraBeamTableKeeper"; }
};

}  // namespace orvanta::fastbeam
