#include "orvanta/fastbeam/records.hpp"

#include <cmath>
#include <string>
#include <typeinfo>
#include <utility>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/device/constants.hpp"

namespace orvanta::fastbeam {

namespace c = device::constants;

const char* beamModeText(BeamMode m) { return m == BeamMode::THETA_PHI ? "theta_phi_deg" : "az_el_deg"; }

std::string AnglePair::typeName() const {
    switch (kind_) {
        case Kind::ThetaPhi: return "ThetaPhiAngle";
        case Kind::AzEl: return "AzElAngle";
        case Kind::Tuple: return "tuple";
        case Kind::List: return "list";
    }
    return "tuple";
}

std::string AnglePair::repr() const {
    static constexpr const char* kThetaPhi[] = {"theta", "phi"};
    static constexpr const char* kAzEl[] = {"azimuth", "elevation"};
    const char* const* names = kind_ == Kind::ThetaPhi ? kThetaPhi : kind_ == Kind::AzEl ? kAzEl : nullptr;
    std::string out = names ? typeName() + "(" : (kind_ == Kind::List ? "[" : "(");
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i) out += ", ";
        if (names && i < 2) out += std::string(names[i]) + "=";
        out += pyfmt::repr(items_[i]);
    }
    if (!names && kind_ == Kind::Tuple && items_.size() == 1) out += ",";
    return out + (kind_ == Kind::List && !names ? "]" : ")");
}

// ---- numbers as the host compares and converts them ------------------------------------

namespace {

// The host's name of a value's type in its messages.
std::string hostType(const Value& v) { return v.typeName(); }

// a <= b for a number `a` and a limit, or the limit and a number; the host's
// TypeError for a value that is no number. NaN compares false.
bool lessEq(const Value& v, std::int64_t limit, bool valueFirst) {
    if (v.isBool() || v.isInt()) {
        const std::int64_t x = v.isBool() ? (v.asBool() ? 1 : 0) : v.asInt();
        return valueFirst ? x <= limit : limit <= x;
    }
    if (v.isFloat()) {
        const double x = v.asDouble();
        return valueFirst ? x <= static_cast<double>(limit) : static_cast<double>(limit) <= x;
    }
    throw TypeError(valueFirst ? "'<=' not supported between instances of '" + hostType(v) + "' and 'int'"
                               : "'<=' not supported between instances of 'int' and '" + hostType(v) + "'");
}

// lo <= v <= hi, as the host chains the two comparisons. A float or an int,
// the kinds the checks meet on every assignment, is compared directly.
bool within(const Value& v, std::int64_t lo, std::int64_t hi) {
    if (v.isFloat()) {
        const double x = v.asDouble();
        return static_cast<double>(lo) <= x && x <= static_cast<double>(hi);
    }
    if (v.isInt()) {
        const std::int64_t x = v.asInt();
        return lo <= x && x <= hi;
    }
    return lessEq(v, lo, false) && lessEq(v, hi, true);
}

std::string num(std::int64_t x) { return pyfmt::repr(x); }

const Value* entry(const Value& map, std::string_view key) { return map.find(key); }

constexpr std::array<std::string_view, 3> kFbsUpdate{"freq", "theta_phi_deg", "az_el_deg"};
constexpr std::array<std::string_view, 3> kTdbsUpdate{"enable", "com_gain_db", "ele_gain_db"};

// The angle pair a value holds, or null: the class is final, so its exact
// type tells it without a cast through the hierarchy.
const AnglePair* anglePairOf(const Value& v) {
    if (!v.isObject()) return nullptr;
    const Object* o = v.asObject().get();
    return o && typeid(*o) == typeid(AnglePair) ? static_cast<const AnglePair*>(o) : nullptr;
}

// The two items of an angle field, as the host unpacks them.
const Value::List& pairOf(const Value& v) {
    const AnglePair* pair = anglePairOf(v);
    if (!pair) throw TypeError("cannot unpack non-iterable " + hostType(v) + " object");
    const auto n = pair->items().size();
    if (n > 2) throw ValueError("too many values to unpack (expected 2)");
    if (n < 2) throw ValueError("not enough values to unpack (expected 2, got " + std::to_string(n) + ")");
    return pair->items();
}

}  // namespace

std::int64_t intOfNumber(const Value& v, std::string_view what) {
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isInt()) return v.asInt();
    if (v.isFloat()) {
        const double d = v.asDouble();
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d)) throw Failure("OverflowError", "cannot convert float infinity to integer");
        if (!(d > -9.2e18 && d < 9.2e18)) throw Failure("OverflowError", std::string(what) + " is out of range");
        return static_cast<std::int64_t>(d);
    }
    throw TypeError(std::string(what) + " must be a number, not " + hostType(v));
}

double floatOfNumber(const Value& v, std::string_view what) {
    if (v.isBool()) return v.asBool() ? 1.0 : 0.0;
    if (v.isNumber()) return v.asDouble();
    throw TypeError(std::string(what) + " must be a real number, not " + hostType(v));
}

void checkFreq(const Value& v) {
    if (!within(v, c::OSTRA_RF_FREQ_MIN_KHZ, c::OSTRA_RF_FREQ_MAX_KHZ))
        throw ValueError("Frequency must be " + num(c::OSTRA_RF_FREQ_MIN_KHZ) + "-" + num(c::OSTRA_RF_FREQ_MAX_KHZ) +
                         " kHz, got " + pyfmt::repr(v));
}

void checkThetaPhi(const Value& v) {
    if (v.isNone()) return;
    const auto& p = pairOf(v);
    if (!within(p[0], 0, c::OSTRA_THETA_MAX_DEG))
        throw ValueError("Theta must be 0 to " + num(c::OSTRA_THETA_MAX_DEG) + ", got " + pyfmt::repr(p[0]));
    if (!within(p[1], 0, c::PHI_MAX_DEG))
        throw ValueError("Phi must be 0 to " + num(c::PHI_MAX_DEG) + ", got " + pyfmt::repr(p[1]));
}

void checkAzEl(const Value& v) {
    if (v.isNone()) return;
    const auto& p = pairOf(v);
    if (!within(p[0], -c::OSTRA_AZ_MAX_DEG, c::OSTRA_AZ_MAX_DEG))
        throw ValueError("Azimuth must be -" + num(c::OSTRA_AZ_MAX_DEG) + " to " + num(c::OSTRA_AZ_MAX_DEG) +
                         ", got " + pyfmt::repr(p[0]));
    if (!within(p[1], -c::OSTRA_EL_MAX_DEG, c::OSTRA_EL_MAX_DEG))
        throw ValueError("Elevation must be -" + num(c::OSTRA_EL_MAX_DEG) + " to " + num(c::OSTRA_EL_MAX_DEG) +
                         ", got " + pyfmt::repr(p[1]));
}

void checkComGain(const Value& v) {
    const auto [lo, hi] = c::OSTRA_COM_GAIN_MIN_MAX_DB;
    if (!within(v, lo, hi)) throw ValueError("Com gain must be " + num(lo) + "-" + num(hi) + ", got " + pyfmt::repr(v));
}

void checkEleGain(const Value& v) {
    const auto [lo, hi] = c::OSTRA_ELE_GAIN_MIN_MAX_DB;
    if (!within(v, lo, hi))
        throw ValueError("Element gain must be " + num(lo) + "-" + num(hi) + ", got " + pyfmt::repr(v));
}

template <std::size_t N>
BoundArgs<N> bindArgs(std::string_view op, const std::array<std::string_view, N>& names, std::size_t required,
                      const Value::List& args, const Value::Map& kwargs) {
    BoundArgs<N> out{};
    if (args.size() > N) {
        // Counted as the host counts them, the record included.
        const std::string takes = required == N ? std::to_string(N + 1)
                                                : "from " + std::to_string(required + 1) + " to " + std::to_string(N + 1);
        throw TypeError(std::string(op) + "() takes " + takes + " positional arguments but " +
                        std::to_string(args.size() + 1) + " were given");
    }
    for (std::size_t i = 0; i < args.size(); ++i) out[i] = &args[i];
    for (const auto& [k, v] : kwargs) {
        if (!k.isText()) throw TypeError(std::string(op) + "() keywords must be strings");
        const std::string& key = k.asText();
        std::size_t i = 0;
        while (i < N && key != names[i]) ++i;
        if (i == N) throw TypeError(std::string(op) + "() got an unexpected keyword argument '" + key + "'");
        if (out[i]) throw TypeError(std::string(op) + "() got multiple values for argument '" + key + "'");
        out[i] = &v;
    }
    for (std::size_t i = 0; i < required; ++i)
        if (!out[i]) throw TypeError(std::string(op) + "() missing 1 required positional argument: '" + std::string(names[i]) + "'");
    return out;
}

template BoundArgs<3> bindArgs<3>(std::string_view, const std::array<std::string_view, 3>&, std::size_t, const Value::List&,
                                  const Value::Map&);

// ---- the phase beam -------------------------------------------------------------------

namespace {

// A new value takes the field's place under the record's lock; the old one
// comes back in `v`, to be dropped once the lock is let go.
void swapIn(const FieldLock& lock, Value& field, Value& v) {
    const auto held = lock.hold();
    std::swap(field, v);
}

// A checked field takes a value only once its check passed: a refused value
// leaves the field as it was. The old value is dropped after the lock (an
// angle pair is freed then).
void assignChecked(const FieldLock& lock, Value& field, Value v, void (*check)(const Value&)) {
    check(v);
    swapIn(lock, field, v);
}

Value copied(const FieldLock& lock, const Value& field) {
    const auto held = lock.hold();
    return field;
}

}  // namespace

// The fields are made in place and then checked in field order: a refused
// value throws, and no record exists.
FbsPattern::FbsPattern(Value configId, ModeField mode, Value freq, Value thetaPhi, Value azEl)
    : configId_(std::move(configId)),
      mode_(std::move(mode)),
      freq_(std::move(freq)),
      thetaPhi_(std::move(thetaPhi)),
      azEl_(std::move(azEl)) {
    checkFreq(freq_);
    checkThetaPhi(thetaPhi_);
    checkAzEl(azEl_);
}

FbsPattern::Fields FbsPattern::fields() const {
    const auto held = lock_.hold();
    return Fields{configId_, mode_, freq_, thetaPhi_, azEl_};
}

Value FbsPattern::configId() const { return copied(lock_, configId_); }
Value FbsPattern::freq() const { return copied(lock_, freq_); }
Value FbsPattern::thetaPhiDeg() const { return copied(lock_, thetaPhi_); }
Value FbsPattern::azElDeg() const { return copied(lock_, azEl_); }

ModeField FbsPattern::mode() const {
    const auto held = lock_.hold();
    return mode_;
}

void FbsPattern::setConfigId(Value v) { swapIn(lock_, configId_, v); }
void FbsPattern::setFreq(Value v) { assignChecked(lock_, freq_, std::move(v), checkFreq); }
void FbsPattern::setThetaPhiDeg(Value v) { assignChecked(lock_, thetaPhi_, std::move(v), checkThetaPhi); }
void FbsPattern::setAzElDeg(Value v) { assignChecked(lock_, azEl_, std::move(v), checkAzEl); }

void FbsPattern::setMode(ModeField m) {
    const auto held = lock_.hold();
    std::swap(mode_, m);
}

RecordPtr FbsPattern::create(const Value& configId) {
    // Angle pairs never change once made, so every default beam holds the one.
    static const Value kStraight(AnglePair::make(AnglePair::Kind::ThetaPhi, Value(0), Value(0)));
    const std::int64_t id = intOfNumber(configId, "config_id");
    return std::make_shared<FbsPattern>(Value(id), ModeField{BeamMode::THETA_PHI, {}}, Value(28000000.0), kStraight);
}

std::shared_ptr<FbsPattern> FbsPattern::fromDict(const Value& data) {
    if (!data.isMap()) throw TypeError("data must be a dict, not " + data.typeName());
    const Value* thetaPhi = entry(data, "theta_phi_deg");
    const Value* azEl = entry(data, "az_el_deg");
    const Value* configId = entry(data, "config_id");
    if (!configId) throw KeyError("config_id");
    const Value* freq = entry(data, "freq");
    const Value f = freq ? *freq : Value(0.0);
    // The angle records' keys win; a map without them may be one that serialize()
    // wrote, whose angle pair is flattened into numbers.
    if (!thetaPhi && !azEl) {
        const Value *theta = entry(data, "theta"), *phi = entry(data, "phi");
        if (theta && phi)
            return std::make_shared<FbsPattern>(*configId, ModeField{BeamMode::THETA_PHI, {}}, f,
                                                Value(AnglePair::make(AnglePair::Kind::ThetaPhi, *theta, *phi)));
        const Value *az = entry(data, "az"), *el = entry(data, "el");
        if (az && el)
            return std::make_shared<FbsPattern>(*configId, ModeField{BeamMode::AZ_EL, {}}, f, Value(),
                                                Value(AnglePair::make(AnglePair::Kind::AzEl, *az, *el)));
    }
    const BeamMode mode = thetaPhi ? BeamMode::THETA_PHI : BeamMode::AZ_EL;
    Value tp = thetaPhi ? *thetaPhi : Value(AnglePair::make(AnglePair::Kind::ThetaPhi, Value(0), Value(0)));
    return std::make_shared<FbsPattern>(*configId, ModeField{mode, {}}, f, std::move(tp), azEl ? *azEl : Value());
}

void FbsPattern::updateElement(const RecordArgs& a) {
    const auto v = bindArgs<3>("update_element", kFbsUpdate, 1, a.args, a.kwargs);
    Value freq(floatOfNumber(*v[0], "freq"));
    const Value* thetaPhi = v[1] && !v[1]->isNone() ? v[1] : nullptr;
    const Value* azEl = v[2] && !v[2]->isNone() ? v[2] : nullptr;
    // Everything is checked before anything is stored, so a refused angle
    // leaves the beam as it was, still readable by serialize and the sync.
    checkFreq(freq);
    if (thetaPhi) checkThetaPhi(*thetaPhi);
    else if (azEl) checkAzEl(*azEl);
    // Both angle fields end cleared but for the one given; a field already
    // clear is left alone. The values replaced are moved out and dropped
    // after the lock.
    Value given = thetaPhi ? *thetaPhi : azEl ? *azEl : Value();
    Value oldThetaPhi, oldAzEl, oldOther;
    const auto clear = [](Value& field, Value& old) {
        if (!field.isNone()) old = std::move(field), field = Value();
    };
    {
        const auto held = lock_.hold();
        // The frequency replaced may be a script's own number (a NumPy
        // float passes the check): it leaves in `freq`, dropped after the lock.
        std::swap(freq_, freq);
        if (thetaPhi) {
            oldThetaPhi = std::exchange(thetaPhi_, std::move(given));
            clear(azEl_, oldAzEl);
        } else {
            clear(thetaPhi_, oldThetaPhi);
            if (azEl) oldAzEl = std::exchange(azEl_, std::move(given));
            else clear(azEl_, oldAzEl);
        }
        if (thetaPhi || azEl) {
            mode_.member = thetaPhi ? BeamMode::THETA_PHI : BeamMode::AZ_EL;
            clear(mode_.other, oldOther);
        }
    }
}

Value FbsPattern::serialize() const {
    Fields f = fields();
    Value::Map m;
    m.emplace_back(Value("config_id"), std::move(f.configId));
    m.emplace_back(Value("freq"), std::move(f.freq));
    if (f.mode.member == BeamMode::THETA_PHI) {
        const auto& p = pairOf(f.thetaPhi);
        m.emplace_back(Value("theta"), p[0]);
        m.emplace_back(Value("phi"), p[1]);
    } else if (f.mode.member == BeamMode::AZ_EL) {
        const auto& p = pairOf(f.azEl);
        m.emplace_back(Value("az"), p[0]);
        m.emplace_back(Value("el"), p[1]);
    }
    return Value(std::move(m));
}

// ---- the gain beam --------------------------------------------------------------------

TdbsPattern::TdbsPattern(Value configId, Value comGain, Value enable, Value eleGain)
    : configId_(std::move(configId)), comGain_(std::move(comGain)), enable_(std::move(enable)), eleGain_(std::move(eleGain)) {
    checkComGain(comGain_);
    checkEleGain(eleGain_);
}

TdbsPattern::Fields TdbsPattern::fields() const {
    const auto held = lock_.hold();
    return Fields{configId_, comGain_, enable_, eleGain_};
}

Value TdbsPattern::configId() const { return copied(lock_, configId_); }
Value TdbsPattern::comGainDb() const { return copied(lock_, comGain_); }
Value TdbsPattern::enable() const { return copied(lock_, enable_); }
Value TdbsPattern::eleGainDb() const { return copied(lock_, eleGain_); }

void TdbsPattern::setConfigId(Value v) { swapIn(lock_, configId_, v); }
void TdbsPattern::setEnable(Value v) { swapIn(lock_, enable_, v); }
void TdbsPattern::setComGainDb(Value v) { assignChecked(lock_, comGain_, std::move(v), checkComGain); }
void TdbsPattern::setEleGainDb(Value v) { assignChecked(lock_, eleGain_, std::move(v), checkEleGain); }

RecordPtr TdbsPattern::create(const Value& configId) {
    const std::int64_t id = intOfNumber(configId, "config_id");
    return std::make_shared<TdbsPattern>(Value(id), Value(0.0), Value(false), Value(0));
}

std::shared_ptr<TdbsPattern> TdbsPattern::fromDict(const Value& data) {
    if (!data.isMap()) throw TypeError("data must be a dict, not " + data.typeName());
    const Value* configId = entry(data, "config_id");
    if (!configId) throw KeyError("config_id");
    const Value* enable = entry(data, "enable");
    const Value* ele = entry(data, "ele_gain_db");
    const Value* com = entry(data, "com_gain_db");
    return std::make_shared<TdbsPattern>(*configId, com ? *com : Value(0.0), enable ? *enable : Value(true),
                                         ele ? *ele : Value(5));
}

void TdbsPattern::updateElement(const RecordArgs& a) {
    const auto v = bindArgs<3>("update_element", kTdbsUpdate, 0, a.args, a.kwargs);
    const Value* enable = v[0] && !v[0]->isNone() ? v[0] : nullptr;
    if (enable && !enable->isBool()) throw TypeError("enable must be a bool or None, not " + enable->typeName());
    std::optional<Value> com, ele;
    if (v[1] && !v[1]->isNone()) com.emplace(floatOfNumber(*v[1], "com_gain_db"));
    if (v[2] && !v[2]->isNone()) ele.emplace(intOfNumber(*v[2], "ele_gain_db"));
    // All or nothing: a refused gain leaves the beam as it was.
    if (com) checkComGain(*com);
    if (ele) checkEleGain(*ele);
    // A replaced field may hold anything a script stored (a gain assigned a
    // NumPy number passes its check): each one replaced leaves in its new
    // value's place and is dropped after the lock.
    Value oldEnable;
    {
        const auto held = lock_.hold();
        if (enable) oldEnable = std::exchange(enable_, *enable);
        if (com) std::swap(comGain_, *com);
        if (ele) std::swap(eleGain_, *ele);
    }
}

Value TdbsPattern::serialize() const {
    Fields f = fields();
    Value::Map m;
    m.emplace_back(Value("config_id"), std::move(f.configId));
    m.emplace_back(Value("enable"), std::move(f.enable));
    m.emplace_back(Value("ele_gain_db"), std::move(f.eleGain));
    m.emplace_back(Value("com_gain_db"), std::move(f.comGain));
    return Value(std::move(m));
}

// ---- the built-in kinds ----------------------------------------------------------------

namespace {

class FbsKind final : public RecordKind {
public:
    std::string name() const override { return "OstraFBSPattern"; }
    RecordPtr create(const Value& id) const override { return FbsPattern::create(id); }
    RecordPtr fromDict(const Value& data, const Value&) const override { return FbsPattern::fromDict(data); }
};

class TdbsKind final : public RecordKind {
public:
    std::string name() const override { return "OstraTDBSPattern"; }
    RecordPtr create(const Value& id) const override { return TdbsPattern::create(id); }
    RecordPtr fromDict(const Value& data, const Value&) const override { return TdbsPattern::fromDict(data); }
};

}  // namespace

std::shared_ptr<const RecordKind> fbsKind() {
    static const auto kind = std::make_shared<const FbsKind>();
    return kind;
}

std::shared_ptr<const RecordKind> tdbsKind() {
    static const auto kind = std::make_shared<const TdbsKind>();
    return kind;
}

}  // namespace orvanta::fastbeam
