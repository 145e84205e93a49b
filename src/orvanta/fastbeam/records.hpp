// The fast-beam records: what a record kind offers the beam table keeper,
// the angle pairs the phase record holds, and the two built-in kinds (the
// phase beam OstraFBSPattern and the gain beam OstraTDBSPattern).
//
// Records keep themselves valid: every assignment of a checked field runs
// its check before the value is stored, and a refused value raises. Values
// are kept in the kind they were given (an integer stays an integer), except
// where an operation converts on entry. An update is all or nothing: every
// new value is converted and checked before the first one is stored.
//
// The keeper hands out its records themselves, so a script thread may assign
// a field while an operation running without the interpreter (the sync, the
// import, a web-mode read) reads or edits the same record: every field is
// read and stored under the record's field lock, and an operation that
// needs several fields takes one copy of them all.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvanta/base/value.hpp"

namespace orvanta::fastbeam {

// Which angle field of a phase beam the beam uses; each member's text is
// that field's name.
enum class BeamMode { THETA_PHI, AZ_EL };
const char* beamModeText(BeamMode m);

// What the host gave for an angle field: one of the two angle records, or a
// plain tuple or list. The items are kept as given; the field check wants
// exactly two numbers.
class AnglePair final : public Object {
public:
    enum class Kind { ThetaPhi, AzEl, Tuple, List };
    AnglePair(Kind kind, Value::List items) : kind_(kind), items_(std::move(items)) {}
    static std::shared_ptr<AnglePair> make(Kind kind, Value a, Value b) {
        return std::make_shared<AnglePair>(kind, Value::List{std::move(a), std::move(b)});
    }
    Kind kind() const { return kind_; }
    const Value::List& items() const { return items_; }
    std::string typeName() const override;
    std::string repr() const override;
    // Its items, as the host writes the tuple or list an angle pair stands for.
    std::optional<Value> jsonForm() const override { return Value(items_); }

private:
    Kind kind_;
    Value::List items_;
};

// Arguments of one call into a record, as the host gave them. `host` carries
// the caller's own objects for a record kind defined by the host; the
// built-in kinds read `args` and `kwargs`.
struct RecordArgs {
    Value::List args;
    Value::Map kwargs;
    Value host;
};

// The lock of a record's fields. A leaf: held only while field values are
// copied out or swapped in, never while a check runs, a message is made,
// Python code or logging is called or I/O is done, and no value is dropped
// under it (a value may hold a Python object, whose release takes the
// interpreter). Its holder therefore never waits for anything, so a thread
// may wait for it while holding the interpreter without a deadlock. Being
// held for a few copies only, it is a flag a waiter spins on, yielding its
// turn: one byte in every record, and taking it is one atomic exchange.
class FieldLock {
public:
    void lock() const noexcept {
        while (busy_.exchange(true, std::memory_order_acquire))
            while (busy_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() const noexcept { busy_.store(false, std::memory_order_release); }
    std::lock_guard<const FieldLock> hold() const { return std::lock_guard<const FieldLock>(*this); }

private:
    mutable std::atomic<bool> busy_{false};
};

// A record of one beam.
class BeamRecord : public Object {
public:
    // Changes fields in place; raises TypeError for a wrong call or value
    // kind and ValueError for a value outside its limits.
    virtual void updateElement(const RecordArgs& a) = 0;
    // The record as a new plain map.
    virtual Value serialize() const = 0;
};
using RecordPtr = std::shared_ptr<BeamRecord>;

// A kind of record: how the keeper makes one without knowing the kind.
class RecordKind {
public:
    virtual ~RecordKind() = default;
    // The kind's class name, as the keeper's log line gives it.
    virtual std::string name() const = 0;
    virtual RecordPtr create(const Value& beamId) const = 0;
    // A new record from a map (`host`: the caller's own map, for a kind
    // defined by the host); raises KeyError, TypeError or ValueError.
    virtual RecordPtr fromDict(const Value& data, const Value& host) const = 0;
};

// ---- the phase beam ---------------------------------------------------------------

// The mode field: a BeamMode member, or whatever else a caller stored.
struct ModeField {
    std::optional<BeamMode> member;
    Value other;
    bool operator==(const ModeField& o) const = default;
};

class FbsPattern final : public BeamRecord {
public:
    // Construction runs the field check on every field, in field order.
    FbsPattern(Value configId, ModeField mode, Value freq, Value thetaPhi = Value(), Value azEl = Value());

    static RecordPtr create(const Value& configId);
    static std::shared_ptr<FbsPattern> fromDict(const Value& data);

    // The fields at one moment, for an operation that reads several.
    struct Fields {
        Value configId;
        ModeField mode;
        Value freq;
        Value thetaPhi;
        Value azEl;
    };
    Fields fields() const;

    // Each getter answers a copy of its field.
    Value configId() const;
    ModeField mode() const;
    Value freq() const;
    Value thetaPhiDeg() const;
    Value azElDeg() const;
    void setConfigId(Value v);
    void setMode(ModeField m);
    void setFreq(Value v);
    void setThetaPhiDeg(Value v);
    void setAzElDeg(Value v);

    void updateElement(const RecordArgs& a) override;
    Value serialize() const override;
    std::string typeName() const override { return "OstraFBSPattern"; }

private:
    FieldLock lock_;
    Value configId_;
    ModeField mode_;
    Value freq_;
    Value thetaPhi_;
    Value azEl_;
};

// ---- the gain beam ----------------------------------------------------------------

class TdbsPattern final : public BeamRecord {
public:
    explicit TdbsPattern(Value configId, Value comGain = Value(std::int64_t{0}), Value enable = Value(true),
                         Value eleGain = Value(std::int64_t{0}));

    static RecordPtr create(const Value& configId);
    static std::shared_ptr<TdbsPattern> fromDict(const Value& data);

    // The fields at one moment, for an operation that reads several.
    struct Fields {
        Value configId;
        Value comGain;
        Value enable;
        Value eleGain;
    };
    Fields fields() const;

    // Each getter answers a copy of its field.
    Value configId() const;
    Value comGainDb() const;
    Value enable() const;
    Value eleGainDb() const;
    void setConfigId(Value v);
    void setEnable(Value v);
    void setComGainDb(Value v);
    void setEleGainDb(Value v);

    void updateElement(const RecordArgs& a) override;
    Value serialize() const override;
    std::string typeName() const override { return "OstraTDBSPattern"; }

private:
    FieldLock lock_;
    Value configId_;
    Value comGain_;
    Value enable_;
    Value eleGain_;
};

// The built-in kinds, for a keeper.
std::shared_ptr<const RecordKind> fbsKind();
std::shared_ptr<const RecordKind> tdbsKind();

// ---- conversions the records share with the keeper and the bindings --------------

// int() of a number: an integer as it is, a real truncated toward zero; a
// bool as 0 or 1. TypeError naming `what` for anything else.
std::int64_t intOfNumber(const Value& v, std::string_view what);
// float() of a number; TypeError for anything else.
double floatOfNumber(const Value& v, std::string_view what);

// The field checks, raising ValueError with the fixed messages.
void checkFreq(const Value& v);
void checkThetaPhi(const Value& v);
void checkAzEl(const Value& v);
void checkComGain(const Value& v);
void checkEleGain(const Value& v);

// Binds an operation's arguments as the host would: positionals first, then
// keywords by name; TypeError naming `op` for an unknown keyword, a value
// given twice, too many values or a missing required one. Each bound value
// points into the arguments it was bound from (null where none was given),
// so an update reads them without a copy per call.
template <std::size_t N>
using BoundArgs = std::array<const Value*, N>;
template <std::size_t N>
BoundArgs<N> bindArgs(std::string_view op, const std::array<std::string_view, N>& names, std::size_t required,
                      const Value::List& args, const Value::Map& kwargs);

}  // namespace orvanta::fastbeam
