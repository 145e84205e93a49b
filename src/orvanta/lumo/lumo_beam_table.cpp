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

// What one stored beam asks of the device, read out of the table.
struct Requested {
    struct Channel {
        std::int64_t chain, ic, ch;
        Value sw, gain, deg;
    };
    bool angle = false;
    Value gain;                     // angle beam: every channel's gain
    Value theta, phi;               // angle beam: the direction
    Lumo::PhaseMatrix matrix;       // angle beam: its phases, once converted
    std::vector<Channel> channels;  // per-channel beam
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

void writeChannel(Value& config, const Requested::Channel& ch) {
    auto at = [&](const char* f) -> Value& {
        return checked::index(checked::index(checked::index(checked::key(config, f), ch.chain), ch.ic), ch.ch);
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
        if (beam->angle) {
            // A matrix short of channels meets its gap in the tree form.
            if (!flatPhases(beam->matrix, static_cast<std::size_t>(layout.channelsPerIc), config.phase)) return false;
            std::fill(config.gain.begin(), config.gain.end(), beam->gain.asDouble());
            std::fill(config.intGain.begin(), config.intGain.end(), beam->gain.isInt());
            continue;
        }
        for (const Requested::Channel& ch : beam->channels) {
            // A board the chain map does not hold (it disagrees with the
            // board count, or is empty) has no place in the flat form.
            const auto chain = static_cast<std::size_t>(ch.chain);
            if (ch.chain < 0 || chain >= chainStart.size() || ch.ic < 0 || ch.ic >= layout.chainIcMap[chain] ||
                ch.ch < 0 || ch.ch >= layout.channelsPerIc)
                return false;
            const std::size_t at = chainStart[chain] + static_cast<std::size_t>(ch.ic * layout.channelsPerIc + ch.ch);
            config.disable[at] = ch.sw.asInt();
            config.gain[at] = ch.gain.asDouble();
            config.intGain[at] = ch.gain.isInt();
            config.phase[at] = ch.deg.asDouble();
        }
    }
    return true;
}

using Placed = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

// At DEBUG a channel is placed before its values are read and the values
// are written out once read, channel by channel, as a tree of the beam was
// filled: the lines of the channels before a bad value stay.
class ChannelLines final : public StoredBeamChannels {
public:
    ChannelLines(const Lumo& d, std::string_view modeName, std::vector<Placed>& placed)
        : d_(d), modeName_(modeName), placed_(placed) {}
    void reading(std::int64_t board, std::int64_t channel) override {
        placed_.push_back(d_.convertChainICCh(channel, board));
    }
    void read(const StoredBeam::Channel& channel, const Value& db) override {
        const auto [chain, ic, ch] = placed_.back();
        d_.logger().debug("Store Channel GainPhase into beam config['{}']['GAIN'/'PHASE'][{}][{}][{}] = {:.6f}/{}",
                          modeName_, chain, ic, ch, db.asDouble(), host::truncatedText(Value(channel.deg.asDouble())));
    }

private:
    const Lumo& d_;
    std::string_view modeName_;
    std::vector<Placed>& placed_;
};

// A stored beam read out (BadBeamValue for a value it lacks or that is not
// a number), each channel placed on its chain, IC and channel.
Requested readRequested(const Lumo& d, const Value& stored, std::string_view modeName) {
    std::vector<Placed> placed;
    std::optional<ChannelLines> lines;
    if (d.logger().enabled(log::DEBUG)) lines.emplace(d, modeName, placed);
    StoredBeam read = readStoredBeam(stored, d.numBoard(), d.numChannelPerIc(), lines ? &*lines : nullptr);
    Requested beam;
    beam.angle = read.angle;
    beam.gain = std::move(read.gain);
    beam.theta = std::move(read.theta);
    beam.phi = std::move(read.phi);
    beam.channels.reserve(read.channels.size());
    for (std::size_t n = 0; n < read.channels.size(); ++n) {
        StoredBeam::Channel& ch = read.channels[n];
        const auto [chain, ic, c] = lines ? placed[n] : d.convertChainICCh(ch.channel, ch.board);
        beam.channels.push_back({chain, ic, c, std::move(ch.sw), std::move(ch.gain), std::move(ch.deg)});
    }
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
            if (kept && !read.angle) {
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
        if (beam->angle) {
            RetType mtx = phaseMatrix(beam->theta, beam->phi, beam->matrix);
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
            if (beam->angle)
                writeAngleBeam(config, phaseMatrixTree(beam->matrix), beam->gain, layout_.chainIcMap, layout_.channelsPerIc);
            for (const Requested::Channel& ch : beam->channels) writeChannel(config, ch);
            configs.push(std::move(config));
        }
        return configs;
    };
    planChains(icMode, beamId, group, plan);
    return std::move(plan.ending);
}

RetType Lumo::planTreeBeamGroup(const BeamGroupAsked& g, tables::BeamPatternTableManager& store, EnginePlan& plan) {
    const auto [mode, icMode, beamId, step, reads, modeName, tag] = g;
    const bool debug = logger().enabled(log::DEBUG);
    Value configs = Value::list();
    for (std::int64_t id = beamId; id < beamId + step; ++id) {
        logger().info("BeamID: {}", id);
        RetType got = store.getBeamPattern(Value(mode), id);
        // No table (web mode before a batch read) or no such beam: nothing to write.
        if (!got.isOk()) return got;
        Value config = checked::key(uiConfig_, modeName);
        try {
            const Value& beam = got.data;
            const Value type = beamNumber(beamKey(beam, "beam_type"), "beam_type");
            if (type.isInt() && type.asInt() == static_cast<std::int64_t>(BeamType::BEAM)) {
                const Value& bc = beamKey(beam, "beam_config");
                const Value gain = beamNumber(beamKey(bc, "db"), "db");
                const Value phi = beamNumber(beamKey(bc, "phi"), "phi");
                const Value theta = beamNumber(beamKey(bc, "theta"), "theta");
                RetType mtx = convertAngleToPhaseMatrix(theta, phi);
                if (!mtx.isOk()) return mtx;
                writeAngleBeam(config, std::move(mtx.data), gain, layout_.chainIcMap, layout_.channelsPerIc);
            } else {
                const Value& cc = beamKey(beam, "channel_config");
                for (std::int64_t n = 1; n <= layout_.boards; ++n) {
                    const Value& board = beamKey(cc, "board_" + pyfmt::repr(n));
                    const Value& common = beamKey(board, "common_db");
                    const Value commonDb = common.isNone() ? Value(std::int64_t{0}) : beamNumber(common, "common_db");
                    for (std::int64_t m = 1; m <= layout_.channelsPerIc; ++m) {
                        const auto [chain, ic, ch] = convertChainICCh(m, n);
                        const Value& channel = beamKey(board, "channel_" + pyfmt::repr(m));
                        const Value sw = beamSwitch(beamKey(channel, "sw"));
                        const Value db = beamNumber(beamKey(channel, "db"), "db");
                        const Value deg = beamNumber(beamKey(channel, "deg"), "deg");
                        writeChannel(config, {chain, ic, ch, sw, common.isNone() ? db : host::addSpilling(db, commonDb), deg});
                        if (debug)
                            logger().debug(
                                "Store Channel GainPhase into beam config['{}']['GAIN'/'PHASE'][{}][{}][{}] = {:.6f}/{}",
                                modeName, chain, ic, ch, db.asDouble(), host::truncatedText(Value(deg.asDouble())));
                    }
                }
            }
        } catch (const BadBeamValue& bad) {
            return fail(RetCode::ERROR_BF_BEAM_FILE, tag + ": BeamID " + pyfmt::repr(id) + ": " + bad.what);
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
