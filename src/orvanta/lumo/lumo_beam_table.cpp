// The beam table: its loading, its synchronisation into the device's beam
// store (through the engine entry), and the fast parallel mode, which writes
// the whole table first.
#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/comm/web_connection.hpp"
#include "orvanta/lumo/lumo.hpp"
#include "orvanta/lumo/stored_beam.hpp"

namespace orvanta::lumo {

namespace {

const std::string kOldFirmware =
    "This FW not support FPGA & beam table functions, please upgrade FW to v1.2.10 or later";

bool beamTablesUnsupported(const VER& fw) { return fw <= VER("1.2.9"); }

// Where a channel of a stored beam lands: chain, IC and channel.
using Placed = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

// What one stored beam asks of the device, read out of the table.
struct Requested {
    StoredBeam stored;
    std::vector<Placed> placed;  // per-channel beam: where each of stored.channels lands
    Lumo::PhaseMatrix matrix;    // angle beam: its phases, once converted
};

// An angle beam written into a configuration tree: its phase matrix whole,
// its gain on every channel.
void writeAngleBeam(Value& config, Value matrix, const Value& gain, const std::vector<std::int64_t>& chainIcMap,
                    std::int64_t channelsPerIc) {
    checked::key(config, "PHASE") = std::move(matrix);
    Value& gains = checked::key(config, "GAIN");
    for (std::size_t c = 0; c < chainIcMap.size(); ++c)
        for (std::int64_t i = 0; i < chainIcMap[c]; ++i)
            for (std::int64_t k = 0; k < channelsPerIc; ++k)
                checked::index(checked::index(checked::index(gains, static_cast<std::int64_t>(c)), i), k) = gain;
}

void writeChannel(Value& config, const Placed& place, const StoredBeam::Channel& ch) {
    const auto [chain, ic, c] = place;
    auto at = [&](const char* f) -> Value& {
        return checked::index(checked::index(checked::index(checked::key(config, f), chain), ic), c);
    };
    at("DISABLE") = ch.sw;
    at("GAIN") = ch.gain;
    at("PHASE") = ch.deg;
}

// The phases of a matrix into a flat configuration, the first
// `channelsPerIc` of each IC; false when an IC holds fewer.
bool flatPhases(const Lumo::PhaseMatrix& matrix, std::size_t channelsPerIc, std::vector<double>& phase) {
    if (matrix.perIc < channelsPerIc) return false;
    std::size_t at = 0;
    for (std::size_t from = 0; from < matrix.phases.size(); from += matrix.perIc)
        for (std::size_t k = 0; k < channelsPerIc; ++k) phase[at++] = matrix.phases[from + k];
    return true;
}

// The group's beams as flat configurations over `request`; false when a
// beam has no place in the flat form, which the tree form meets as the
// engine does.
bool flatGroup(const Layout& layout, const FlatConfig& request, const std::vector<Requested*>& beams,
               std::vector<FlatConfig>& flat) {
    // As flatRequest walked them (the layout is small enough to count).
    const std::vector<std::size_t> chainStart = layout.flatChainStarts();
    for (const Requested* beam : beams) {
        FlatConfig& config = flat.emplace_back(request);
        const StoredBeam& stored = beam->stored;
        if (stored.angle) {
            // A matrix short of channels meets its gap in the tree form.
            if (!flatPhases(beam->matrix, static_cast<std::size_t>(layout.channelsPerIc), config.phase)) return false;
            std::fill(config.gain.begin(), config.gain.end(), stored.gain.asDouble());
            std::fill(config.intGain.begin(), config.intGain.end(), stored.gain.isInt());
            continue;
        }
        for (std::size_t n = 0; n < stored.channels.size(); ++n) {
            const StoredBeam::Channel& ch = stored.channels[n];
            const auto [c, ic, k] = beam->placed[n];
            // A board the chain map does not hold (it disagrees with the
            // board count, or is empty) has no place in the flat form.
            const auto chain = static_cast<std::size_t>(c);
            if (c < 0 || chain >= chainStart.size() || ic < 0 || ic >= layout.chainIcMap[chain] || k < 0 ||
                k >= layout.channelsPerIc)
                return false;
            const std::size_t at = chainStart[chain] + static_cast<std::size_t>(ic * layout.channelsPerIc + k);
            config.disable[at] = ch.sw.asInt();
            config.gain[at] = ch.gain.asDouble();
            config.intGain[at] = ch.gain.isInt();
            config.phase[at] = ch.deg.asDouble();
        }
    }
    return true;
}

// Each channel is placed on its chain, IC and channel before its values are
// read, as a tree of the beam is filled: a channel that cannot be placed
// ends the reading there, whatever the channels after it hold. Once read, a
// channel is written into `tree` when one is filled, and at DEBUG its stored
// gain (before the board's common gain) and phase are logged.
class PlacedChannels final : public StoredBeamChannels {
public:
    PlacedChannels(const Lumo& d, std::string_view modeName, std::vector<Placed>& placed, Value* tree)
        : d_(d), modeName_(modeName), placed_(placed), tree_(tree), debug_(d.logger().enabled(log::DEBUG)) {}
    void reading(std::int64_t board, std::int64_t channel) override {
        placed_.push_back(d_.convertChainICCh(channel, board));
    }
    void read(const StoredBeam::Channel& channel, const Value& db) override {
        if (tree_) writeChannel(*tree_, placed_.back(), channel);
        if (debug_) {
            const auto [chain, ic, ch] = placed_.back();
            d_.logger().debug("Store Channel GainPhase into beam config['{}']['GAIN'/'PHASE'][{}][{}][{}] = {:.6f}/{}",
                              modeName_, chain, ic, ch, db.asDouble(),
                              host::truncatedText(Value(channel.deg.asDouble())));
        }
    }

private:
    const Lumo& d_;
    std::string_view modeName_;
    std::vector<Placed>& placed_;
    Value* tree_;
    const bool debug_;
};

// A stored beam read out (BadBeamValue for a value it lacks or that is not
// a number), each channel placed, and written into `tree` when given.
Requested readRequested(const Lumo& d, const Value& stored, std::string_view modeName, Value* tree = nullptr) {
    Requested beam;
    PlacedChannels places(d, modeName, beam.placed, tree);
    beam.stored = readStoredBeam(stored, d.numBoard(), d.numChannelPerIc(), &places);
    return beam;
}

}  // namespace

// What a whole sync reads once.
struct Lumo::BeamReads {
    std::optional<Requested> unset[2];
    std::vector<log::Record> unsetRecords[2];  // what reading it logged
    std::optional<std::optional<FlatConfig>> request[2];  // once flattened: the mode's _ui_config, if it could be
    FlatGroupMemo converted;
};

// One group of a sync, as its conversion reads it.
struct Lumo::BeamGroupAsked {
    RFMode mode;
    ICMode icMode;
    std::int64_t beamId, step;
    BeamReads* reads;
    std::string modeName, tag;
};

// ---- beam table loading ----------------------------------------------------------------

RetType Lumo::loadBeamPatternTable(bool syncToDev, bool forceLoad) {
    if (auto refused = denyWhenCustomCalibration("_loadBeamPatternTable")) return std::move(*refused);
    // The store makes default beams board by board, channel by channel.
    if (auto large = layoutTooLarge()) return fail(RetCode::ERROR_BF_BEAM_FILE, *large);
    RetType ret;
    if (beamTablesUnsupported(fwVer())) {
        logger().warning("{}", kOldFirmware);
        return ret;
    }
    std::shared_ptr<tables::CalibrationTableManager> cali = caliMgt_;
    if (!cali) throw AttributeError("'NoneType' object has no attribute 'getDR'");
    if (!beamMgt_) {
        logger().debug("Null beam table, first loading");
        auto [boards, ics, channels] = getRFLayout();
        tables::BeamChecks checks;
        // The checks run under the device's lock (the store's own too) for
        // their whole call: the device cannot go, nor change, under them.
        auto device = [self = std::weak_ptr<Lumo*>(self_), mutex = sharedMutex()](auto&& check) {
            auto held = wait::lock(*mutex);
            auto alive = self.lock();
            if (!alive || !*alive) throw Failure("ReferenceError", "the device of this beam table is gone");
            return check(**alive);
        };
        checks.beam = [device](RFMode mode, const Value& gain, const Value& theta, const Value& phi) {
            return device([&](Lumo& d) { return d.checkBeam(Value(mode), gain, theta, phi, std::nullopt); });
        };
        checks.icGain = [device](RFMode mode, std::int64_t board, const Value& gains, const Value& common) {
            return device([&](Lumo& d) { return d.checkIcChannelGain(Value(mode), board, gains, common); });
        };
        beamMgt_ = std::make_shared<tables::BeamPatternTableManager>(
            sn(), devtype(), layout_.beamStorageLimit, tables::BeamLayout{boards, ics, channels}, std::move(checks),
            isWebMode(), isWebMode() ? std::string() : utils::getFilesDir(), sharedMutex());
        forceLoad = true;
    }
    std::shared_ptr<tables::BeamPatternTableManager> store = beamMgt_;
    // A table database that failed to give the gain ranges answers with its
    // result: the store is not handed a range that was never read.
    RetType drRead = cali->getDR();
    if (!drRead.isOk()) return drRead;
    Value dr = std::move(drRead.data);
    Value comdr = cali->getCOMDR().data;
    Value eledr = cali->getELEDR().data;
    store->updateFreq(freq_, std::move(dr), std::move(comdr), std::move(eledr));
    if (forceLoad && !isWebMode()) {
        ret = store->load(freq_, aakitName_);
        if (!ret.isOk()) return ret;
    }
    if (!syncToDev) return ret;
    if (layout_.beamSavingCount == 0) throw ValueError("range() arg 3 must not be zero");
    // Lines a web host has not been handed yet go with the table, however
    // the sync ends early: left queued they would ride along with the next
    // command.
    auto dropQueued = [this] {
        if (auto web = std::dynamic_pointer_cast<comm::WebConn>(connection())) web->dropQueued();
    };
    BeamReads reads;
    // Groups of both modes, TX first, in steps of the saving count.
    const std::int64_t step = layout_.beamSavingCount;
    using Group = std::optional<std::pair<RFMode, std::int64_t>>;
    auto firstOf = [&](RFMode mode) -> Group {
        if (step > 0 && layout_.beamStorageLimit >= 1) return std::pair(mode, std::int64_t{1});
        return std::nullopt;
    };
    auto after = [&](RFMode mode, std::int64_t id) -> Group {
        if (id <= layout_.beamStorageLimit - step) return std::pair(mode, id + step);
        return mode == RFMode::TX ? firstOf(RFMode::RX) : std::nullopt;
    };
    // Every group is planned first, up to the first that fails to plan;
    // then the plans are sent group after group, each group's records
    // handed on before its lines.
    std::vector<std::pair<std::int64_t, EnginePlan>> plans;
    for (Group at = firstOf(RFMode::TX); at; at = after(at->first, at->second)) {
        EnginePlan& plan = plans.emplace_back(at->second, planBeamGroup(at->first, at->second, step, &reads)).second;
        if (plan.ended()) break;
    }
    try {
        for (auto& [id, plan] : plans) {
            ret = sendPlan(plan);
            if (!ret.isOk()) {
                logger().error("Sync beam table failed at beamId:{}, discard non-saving file", id);
                dropQueued();
                return ret;
            }
        }
    } catch (...) {
        dropQueued();
        throw;
    }
    if (!isWebMode()) ret = store->saveToBeamTableFile();
    return ret;
}

RetType Lumo::syncBeamPatternTable(RFMode mode, std::int64_t beamId, std::int64_t step) {
    EnginePlan plan = planBeamGroup(mode, beamId, step, nullptr);
    return sendPlan(plan);
}

EnginePlan Lumo::planBeamGroup(RFMode mode, std::int64_t beamId, std::int64_t step, BeamReads* reads) {
    return engine::planned([&](EnginePlan& plan) {
        if (utils::fromLib()) utils::setFuncName("SyncBeamTable");
        const std::string tag = utils::getFuncName(std::string_view("_syncBeamPatternTable"));
        const std::string modeName(enumName(mode));
        logger().debug("{} with {} beamID: {:02d}-{:02d}", tag, modeName, beamId, beamId + step - 1);
        // A beam of the table holds one value per channel: a dual-polarisation
        // device's beams could not be written without inventing the other path.
        if (layout_.polarizations > 1) {
            plan.ending = fail(RetCode::ERROR_BF_BEAM_FILE, tag + ": the beam table has no polarization level");
        } else if (const ICModeResult ic = getICRFMode(Value(mode)); !ic.ok()) {
            plan.ending = *ic.failure;
        } else {
            plan.ending = planBeamGroupChains(BeamGroupAsked{mode, ic.mode, beamId, step, reads, modeName, tag}, plan);
        }
    });
}

RetType Lumo::planBeamGroupChains(const BeamGroupAsked& g, EnginePlan& plan) {
    std::shared_ptr<tables::BeamPatternTableManager> store = beamMgt_;
    if (!store) throw AttributeError("'NoneType' object has no attribute 'getBeamPattern'");
    // Each beam is read per board and channel: nothing is read or sent for a
    // layout too large to convert.
    if (auto large = layoutTooLarge()) return fail(RetCode::ERROR_BF_BEAM, *large);

    // The group is read out of the table over the mode's _ui_config held
    // flat; a _ui_config that cannot be held flat is copied for each beam
    // instead, and the engine reads the copies.
    std::optional<FlatConfig> fresh;
    const FlatConfig* request = nullptr;
    if (g.reads) {
        // _ui_config stays as it is for the whole sync: flattened once a mode.
        auto& kept = g.reads->request[g.mode == RFMode::TX ? 0 : 1];
        if (!kept) kept = flatRequest(g.modeName);
        if (*kept) request = &**kept;
    } else {
        fresh = flatRequest(g.modeName);
        if (fresh) request = &*fresh;
    }
    RetType ret = request ? planFlatBeamGroup(g, *store, *request, plan) : planTreeBeamGroup(g, *store, plan);
    // Handed on once every line of the group was taken.
    if (ret.isOk()) logger().info("{}: {}", g.tag, enumName(ret.code));
    return ret;
}

RetType Lumo::planFlatBeamGroup(const BeamGroupAsked& g, tables::BeamPatternTableManager& store,
                                const FlatConfig& request, EnginePlan& plan) {
    const auto [mode, icMode, beamId, step, reads, modeName, tag] = g;
    std::deque<Requested> own;
    std::vector<Requested*> beams;
    for (std::int64_t id = beamId; id < beamId + step; ++id) {
        logger().info("BeamID: {}", id);
        Requested* beam = nullptr;
        std::optional<std::string> bad;
        RetType got = store.visitBeam(mode, id, [&](const Value& stored, bool unset) {
            // Every unset beam reads as the same default: read out once a sync.
            const int m = mode == RFMode::TX ? 0 : 1;
            std::optional<Requested>* kept = unset && reads ? &reads->unset[m] : nullptr;
            if (kept && *kept) {
                engine::replayRecords(reads->unsetRecords[m], plan.records);
                beam = &**kept;
                return;
            }
            const std::size_t mark = plan.records.size();
            Requested read;
            try {
                read = readRequested(*this, stored, modeName);
            } catch (const BadBeamValue& b) {
                bad = b.what;
                return;
            }
            if (kept && !read.stored.angle) {
                beam = &kept->emplace(std::move(read));
                reads->unsetRecords[m].assign(plan.records.begin() + static_cast<std::ptrdiff_t>(mark), plan.records.end());
            } else {
                beam = &own.emplace_back(std::move(read));
            }
        });
        // No table (web mode before a batch read) or no such beam: nothing to write.
        if (!got.isOk()) return got;
        if (bad) return fail(RetCode::ERROR_BF_BEAM_FILE, tag + ": BeamID " + pyfmt::repr(id) + ": " + *bad);
        beams.push_back(beam);
        if (beam->stored.angle) {
            RetType mtx = phaseMatrix(beam->stored.theta, beam->stored.phi, beam->matrix);
            if (!mtx.isOk()) return mtx;
        }
    }
    if (beams.empty()) return fail(RetCode::ERROR_BF_BEAM_FILE, tag + ": config count is empty");

    std::vector<FlatConfig> flat;
    const bool allFlat = flatGroup(layout_, request, beams, flat);
    // The engine takes the flat group, or the group's trees when a beam has
    // no place in the flat form (an edition's engine may read trees too).
    EngineGroup group;
    if (allFlat) {
        group.flat = &flat;
        group.memo = reads ? &reads->converted : nullptr;
    }
    group.makeTrees = [&] {
        Value configs = Value::list();
        for (Requested* beam : beams) {
            Value config = checked::key(uiConfig_, modeName);
            const StoredBeam& stored = beam->stored;
            if (stored.angle)
                writeAngleBeam(config, phaseMatrixTree(beam->matrix), stored.gain, layout_.chainIcMap, layout_.channelsPerIc);
            for (std::size_t n = 0; n < stored.channels.size(); ++n)
                writeChannel(config, beam->placed[n], stored.channels[n]);
            configs.push(std::move(config));
        }
        return configs;
    };
    planChains(icMode, beamId, group, plan);
    return std::move(plan.ending);
}

RetType Lumo::planTreeBeamGroup(const BeamGroupAsked& g, tables::BeamPatternTableManager& store, EnginePlan& plan) {
    const auto [mode, icMode, beamId, step, reads, modeName, tag] = g;
    Value configs = Value::list();
    for (std::int64_t id = beamId; id < beamId + step; ++id) {
        logger().info("BeamID: {}", id);
        RetType got = store.getBeamPattern(Value(mode), id);
        // No table (web mode before a batch read) or no such beam: nothing to write.
        if (!got.isOk()) return got;
        Value config = checked::key(uiConfig_, modeName);
        Requested beam;
        try {
            // A per-channel beam's channels go into the tree as they are read.
            beam = readRequested(*this, got.data, modeName, &config);
        } catch (const BadBeamValue& bad) {
            return fail(RetCode::ERROR_BF_BEAM_FILE, tag + ": BeamID " + pyfmt::repr(id) + ": " + bad.what);
        }
        if (beam.stored.angle) {
            RetType mtx = convertAngleToPhaseMatrix(beam.stored.theta, beam.stored.phi);
            if (!mtx.isOk()) return mtx;
            writeAngleBeam(config, std::move(mtx.data), beam.stored.gain, layout_.chainIcMap, layout_.channelsPerIc);
        }
        configs.push(std::move(config));
    }
    if (configs.asList().empty()) return fail(RetCode::ERROR_BF_BEAM_FILE, tag + ": config count is empty");
    EngineGroup group;
    group.trees = &configs;
    planChains(icMode, beamId, group, plan);
    return std::move(plan.ending);
}

// ---- fast parallel mode --------------------------------------------------------------------

RetType Lumo::getFastParallelMode() {
    if (auto refused = denyWhenCustomCalibration("getFastParallelMode")) return std::move(*refused);
    if (beamTablesUnsupported(fwVer())) return fail(RetCode::ERROR_FW_NOT_SUPPORT, kOldFirmware);
    Value state(true);
    for (const char* key : {"_queryTDBS", "_queryFBS", "_queryExtSPI"}) {
        RetType r = callKey(key);
        if (!r.isOk()) return r;
        if (state.truthy()) state = r.data;
        if (!state.truthy()) break;
    }
    logger().info("Current FastParallelMode: {}", state.truthy() ? "ON" : "OFF");
    return RetType::ok(state);
}

RetType Lumo::setFastParallelMode(bool toEnable) {
    if (auto refused = denyWhenCustomCalibration("setFastParallelMode")) return std::move(*refused);
    if (beamTablesUnsupported(fwVer())) return fail(RetCode::ERROR_FW_NOT_SUPPORT, kOldFirmware);
    // A failed query is no answer: the switching goes on.
    RetType now = getFastParallelMode();
    if (now.data.isBool() && now.data.asBool() == toEnable) return RetType();
    auto step = [this](const char* key, bool on, const char* label) {
        std::optional<RetType> failed = showErrorMsg(callKey(key, Value(on)), label);
        if (failed) logger().log(log::ERROR, *failed->msg);
        return failed;
    };
    if (toEnable) {
        RetType loaded = loadBeamPatternTable(true);
        if (!loaded.isOk()) return loaded;
        if (auto f = step("_setFastBeamMode", true, "_setFastBeamMode(True)")) return std::move(*f);
        if (auto f = step("_setExtSPI", true, "_setExtSPI(True)")) return std::move(*f);
    } else {
        if (auto f = step("_setExtSPI", false, "_setExtSPI(False)")) return std::move(*f);
        if (auto f = step("_setFastBeamMode", false, "_setFastBeamMode(False)")) return std::move(*f);
    }
    logger().info("Turned {} FastParallelMode done", toEnable ? "ON" : "OFF");
    return RetType();
}

std::optional<RetType> Lumo::showErrorMsg(const RetType& ret, const std::string& funcMsg) {
    if (!ret.isOk()) return RetType(RetCode::ERROR_BF_BEAM, funcMsg + " failed due to network issue");
    if (ret.data == Value(std::int64_t{0})) return std::nullopt;
    const std::string status = ret.data.isInt() ? pyfmt::repr(ret.data) : pyfmt::str(ret.data);
    return RetType(RetCode::ERROR_BF_BEAM, funcMsg + " failed: " + status);
}

}  // namespace orvanta::lumo
