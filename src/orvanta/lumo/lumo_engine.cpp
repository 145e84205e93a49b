// Lumo: the gain and phase engine (requested gains and phases to register
// steps, per chain). The gain checks and setters that run it are in
// lumo_gains.cpp.
#include "orvanta/lumo/lumo_engine.hpp"

#include <cmath>
#include <utility>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/lumo/config_tree.hpp"
#include "orvanta/lumo/lumo.hpp"
#include "orvanta/tables/table_db.hpp"

namespace orvanta::lumo {

using checked::item;
using checked::indexError;
using namespace config_tree;

namespace {

// What a conversion answers for a failure raised on its way, logged; called
// in the catch block, it rethrows to tell the kinds apart.
RetType conversionFailure(const device::DevLogger& logger) {
    try {
        throw;
    } catch (const tables::TableDbError& e) {
        logger.exception("Table exception", e);
        return e.ret();
    } catch (const std::exception& e) {
        logger.exception("exception", e);
        return RetType(RetCode::ERROR_BF_BEAM,
                       "Unknown exception at " + utils::getFuncName(std::string_view("_setDeviceControl")));
    }
}

}  // namespace

// ---- the device-independent arithmetic -------------------------------------------

namespace engine {

namespace {

double entryNumber(const Value& entry, std::size_t i) {
    const Value& v = entry.asList()[i];
    if (!v.isNumber()) throw TypeError("a calibration entry holds " + v.typeName() + ", not a number");
    return v.asDouble();
}

// The message for an IC's board offsets that do not hold one per channel.
std::optional<std::string> channelCountWrong(const Value& offsets, std::int64_t channels) {
    if (offsets.isList() && static_cast<std::int64_t>(offsets.size()) == channels) return std::nullopt;
    const std::int64_t got = offsets.isList() ? static_cast<std::int64_t>(offsets.size()) : 0;
    return "Channel count:" + pyfmt::repr(got) + " not match with calibration table:" + pyfmt::repr(channels);
}

}  // namespace

const ComCandidate* chooseComStep(const ComEntries& data, std::size_t from, std::size_t to) {
    double best = 100;
    const ComCandidate* chosen = nullptr;
    for (std::size_t j = from; j < to; ++j) {
        const ComCandidate& candidate = data.candidates[j];
        if (candidate.count == 0) continue;
        double total = 0;
        for (std::size_t q = 0; q < candidate.count; ++q) {
            const auto& e = data.entries[candidate.first + q];
            if (e.found) total = total + e.gainDiff + e.phaseDiff * 0.1;
        }
        if (total < best) {
            best = total;
            chosen = &candidate;
        }
    }
    return chosen;
}

std::int64_t comStepNumber(std::string_view number) {
    if (number.starts_with("COM_")) number.remove_prefix(4);
    const auto step = pyfmt::parseInt(number);
    if (!step) throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(number));
    return *step;
}

void readComData(const Value& comData, ComEntries& out, std::vector<const Value*>& entries,
                 std::deque<std::string>& names) {
    if (!comData.isMap()) throw TypeError("'" + comData.typeName() + "' object has no attribute 'items'");
    for (const auto& [key, list] : comData.asMap()) {
        if (!list.isList()) throw TypeError("'" + list.typeName() + "' object is not iterable");
        const std::string_view name = key.isText() ? std::string_view(key.asText()) : names.emplace_back(pyfmt::str(key));
        out.candidates.push_back(ComCandidate{name, out.entries.size(), list.size()});
        for (const Value& e : list.asList()) {
            entries.push_back(&e);
            if (e.isNone()) {
                out.entries.emplace_back();
                continue;
            }
            if (!e.isList() || e.size() < 4) throw TypeError("a calibration entry must hold four numbers");
            const double gainDiff = entryNumber(e, 2);
            out.entries.push_back({true, 0, 0, gainDiff, entryNumber(e, 3)});
        }
    }
    out.boardEnd.push_back(out.candidates.size());
}

}  // namespace engine

// ---- the engine ---------------------------------------------------------------------

std::vector<double> Lumo::kitOffsets(const std::string& m) {
    // Zeros unless the device has its kit table and a kit is chosen.
    std::vector<double> kit(static_cast<std::size_t>(std::max<std::int64_t>(totalChannels(), 0)), 0.0);
    if (checkState(DevInitState::ST_AAKIT_TABLE)) {
        if (!aakitMgt_) throw AttributeError("'NoneType' object has no attribute 'getAAKitInfo'");
        // Read in place: the kit is not copied for the one field used.
        RetType info = aakitMgt_->withSelectedKit([&](const Value& record) {
            const Value& offsets = field(record, "OFFSET_" + m);
            if (!offsets.isList()) throw TypeError("kit offsets must be a list");
            kit.clear();
            for (const Value& o : offsets.asList()) kit.push_back(host::number(o, kGainOrPhase));
        });
        if (info.isOk()) {
            logger().info("Update offset from AAKit table");
        } else {
            logger().warning("Skip AAKit table -> phiA mode");
        }
    }
    return kit;
}

RetType Lumo::setDeviceControl(ICMode mode, std::int64_t beamID, EngineGroup& group) {
    if (group.flat && flatEngineServes(mode, beamID)) return setDeviceControlFlat(mode, beamID, *group.flat, group.memo);
    Value made;
    if (!group.trees && group.makeTrees) {
        made = group.makeTrees();
        group.trees = &made;
    }
    RetType ret = setDeviceControlTree(mode, beamID, group.trees);
    if (group.trees == &made) group.trees = nullptr;
    return ret;
}

// The step computation. Per chain, per configuration of the group: the
// corrected phases on the 5-degree grid, each IC's gain window and the COM
// steps whose range holds it, the step data of those candidates, each IC's
// COM step by chooseComStep and its channels' steps from the chosen
// candidate's entries; then the chain's line(s) sent. The mirror holds what
// the device holds: a refused chain is not mirrored, and the chains after it
// are not sent.
template <class Group>
RetType Lumo::convertGroup(ICMode mode, Group& g) {
    if (auto refused = denyWhenCustomCalibration("_setDeviceControl")) return *refused;
    if (utils::fromLib()) utils::setFuncName("DevCtrl");
    auto tag = [] { return utils::getFuncName(std::string_view("_setDeviceControl")); };
    const bool debug = logger().enabled(log::DEBUG);
    try {
        if (mode != ICMode::TX && mode != ICMode::RX) throw KeyError(std::string(enumName(mode)));
        if (auto large = layoutTooLarge()) return fail(RetCode::ERROR_BF_BEAM, *large);
        // The base engine converts one polarisation's trees; a
        // dual-polarisation edition brings its own engine. Refused before
        // anything is read, with the answer the conversion has always given.
        if (layout_.polarizations > 1) {
            logger().error("{}: the engine converts single-polarisation configurations only", tag());
            return RetType(RetCode::ERROR_BF_BEAM, "Unknown exception at " + tag());
        }
        const std::string m(enumName(mode));
        const std::int64_t C = layout_.channelsPerIc;
        const auto CC = static_cast<std::size_t>(C);
        const std::vector<double> kit = kitOffsets(m);
        g.prepare(kit);
        if (!caliMgt_) throw AttributeError("'NoneType' object has no attribute '_getBoardsOffset'");
        const std::size_t K = g.configs();

        RetType ret;
        for (std::size_t i = 0; i < layout_.chainIcMap.size(); ++i) {
            const auto chain = static_cast<std::int64_t>(i);
            std::optional<RetType> sent = g.replay(chain);
            if (!sent) {
                const std::int64_t n = layout_.chainIcMap[i];
                const auto N = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
                std::vector<std::int64_t> boards;
                for (std::int64_t b = 1; b <= n; ++b) boards.push_back(b);
                std::vector<ChannelSteps> steps(K * N * CC);
                std::vector<std::int64_t> coms(K * N);
                std::vector<std::int64_t> phases(N * CC);
                std::vector<double> gains(N * CC);
                g.startChain(chain, N * CC);
                for (std::size_t k = 0; k < K; ++k) {
                    g.beginConfig(k);
                    auto offsets = caliMgt_->getBoardsOffset(boards, m, 1);
                    if (std::holds_alternative<RetType>(offsets))
                        throw TypeError("the board offsets could not be read: " + std::get<RetType>(offsets).str());
                    const Value& O = std::get<Value>(offsets);
                    g.readRequest(k);

                    // First pass: corrected phases, the gain window and the COM candidates of every IC.
                    std::vector<Value> candidates;
                    candidates.reserve(N);
                    for (std::int64_t p = 0; p < n; ++p) {
                        const Value& op = item(O, p);
                        if (auto wrong = engine::channelCountWrong(op, C)) return fail(RetCode::ERROR_BF_BEAM, std::move(*wrong));
                        double lo = 99, hi = -99;
                        g.beginIc(p);
                        for (std::int64_t c = 0; c < C; ++c) {
                            const auto at = static_cast<std::size_t>(p * C + c);
                            if (at >= kit.size()) throw Failure("IndexError", "list index out of range");
                            phases[at] =
                                *quantisePhase(g.phase(at, c) + kit[at] + host::number(item(op, c), kGainOrPhase));
                            g.setPhase(c, phases[at]);
                            const double gain = gains[at] = g.gain(at, c);
                            if (gain < lo) lo = gain;
                            if (gain > hi) hi = gain;
                        }
                        if (debug)
                            logger().debug("{}-cfg{}: {} {}/{}, finding COMSTEPDR range {{{} ~ {}}}", tag(), k, m, chain, p,
                                           pyfmt::fixed(lo, 1), pyfmt::fixed(hi, 1));
                        Value found = caliMgt_->searchComStepDR(p + 1, m, lo, hi);
                        if (!found.isList() || found.asList().empty())
                            return fail(RetCode::ERROR_BF_BEAM, tag() + ": Failed to find matched COMSTEPDR in cali table");
                        candidates.push_back(std::move(found));
                    }
                    g.stepData(m, n, C, phases, gains, candidates);

                    // Second pass: the COM step of every IC and the steps of its channels.
                    g.beginSteps();
                    for (std::int64_t p = 0; p < n; ++p) {
                        const auto [from, to] = g.icCandidates(p);
                        const engine::ComCandidate* chosen = engine::chooseComStep(g.data(), from, to);
                        if (!chosen) return fail(RetCode::ERROR_BF_BEAM, tag() + ": Failed to find min COMdata in cali table");
                        const std::int64_t step = engine::comStepNumber(chosen->name);
                        for (std::int64_t c = 0; c < C; ++c) {
                            if (static_cast<std::size_t>(c) >= chosen->count) indexError();
                            const std::size_t e = chosen->first + static_cast<std::size_t>(c);
                            if (!g.data().entries[e].found) throw TypeError("'NoneType' object is not subscriptable");
                            const auto [gainStep, phaseStep] = g.steps(e);
                            const auto at = static_cast<std::size_t>(p * C + c);
                            if (debug)
                                logger().debug("[{}] idx:{}/{}/{}, gain/phase step: {}/{} from gain/phase/COM: {}/{}/{}", m,
                                               chain, p, c, gainStep, phaseStep, pyfmt::fixed(gains[at], 1), phases[at],
                                               step);
                            const ChannelSteps channel{g.disable(at, p, c), gainStep, phaseStep};
                            g.putChannel(p, c, channel);
                            steps[k * N * CC + at] = channel;
                        }
                        g.putCom(p, step);
                        coms[k * N + static_cast<std::size_t>(p)] = step;
                    }
                    g.endConfig();
                }
                sent = g.send(mode, K, steps, coms);
                if (sent->isOk()) g.taken(steps, coms);
            }
            ret = std::move(*sent);
            if (!ret.isOk()) return chainFailed(chain, std::move(ret));
        }
        g.finish();
        return ret;
    } catch (const std::exception&) {
        return conversionFailure(logger());
    }
}

// ---- the tree conversion ------------------------------------------------------------
// The configurations as trees: the caller's (their PHASE values become the
// corrected phases, as the engine's callers read them afterwards), or for
// the current configuration a copy of the mode's _ui_config. The step data
// comes through the engine's index of the store where it serves the table
// (a table read from a file, no debug lines), else through the store's
// general look-up; the steps go into copies of the mirror, and
// setChainConfig sends the chain from them; for the current configuration
// the copy becomes the mirror once the device took it.

struct Lumo::TreeGroup {
    Lumo& d;
    std::string m;
    std::int64_t beamID;
    Value* refs;
    Value own;
    Value channelList = Value::list();
    std::int64_t chain = 0;
    Value devConfigList;
    // The configuration converted: its mirror copy and its chain's fields.
    Value D;
    Value* rPhase = nullptr;
    const Value* rGain = nullptr;
    const Value* rDisable = nullptr;
    Value* icPhase = nullptr;
    const Value* icGain = nullptr;
    Value *dDisable = nullptr, *dGain = nullptr, *dPhase = nullptr, *dCom = nullptr;
    // Its step data, and one IC's of it in the form the choice reads; or,
    // where the engine's index serves the store's table, every IC's of it
    // read through the index, as the flat conversion reads it.
    Value comData;
    bool indexed = false;
    engine::ComEntries ic;
    std::vector<const Value*> entries;
    std::deque<std::string> names;

    void prepare(const std::vector<double>&) {
        if (!refs) {
            if (beamID != 0) throw TypeError("'NoneType' object is not iterable");
            own = Value::list({field(d.uiConfig_, m)});
            refs = &own;
        }
        if (!refs->isList()) throw TypeError("'" + refs->typeName() + "' object is not iterable");
        // The current configuration is mirrored from the list's first entry:
        // an empty list has none, and no chain is sent for it.
        if (beamID == 0 && refs->asList().empty()) throw Failure("IndexError", "the configuration list is empty");
        for (std::int64_t c = 1; c <= d.layout_.channelsPerIc; ++c) channelList.push(Value(c));
    }
    std::size_t configs() const { return refs->asList().size(); }
    std::optional<RetType> replay(std::int64_t) { return std::nullopt; }
    void startChain(std::int64_t i, std::size_t) {
        chain = i;
        devConfigList = Value::list();
    }
    void beginConfig(std::size_t) { D = field(d.devConfig_, m); }
    void readRequest(std::size_t k) {
        Value& R = refs->asList()[k];
        rPhase = &item(field(R, "PHASE"), chain);
        rGain = &item(field(R, "GAIN"), chain);
        rDisable = &item(field(R, "DISABLE"), chain);
    }
    void beginIc(std::int64_t p) {
        icPhase = &item(*rPhase, p);
        icGain = &item(*rGain, p);
    }
    double phase(std::size_t, std::int64_t c) { return host::number(item(*icPhase, c), kGainOrPhase); }
    void setPhase(std::int64_t c, std::int64_t corrected) { item(*icPhase, c) = Value(corrected); }
    double gain(std::size_t, std::int64_t c) { return host::number(item(*icGain, c), kGainOrPhase); }
    // The keys are the same either way: the gains the engine read from the
    // request, and its corrected phases, which setPhase has written into it.
    // The candidates' names stay where `candidates` holds them, which
    // outlives the choice of this configuration's COM steps.
    void stepData(const std::string&, std::int64_t n, std::int64_t C, const std::vector<std::int64_t>& phases,
                  const std::vector<double>& gains, std::vector<Value>& candidates) {
        indexed = engine::CaliStepIndex::serves(*d.caliMgt_);
        if (indexed) {
            d.caliStepIndex_.comEntries(*d.caliMgt_, m, n, 1, C, gains.data(), phases.data(), candidates, ic);
            return;
        }
        comData = d.caliMgt_->getComData(m, n, 1, channelList, *rGain, *rPhase, Value(std::move(candidates)));
    }
    void beginSteps() {
        dDisable = &item(field(D, "DISABLE"), chain);
        dGain = &item(field(D, "GAIN"), chain);
        dPhase = &item(field(D, "PHASE"), chain);
        dCom = &item(field(D, "COM_STEP"), chain);
    }
    std::pair<std::size_t, std::size_t> icCandidates(std::int64_t p) {
        if (indexed) {
            const auto at = static_cast<std::size_t>(p);
            if (at >= ic.boardEnd.size()) indexError();
            return {at == 0 ? 0 : ic.boardEnd[at - 1], ic.boardEnd[at]};
        }
        ic.boardEnd.clear();
        ic.candidates.clear();
        ic.entries.clear();
        entries.clear();
        names.clear();
        engine::readComData(item(comData, p), ic, entries, names);
        return {0, ic.candidates.size()};
    }
    const engine::ComEntries& data() const { return ic; }
    std::pair<std::int64_t, std::int64_t> steps(std::size_t e) const {
        if (indexed) return {ic.entries[e].gainStep, ic.entries[e].phaseStep};
        const Value::List& entry = entries[e]->asList();
        const std::int64_t gainStep = registerValue(entry[0]).asInt();
        return {gainStep, registerValue(entry[1]).asInt()};
    }
    std::int64_t disable(std::size_t, std::int64_t p, std::int64_t c) const {
        return registerValue(item(item(*rDisable, p), c)).asInt();
    }
    void putChannel(std::int64_t p, std::int64_t c, const ChannelSteps& s) {
        item(item(*dDisable, p), c) = Value(s.disable);
        item(item(*dGain, p), c) = Value(s.gain);
        item(item(*dPhase, p), c) = Value(s.phase);
    }
    void putCom(std::int64_t p, std::int64_t step) { item(*dCom, p) = Value(step); }
    void endConfig() { devConfigList.push(std::move(D)); }
    RetType send(ICMode mode, std::size_t, const std::vector<ChannelSteps>&, const std::vector<std::int64_t>&) {
        return d.setChainConfig(mode, chain, beamID, devConfigList);
    }
    void taken(std::vector<ChannelSteps>&, std::vector<std::int64_t>&) {
        if (beamID == 0) field(d.devConfig_, m) = devConfigList.asList().front();
    }
    void finish() {}
};

RetType Lumo::setDeviceControlTree(ICMode mode, std::int64_t beamID, Value* refConfigList) {
    TreeGroup group{*this, std::string(enumName(mode)), beamID, refConfigList};
    return convertGroup(mode, group);
}

// ---- the flat conversion -------------------------------------------------------------
// A beam-table sync runs the engine once per group of beams. With the group
// held flat, the conversion costs a fraction of the tree walk; everything
// that could make the two differ (trees of another shape or kind, a mirror
// or IC order outside the layout, step data not read from a file, debug
// lines) sends the group down the tree conversion instead.

namespace {

// A list with at least `n` entries.
const Value::List* listOf(const Value* v, std::int64_t n) {
    if (!v || !v->isList() || static_cast<std::int64_t>(v->asList().size()) < n) return nullptr;
    return &v->asList();
}

}  // namespace

bool Lumo::flatEngineServes(ICMode mode, std::int64_t beamID) const {
    if (beamID < 1 || layout_.polarizations != 1 || layout_.beamSavingCount == 0) return false;
    if (mode != ICMode::TX && mode != ICMode::RX) return false;
    if (logger().enabled(log::DEBUG) || !caliMgt_ || !engine::CaliStepIndex::serves(*caliMgt_)) return false;
    const Value* tree = devConfig_.isMap() ? devConfig_.find(enumName(mode)) : nullptr;
    if (!tree || !tree->isMap()) return false;
    const std::int64_t C = layout_.channelsPerIc;
    for (std::size_t i = 0; i < layout_.chainIcMap.size(); ++i) {
        const std::int64_t n = layout_.chainIcMap[i];
        if (n < 0 || static_cast<std::int64_t>(layout_.icOrder.size()) < n) return false;
        // The lines read the ICs of the order: each must be one the engine writes.
        for (std::int64_t pos = 0; pos < n; ++pos)
            if (layout_.icOrder[static_cast<std::size_t>(pos)] < 0 || layout_.icOrder[static_cast<std::size_t>(pos)] >= n) return false;
        const auto chain = static_cast<std::int64_t>(i);
        for (const char* f : {"DISABLE", "GAIN", "PHASE", "COM_STEP"}) {
            const Value::List* chains = listOf(tree->find(std::string_view(f)), chain + 1);
            const Value::List* ics = chains ? listOf(&(*chains)[i], n) : nullptr;
            if (!ics) return false;
            if (std::string_view(f) == "COM_STEP") continue;
            for (std::int64_t p = 0; p < n; ++p) {
                const Value& channels = (*ics)[static_cast<std::size_t>(p)];
                if (!channels.isList() || static_cast<std::int64_t>(channels.size()) != C) return false;
            }
        }
    }
    return true;
}

std::optional<FlatConfig> Lumo::flatRequest(const std::string& modeName) const {
    const Value* tree = uiConfig_.isMap() ? uiConfig_.find(std::string_view(modeName)) : nullptr;
    if (!tree || !tree->isMap() || layoutTooLarge()) return std::nullopt;
    const std::int64_t C = layout_.channelsPerIc;
    FlatConfig flat;
    const std::size_t total = static_cast<std::size_t>(std::max<std::int64_t>(totalChannels(), 0));
    flat.disable.reserve(total);
    flat.gain.reserve(total);
    flat.phase.reserve(total);
    for (const char* f : {"DISABLE", "GAIN", "PHASE"}) {
        const Value::List* chains = listOf(tree->find(std::string_view(f)), static_cast<std::int64_t>(layout_.chainIcMap.size()));
        if (!chains) return std::nullopt;
        for (std::size_t i = 0; i < layout_.chainIcMap.size(); ++i) {
            const Value::List* ics = listOf(&(*chains)[i], layout_.chainIcMap[i]);
            if (!ics) return std::nullopt;
            for (std::int64_t p = 0; p < layout_.chainIcMap[i]; ++p) {
                const Value::List* channels = listOf(&(*ics)[static_cast<std::size_t>(p)], C);
                if (!channels) return std::nullopt;
                for (std::int64_t c = 0; c < C; ++c) {
                    const Value& v = (*channels)[static_cast<std::size_t>(c)];
                    if (f[0] == 'D') {
                        if (!v.isInt() && !v.isBool()) return std::nullopt;
                        flat.disable.push_back(registerValue(v).asInt());
                    } else {
                        if (!v.isNumber()) return std::nullopt;
                        (f[0] == 'G' ? flat.gain : flat.phase).push_back(v.asDouble());
                    }
                }
            }
        }
    }
    return flat;
}

// The configurations flat, chain after chain in one run of channels; the
// step data looked up by numbers through the engine's index of the store
// (cali_step_index.hpp); the steps straight into the beam-store lines. With
// a memo, a group that asks what the kept one asked gets its steps again,
// and a group converted with every entry found is kept.
struct Lumo::FlatGroup {
    Lumo& d;
    ICMode mode;
    std::int64_t beamID;
    const std::vector<FlatConfig>& configs_;
    FlatGroupMemo* memo;
    std::vector<double> kit;
    bool again = false;
    bool keep = false;
    std::vector<std::vector<ChannelSteps>> keptSteps;
    std::vector<std::vector<std::int64_t>> keptComs;
    std::int64_t chain = 0;
    std::size_t chainStart = 0, chainEnd = 0;
    const FlatConfig* R = nullptr;
    engine::ComEntries comData;

    void prepare(const std::vector<double>& kitOffsets) {
        const auto& layout = d.layout_;
        // Each configuration holds every channel the chains walk.
        const auto mapped = static_cast<std::size_t>(d.mappedChannels());
        for (const FlatConfig& c : configs_)
            if (c.disable.size() < mapped || c.gain.size() < mapped || c.phase.size() < mapped) indexError();
        // Nothing the conversion reads changes within a sync, and the kept
        // group logged nothing while converted: its steps are this group's.
        const std::size_t K = configs_.size();
        const auto C = static_cast<std::size_t>(layout.channelsPerIc);
        auto fits = [&](const FlatGroupMemo& g) {
            if (g.steps.size() != layout.chainIcMap.size() || g.coms.size() != layout.chainIcMap.size()) return false;
            for (std::size_t i = 0; i < layout.chainIcMap.size(); ++i) {
                const auto ics = K * static_cast<std::size_t>(std::max<std::int64_t>(layout.chainIcMap[i], 0));
                if (g.coms[i].size() != ics || g.steps[i].size() != ics * C) return false;
            }
            return true;
        };
        again = memo && memo->valid && memo->mode == mode && memo->kit == kitOffsets && memo->asked == configs_ &&
                fits(*memo);
        keep = memo && !again;
        if (keep) kit = kitOffsets;
    }
    std::size_t configs() const { return configs_.size(); }
    std::optional<RetType> replay(std::int64_t i) {
        if (!again) return std::nullopt;
        const auto at = static_cast<std::size_t>(i);
        return d.storeChainSteps(mode, i, beamID, configs_.size(), memo->steps[at], memo->coms[at]);
    }
    void startChain(std::int64_t i, std::size_t channels) {
        chain = i;
        chainStart = chainEnd;
        chainEnd += channels;
    }
    void beginConfig(std::size_t) {}
    void readRequest(std::size_t k) { R = &configs_[k]; }
    void beginIc(std::int64_t) {}
    double phase(std::size_t at, std::int64_t) const { return R->phase[chainStart + at]; }
    void setPhase(std::int64_t, std::int64_t) {}
    double gain(std::size_t at, std::int64_t) const { return R->gain[chainStart + at]; }
    void stepData(const std::string& m, std::int64_t n, std::int64_t C, const std::vector<std::int64_t>& phases,
                  const std::vector<double>& gains, const std::vector<Value>& candidates) {
        // The candidates' names are read where `candidates` holds them: it
        // outlives the choice of this configuration's COM steps.
        d.caliStepIndex_.comEntries(*d.caliMgt_, m, n, 1, C, gains.data(), phases.data(), candidates, comData);
        // A missing entry was logged: a group converted with one is not kept.
        for (const auto& e : comData.entries) keep = keep && e.found;
    }
    void beginSteps() {}
    std::pair<std::size_t, std::size_t> icCandidates(std::int64_t p) {
        const auto at = static_cast<std::size_t>(p);
        if (at >= comData.boardEnd.size()) indexError();
        return {at == 0 ? 0 : comData.boardEnd[at - 1], comData.boardEnd[at]};
    }
    const engine::ComEntries& data() const { return comData; }
    std::pair<std::int64_t, std::int64_t> steps(std::size_t e) const {
        return {comData.entries[e].gainStep, comData.entries[e].phaseStep};
    }
    std::int64_t disable(std::size_t at, std::int64_t, std::int64_t) const { return R->disable[chainStart + at]; }
    void putChannel(std::int64_t, std::int64_t, const ChannelSteps&) {}
    void putCom(std::int64_t, std::int64_t) {}
    void endConfig() {}
    RetType send(ICMode, std::size_t K, const std::vector<ChannelSteps>& steps, const std::vector<std::int64_t>& coms) {
        return d.storeChainSteps(mode, chain, beamID, K, steps, coms);
    }
    void taken(std::vector<ChannelSteps>& steps, std::vector<std::int64_t>& coms) {
        if (!keep) return;
        keptSteps.push_back(std::move(steps));
        keptComs.push_back(std::move(coms));
    }
    void finish() {
        if (keep) *memo = FlatGroupMemo{true, mode, std::move(kit), configs_, std::move(keptSteps), std::move(keptComs)};
    }
};

RetType Lumo::setDeviceControlFlat(ICMode mode, std::int64_t beamID, const std::vector<FlatConfig>& configs,
                                   FlatGroupMemo* memo) {
    FlatGroup group{*this, mode, beamID, configs, memo};
    return convertGroup(mode, group);
}

}  // namespace orvanta::lumo
