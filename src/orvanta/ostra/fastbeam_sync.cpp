#include "orvanta/ostra/fastbeam_sync.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "orvanta/base/pyfmt.hpp"
#include "orvanta/device/constants.hpp"
#include "orvanta/device/device.hpp"
#include "orvanta/fastbeam/controller.hpp"
#include "orvanta/fastbeam/records.hpp"
#include "orvanta/ostra/ostra.hpp"

namespace orvanta::ostra {

namespace {

namespace fb = orvanta::fastbeam;
namespace c = orvanta::device::constants;

// A value the host would read as a finite number, or nullopt.
std::optional<double> finite(const Value& v) {
    double d;
    if (v.isBool()) d = v.asBool() ? 1.0 : 0.0;
    else if (v.isNumber()) d = v.asDouble();
    else return std::nullopt;
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// int() of a finite value inside 64 bits (truncated toward zero).
std::optional<std::int64_t> truncated(const Value& v) {
    if (v.isInt()) return v.asInt();
    auto d = finite(v);
    if (!d || !(*d > -9.2e18 && *d < 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(*d);
}

std::optional<std::pair<double, double>> pairOf(const Value& field) {
    auto pair = field.objectAs<fb::AnglePair>();
    if (!pair || pair->items().size() != 2) return std::nullopt;
    auto a = finite(pair->items()[0]), b = finite(pair->items()[1]);
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
}

struct Entry {
    std::int64_t v[3];
};

void append(std::string& out, std::int64_t n) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.push_back(',');
    out.append(buf, res.ptr);
}

// The batch mark of the line that carries beams 2k and 2k + 1.
std::int64_t markOf(std::int64_t k, std::int64_t lastId, std::int64_t count) {
    if (k == 0) return static_cast<std::int64_t>(StartEndEnum::START);
    if (lastId == count - 1) return static_cast<std::int64_t>(StartEndEnum::END);
    return static_cast<std::int64_t>(StartEndEnum::OTHER);
}

// (frequency Hz, theta, phi) of one phase beam, from one copy of its fields
// (a script may assign them meanwhile); a theta/phi record's own pair, any
// other mode the converted azimuth and elevation.
std::optional<Entry> phaseEntry(const fb::FbsPattern::Fields& r, const AzElToThetaPhi& toThetaPhi) {
    auto freq = finite(r.freq);
    if (!freq) return std::nullopt;
    // kHz to Hz as the host multiplies: an integer exactly, a real as a real.
    std::optional<std::int64_t> hz;
    if (r.freq.isInt() && r.freq.asInt() > -9200000000000000 && r.freq.asInt() < 9200000000000000)
        hz = r.freq.asInt() * 1000;
    else hz = truncated(Value(*freq * 1000));
    if (!hz) return std::nullopt;
    std::optional<std::int64_t> theta, phi;
    if (r.mode.member == fb::BeamMode::THETA_PHI) {
        auto p = r.thetaPhi.objectAs<fb::AnglePair>();
        if (!p || p->items().size() != 2) return std::nullopt;
        theta = truncated(p->items()[0]);
        phi = truncated(p->items()[1]);
    } else {
        auto azEl = pairOf(r.azEl);
        if (!azEl) return std::nullopt;
        auto [t, f] = toThetaPhi(azEl->first, azEl->second);
        theta = truncated(Value(t));
        phi = truncated(Value(f));
    }
    if (!theta || !phi) return std::nullopt;
    return Entry{{*hz, *theta, *phi}};
}

// Steps of a gain, raised to the restricted floor: max(hi - gain, lo).
std::optional<std::int64_t> gainStep(const Value& gain) {
    auto g = finite(gain);
    if (!g) return std::nullopt;
    const auto [lo, hi] = c::OSTRA_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB;
    const double below = static_cast<double>(hi) - *g;
    const double value = static_cast<double>(lo) > below ? static_cast<double>(lo) : below;
    return Ostra::dB2Step(value, "BF");
}

std::optional<Entry> gainEntry(const fb::TdbsPattern::Fields& r) {
    const Value& on = r.enable;
    if (!on.isBool() && !on.isNumber()) return std::nullopt;
    auto com = gainStep(r.comGain), ele = gainStep(r.eleGain);
    if (!com || !ele) return std::nullopt;
    return Entry{{on.truthy() ? 0 : 1, *com, *ele}};
}

RetType cannotWrite(const std::string& what) {
    return RetType(RetCode::ERROR_BF_BEAM, what + " cannot be written to the beam-pattern store: its record is incomplete");
}

// Appends a table's store lines: beams 2k and 2k + 1 make line k, after
// `head` (the slot, and the mode's field for a gain table), its number and
// its batch mark. `entryOf(id)` reads one beam; a beam it cannot read
// refuses the whole table with `named(id)`, so nothing of it is sent.
template <class EntryOf, class Named>
std::optional<RetType> appendPairLines(Lines& lines, const std::string& head, std::int64_t count, EntryOf entryOf,
                                       Named named) {
    Entry pending{};
    for (std::int64_t id = 0; id < count; ++id) {
        std::optional<Entry> entry = entryOf(id);
        if (!entry) return cannotWrite(named(id));
        if (id % 2 == 0) {
            pending = *entry;
            continue;
        }
        const std::int64_t k = id / 2;
        std::string line = head;
        line.reserve(head.size() + 72);
        append(line, k);
        append(line, markOf(k, id, count));
        for (std::int64_t v : pending.v) append(line, v);
        for (std::int64_t v : entry->v) append(line, v);
        lines.push_back(std::move(line));
    }
    return std::nullopt;
}

}  // namespace

std::variant<Lines, RetType> planPhaseLines(fb::BeamTableKeeper& keeper, std::int64_t slot,
                                            const AzElToThetaPhi& toThetaPhi) {
    Lines lines;
    const std::int64_t fbsCount = keeper.maxFbsBeamCnt();
    lines.reserve(static_cast<std::size_t>(std::max<std::int64_t>(fbsCount / 2, 0)));
    auto refused = appendPairLines(
        lines, pyfmt::repr(slot), fbsCount,
        [&](std::int64_t id) -> std::optional<Entry> {
            auto record = keeper.getFBSBeamPattern(id).data.objectAs<fb::FbsPattern>();
            return record ? phaseEntry(record->fields(), toThetaPhi) : std::nullopt;
        },
        [](std::int64_t id) { return "FBS beam " + pyfmt::repr(id); });
    if (refused) return std::move(*refused);
    return lines;
}

std::variant<Lines, RetType> planGainLines(fb::BeamTableKeeper& keeper, const Value::List& modes, std::int64_t slot) {
    Lines lines;
    const std::int64_t tdbsCount = keeper.maxTdbsBeamCnt();
    for (const Value& mode : modes) {
        std::string head = pyfmt::repr(slot);
        append(head, (mode.isEnum() ? mode.asEnumValue().value : mode.asInt()) + 1);
        auto refused = appendPairLines(
            lines, head, tdbsCount,
            [&](std::int64_t id) -> std::optional<Entry> {
                auto record = keeper.getTDBSBeamPattern(mode, id).data.objectAs<fb::TdbsPattern>();
                return record ? gainEntry(record->fields()) : std::nullopt;
            },
            [&](std::int64_t id) { return "TDBS beam " + pyfmt::repr(id) + " of " + pyfmt::str(mode); });
        if (refused) return std::move(*refused);
    }
    return lines;
}

std::variant<SyncPlan, RetType> planFastBeamSync(fb::BeamTableKeeper& keeper, const Value::List& modes,
                                                 std::int64_t slot, const AzElToThetaPhi& toThetaPhi) {
    SyncPlan plan;
    auto phase = planPhaseLines(keeper, slot, toThetaPhi);
    if (auto* refused = std::get_if<RetType>(&phase)) return std::move(*refused);
    plan.phaseLines = std::move(std::get<Lines>(phase));
    auto gain = planGainLines(keeper, modes, slot);
    if (auto* refused = std::get_if<RetType>(&gain)) return std::move(*refused);
    plan.gainLines = std::move(std::get<Lines>(gain));
    return plan;
}

// ---- the gate and the sync -----------------------------------------------------------------

std::optional<RetType> Ostra::fastBeamGate() {
    RetType fw = checkFWVersion(VER("1.0.0.2"));
    if (!fw.isOk()) return fw;
    RetType fpga = checkFPGAVersion(VER("0.2.4.4"));
    if (!fpga.isOk()) return fpga;
    return std::nullopt;
}

namespace {

constexpr const char* kPhaseKey = "_setBeamPatternStoreFBS";
constexpr const char* kGainKey = "_setBeamPatternStoreTDBS";

}  // namespace

RetType Ostra::sendStoreLines(const char* key, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        RetType r = callKey(key, Value(line));
        if (!r.isOk()) return r;
    }
    return RetType();
}

template <class Plan>
std::optional<RetType> Ostra::refusedPlan(Plan& planned) const {
    auto* refused = std::get_if<RetType>(&planned);
    if (!refused) return std::nullopt;
    logger().log(log::ERROR, *refused->msg);
    return std::move(*refused);
}

// Each of the two steps makes all its lines before it sends the first: a
// table that cannot be written sends nothing.
RetType Ostra::syncFastBeamPattern() {
    auto planned = planPhaseLines(*beamPatternMgr(), model_.slot, device::azElToThetaPhi);
    if (auto refused = refusedPlan(planned)) return std::move(*refused);
    return sendStoreLines(kPhaseKey, std::get<Lines>(planned));
}

RetType Ostra::syncFastBeamGain() {
    auto planned = planGainLines(*beamPatternMgr(), fastbeam::OstraBeamTableKeeper::modeList(), model_.slot);
    if (auto refused = refusedPlan(planned)) return std::move(*refused);
    return sendStoreLines(kGainKey, std::get<Lines>(planned));
}

RetType Ostra::syncFastBeamConfig() {
    if (auto refused = fastBeamGate()) return std::move(*refused);
    RetType guard = validateNotExternalControl();
    if (!guard.isOk()) return guard;
    // Every line is made before the store is opened: a table that cannot be
    // written leaves the instrument's store as it was.
    auto planned = planFastBeamSync(*beamPatternMgr(), fastbeam::OstraBeamTableKeeper::modeList(), model_.slot,
                                    device::azElToThetaPhi);
    if (auto refused = refusedPlan(planned)) return std::move(*refused);
    const SyncPlan& plan = std::get<SyncPlan>(planned);
    return withPatternStore([&]() -> RetType {
        RetType r = sendStoreLines(kPhaseKey, plan.phaseLines);
        if (!r.isOk()) return r;
        return sendStoreLines(kGainKey, plan.gainLines);
    });
}

}  // namespace orvanta::ostra
