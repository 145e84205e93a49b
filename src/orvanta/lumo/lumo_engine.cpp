// Lumo: the gain and phase engine (requested gains and phases to register
// steps, per chain). A conversion is planned first: functions that read the
// layout, the tables, the kit and the request and return each chain's lines
// with the records made meanwhile, or the failure; then one loop sends the
// plan. The gain checks and setters that run it are in lumo_gains.cpp.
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

// ---- the plan and its sending -------------------------------------------------------

PlannedChain& EnginePlan::add(PlannedChain chain) {
    chain.recordsBefore = records.size();
    chain.tag = utils::funcNameTag();
    return chains.emplace_back(std::move(chain));
}

EnginePlan Lumo::planDeviceControl(ICMode mode, std::int64_t beamID, EngineGroup& group) {
    return engine::planned([&](EnginePlan& plan) { planChains(mode, beamID, group, plan); });
}

RetType Lumo::sendPlan(EnginePlan& plan) {
    std::size_t handed = 0;
    auto handOnTo = [&](std::size_t end) {
        log::handOn(std::span(plan.records).subspan(handed, end - handed));
        handed = end;
    };
    const bool tagged = utils::fromLib();
    for (PlannedChain& chain : plan.chains) {
        handOnTo(chain.recordsBefore);
        if (tagged) utils::setFuncName(chain.tag);
        RetType sent = sendChainLines(chain);
        if (!sent.isOk()) return chainFailed(chain.chain, std::move(sent));
        // The mirror follows the device only once it took the chain.
        if (!chain.mirror.isNone()) field(devConfig_, chain.modeName) = std::move(chain.mirror);
    }
    handOnTo(plan.records.size());
    if (tagged) utils::setFuncName(plan.tag);
    if (plan.raised) std::rethrow_exception(plan.raised);
    return std::move(plan.ending);
}

RetType Lumo::setDeviceControl(ICMode mode, std::int64_t beamID, EngineGroup& group) {
    EnginePlan plan = planDeviceControl(mode, beamID, group);
    return sendPlan(plan);
}

// ---- the conversion ------------------------------------------------------------------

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

// Where one configuration's requested values are read, chain by chain. The
// engine's form is flat (a beam-table sync holds its groups so); a tree is
// read value by value, where the conversion reaches each, through
// config_tree's accessors: its failures are the ones a caller of the engine
// sees. A tree the caller handed in gets the corrected phases in its PHASE
// values, as the engine's callers read them afterwards.
struct Lumo::Request {
    const FlatConfig* flat = nullptr;
    const Value* tree = nullptr;
    Value* callers = nullptr;
    std::size_t start = 0;
    const Value* phase = nullptr;
    const Value* gain = nullptr;
    const Value* disable = nullptr;
    Value* phaseOut = nullptr;

    void startChain(std::int64_t chain, std::size_t chainStart) {
        start = chainStart;
        if (flat) return;
        phase = &item(field(*tree, "PHASE"), chain);
        gain = &item(field(*tree, "GAIN"), chain);
        disable = &item(field(*tree, "DISABLE"), chain);
        if (callers) phaseOut = &item(field(*callers, "PHASE"), chain);
    }
    double phaseOf(std::int64_t p, std::int64_t c, std::size_t at) const {
        if (flat) return flat->phase[start + at];
        return host::number(item(item(*phase, p), c), kGainOrPhase);
    }
    void corrected(std::int64_t p, std::int64_t c, std::int64_t step) const {
        if (phaseOut) item(item(*phaseOut, p), c) = Value(step);
    }
    double gainOf(std::int64_t p, std::int64_t c, std::size_t at) const {
        if (flat) return flat->gain[start + at];
        return host::number(item(item(*gain, p), c), kGainOrPhase);
    }
    // Whether the gain gainOf read was given as an integer.
    bool intGainOf(std::int64_t p, std::int64_t c, std::size_t at) const {
        if (flat) return flat->intGain[start + at];
        return item(item(*gain, p), c).isInt();
    }
    std::int64_t disableOf(std::int64_t p, std::int64_t c, std::size_t at) const {
        if (flat) return flat->disable[start + at];
        return registerValue(item(item(*disable, p), c)).asInt();
    }
};

// The step data of one chain of one configuration: through the engine's
// index where it serves the store's table (a table read from a file), else
// through the store's general look-up (a table database), read into the form
// the choice reads IC by IC.
struct Lumo::ChainStepData {
    bool indexed = false;
    engine::ComEntries data;
    Value comData;
    std::vector<const Value*> entries;
    std::deque<std::string> names;

    void look(Lumo& d, const std::string& m, std::int64_t n, std::int64_t C, const std::vector<double>& gains,
              const std::vector<std::uint8_t>& intGains, const std::vector<std::int64_t>& phases,
              std::vector<Value>& candidates) {
        indexed = engine::CaliStepIndex::serves(*d.caliMgt_);
        if (indexed) {
            // The candidates' names are read where `candidates` holds them:
            // it outlives the choice of this configuration's COM steps.
            d.caliStepIndex_.comEntries(*d.caliMgt_, m, n, 1, C, gains.data(), intGains.data(), phases.data(),
                                        candidates, data);
            return;
        }
        Value channels = Value::list(), g = Value::list(), ph = Value::list();
        for (std::int64_t c = 1; c <= C; ++c) channels.push(Value(c));
        for (std::int64_t p = 0; p < n; ++p) {
            Value icGains = Value::list(), icPhases = Value::list();
            for (std::int64_t c = 0; c < C; ++c) {
                const auto at = static_cast<std::size_t>(p * C + c);
                icGains.push(engine::shownGain(gains[at], intGains[at] != 0));
                icPhases.push(Value(phases[at]));
            }
            g.push(std::move(icGains));
            ph.push(std::move(icPhases));
        }
        comData = d.caliMgt_->getComData(m, n, 1, channels, g, ph, Value(std::move(candidates)));
    }
    std::pair<std::size_t, std::size_t> icCandidates(std::int64_t p) {
        if (indexed) {
            const auto at = static_cast<std::size_t>(p);
            if (at >= data.boardEnd.size()) indexError();
            return {at == 0 ? 0 : data.boardEnd[at - 1], data.boardEnd[at]};
        }
        data.boardEnd.clear();
        data.candidates.clear();
        data.entries.clear();
        entries.clear();
        names.clear();
        engine::readComData(item(comData, p), data, entries, names);
        return {0, data.candidates.size()};
    }
    std::pair<std::int64_t, std::int64_t> steps(std::size_t e) const {
        if (indexed) return {data.entries[e].gainStep, data.entries[e].phaseStep};
        const Value::List& entry = entries[e]->asList();
        const std::int64_t gainStep = registerValue(entry[0]).asInt();
        return {gainStep, registerValue(entry[1]).asInt()};
    }
};

// The steps of one chain, for every configuration of the group
// (steps: configuration, IC, channel; coms: configuration, IC), and where the
// plan's records stood before and after each configuration's board offsets
// were read.
struct Lumo::ChainSteps {
    std::size_t ics = 0;
    std::vector<ChannelSteps> steps;
    std::vector<std::int64_t> coms;
    std::vector<std::pair<std::size_t, std::size_t>> offsetRecords;
    bool allFound = true;
};

Value Lumo::boardOffsets(const std::string& m, std::int64_t chain) {
    std::vector<std::int64_t> boards;
    for (std::int64_t b = 1; b <= layout_.chainIcMap[static_cast<std::size_t>(chain)]; ++b) boards.push_back(b);
    auto offsets = caliMgt_->getBoardsOffset(boards, m, 1);
    if (std::holds_alternative<RetType>(offsets))
        throw TypeError("the board offsets could not be read: " + std::get<RetType>(offsets).str());
    return std::move(std::get<Value>(offsets));
}

// Per configuration: the corrected phases on the 5-degree grid, each IC's
// gain window and the COM steps whose range holds it, the step data of those
// candidates, each IC's COM step by chooseComStep and its channels' steps
// from the chosen candidate's entries. The debug lines are made from those
// values.
std::optional<RetType> Lumo::convertChain(const std::string& m, std::int64_t chain, const std::vector<double>& kit,
                                          std::vector<Request>& requests, const std::vector<log::Record>& records,
                                          ChainSteps& out) {
    auto tag = [] { return utils::getFuncName(std::string_view("_setDeviceControl")); };
    const bool debug = logger().enabled(log::DEBUG);
    const std::int64_t n = layout_.chainIcMap[static_cast<std::size_t>(chain)];
    const std::int64_t C = layout_.channelsPerIc;
    const auto N = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
    const auto CC = static_cast<std::size_t>(C);
    const std::size_t chainStart = layout_.flatChainStarts()[static_cast<std::size_t>(chain)];
    const std::size_t K = requests.size();
    out.ics = N;
    out.steps.assign(K * N * CC, ChannelSteps{});
    out.coms.assign(K * N, 0);
    std::vector<std::int64_t> phases(N * CC);
    std::vector<double> gains(N * CC);
    std::vector<std::uint8_t> intGains(N * CC);
    ChainStepData stepData;
    out.offsetRecords.reserve(K);
    for (std::size_t k = 0; k < K; ++k) {
        const std::size_t before = records.size();
        const Value O = boardOffsets(m, chain);
        out.offsetRecords.emplace_back(before, records.size());
        Request& R = requests[k];
        R.startChain(chain, chainStart);

        // First pass: corrected phases, the gain window and the COM candidates of every IC.
        std::vector<Value> candidates;
        candidates.reserve(N);
        for (std::int64_t p = 0; p < n; ++p) {
            const Value& op = item(O, p);
            if (auto wrong = engine::channelCountWrong(op, C)) return fail(RetCode::ERROR_BF_BEAM, std::move(*wrong));
            double lo = 99, hi = -99;
            for (std::int64_t c = 0; c < C; ++c) {
                const auto at = static_cast<std::size_t>(p * C + c);
                // The kit's offsets are taken by the IC's position in its
                // chain, the same in every chain.
                if (at >= kit.size()) throw Failure("IndexError", "list index out of range");
                phases[at] = *quantisePhase(R.phaseOf(p, c, at) + kit[at] + host::number(item(op, c), kGainOrPhase));
                R.corrected(p, c, phases[at]);
                const double gain = gains[at] = R.gainOf(p, c, at);
                intGains[at] = R.intGainOf(p, c, at);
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
        stepData.look(*this, m, n, C, gains, intGains, phases, candidates);
        // A missing entry was logged: a group converted with one is not kept.
        for (const auto& e : stepData.data.entries) out.allFound = out.allFound && e.found;
        if (!stepData.indexed) out.allFound = false;

        // Second pass: the COM step of every IC and the steps of its channels.
        for (std::int64_t p = 0; p < n; ++p) {
            const auto [from, to] = stepData.icCandidates(p);
            const engine::ComCandidate* chosen = engine::chooseComStep(stepData.data, from, to);
            if (!chosen) return fail(RetCode::ERROR_BF_BEAM, tag() + ": Failed to find min COMdata in cali table");
            const std::int64_t step = engine::comStepNumber(chosen->name);
            for (std::int64_t c = 0; c < C; ++c) {
                if (static_cast<std::size_t>(c) >= chosen->count) indexError();
                const std::size_t e = chosen->first + static_cast<std::size_t>(c);
                if (!stepData.data.entries[e].found) throw TypeError("'NoneType' object is not subscriptable");
                const auto [gainStep, phaseStep] = stepData.steps(e);
                const auto at = static_cast<std::size_t>(p * C + c);
                if (debug)
                    logger().debug("[{}] idx:{}/{}/{}, gain/phase step: {}/{} from gain/phase/COM: {}/{}/{}", m, chain, p,
                                   c, gainStep, phaseStep, pyfmt::fixed(gains[at], 1), phases[at], step);
                out.steps[k * N * CC + at] = ChannelSteps{R.disableOf(p, c, at), gainStep, phaseStep};
            }
            out.coms[k * N + static_cast<std::size_t>(p)] = step;
        }
    }
    return std::nullopt;
}

std::variant<PlannedChain, RetType> Lumo::mirrorChainLines(ICMode mode, std::int64_t chain, const ChainSteps& s,
                                                           Value& mirror) {
    const std::string m(enumName(mode));
    if (mirror.isNone()) mirror = field(devConfig_, m);
    const std::int64_t C = layout_.channelsPerIc;
    const auto N = s.ics, CC = static_cast<std::size_t>(C);
    const std::size_t K = N == 0 ? s.coms.size() : s.coms.size() / N;
    std::vector<Value> trees;
    std::vector<const Value*> given;
    trees.reserve(std::max<std::size_t>(K, 1));
    for (std::size_t k = 0; k < K; ++k) {
        Value& D = trees.emplace_back(mirror);
        Value& dDisable = item(field(D, "DISABLE"), chain);
        Value& dGain = item(field(D, "GAIN"), chain);
        Value& dPhase = item(field(D, "PHASE"), chain);
        Value& dCom = item(field(D, "COM_STEP"), chain);
        for (std::size_t p = 0; p < N; ++p) {
            const auto ip = static_cast<std::int64_t>(p);
            for (std::int64_t c = 0; c < C; ++c) {
                const ChannelSteps& ch = s.steps[(k * N + p) * CC + static_cast<std::size_t>(c)];
                item(item(dDisable, ip), c) = Value(ch.disable);
                item(item(dGain, ip), c) = Value(ch.gain);
                item(item(dPhase, ip), c) = Value(ch.phase);
            }
            item(dCom, ip) = Value(s.coms[k * N + p]);
        }
    }
    for (const Value& t : trees) given.push_back(&t);
    auto planned = planChainLines(Value(mode), chain, 0, given);
    // The mirror is what the first configuration leaves, once the device took it.
    if (auto* lines = std::get_if<PlannedChain>(&planned); lines && !trees.empty()) {
        mirror = std::move(trees.front());
        lines->mirror = mirror;
    }
    return planned;
}


// The configurations of a group: its flat ones, or its trees (the
// caller's, made for it, or the mode's _ui_config, read in place).
std::vector<Lumo::Request> Lumo::engineRequests(EngineGroup& group, std::int64_t beamID, const std::string& m,
                                                Value& made) {
    std::vector<Request> requests;
    if (group.flat) {
        // Each configuration holds every channel the chains walk.
        const auto mapped = static_cast<std::size_t>(mappedChannels());
        for (const FlatConfig& c : *group.flat) {
            if (c.disable.size() < mapped || c.gain.size() < mapped || c.phase.size() < mapped) indexError();
            requests.push_back(Request{.flat = &c});
        }
    } else if (Value* trees = groupTrees(group, beamID, made)) {
        for (Value& t : trees->asList()) requests.push_back(Request{.tree = &t, .callers = &t});
    } else {
        requests.push_back(Request{.tree = &field(uiConfig_, m)});
    }
    return requests;
}

Value* Lumo::groupTrees(EngineGroup& group, std::int64_t beamID, Value& made) {
    Value* trees = group.trees;
    if (!trees && group.makeTrees) {
        made = group.makeTrees();
        trees = &made;
    }
    if (!trees) {
        if (beamID != 0) throw TypeError("'NoneType' object is not iterable");
        return nullptr;
    }
    if (!trees->isList()) throw TypeError("'" + trees->typeName() + "' object is not iterable");
    // The current configuration is mirrored from the list's first entry: an
    // empty list has none, and no chain is sent for it.
    if (beamID == 0 && trees->asList().empty()) throw Failure("IndexError", "the configuration list is empty");
    return trees;
}

namespace {

// Whether the kept group's steps fit a group of `K` configurations of the layout.
bool memoFits(const FlatGroupMemo& g, const Layout& layout, std::size_t K) {
    const std::size_t chains = layout.chainIcMap.size();
    if (g.steps.size() != chains || g.coms.size() != chains || g.records.size() != chains) return false;
    const auto C = static_cast<std::size_t>(layout.channelsPerIc);
    for (std::size_t i = 0; i < chains; ++i) {
        const auto ics = K * static_cast<std::size_t>(std::max<std::int64_t>(layout.chainIcMap[i], 0));
        if (g.coms[i].size() != ics || g.steps[i].size() != ics * C || g.records[i].size() != K) return false;
    }
    return true;
}

}  // namespace

void Lumo::planChains(ICMode mode, std::int64_t beamID, EngineGroup& group, EnginePlan& plan) {
    if (auto refused = denyWhenCustomCalibration("_setDeviceControl")) {
        plan.ending = std::move(*refused);
        return;
    }
    if (utils::fromLib()) utils::setFuncName("DevCtrl");
    auto tag = [] { return utils::getFuncName(std::string_view("_setDeviceControl")); };
    try {
        if (mode != ICMode::TX && mode != ICMode::RX) throw KeyError(std::string(enumName(mode)));
        if (auto large = layoutTooLarge()) {
            plan.ending = fail(RetCode::ERROR_BF_BEAM, *large);
            return;
        }
        // The base engine converts one polarisation's trees; a
        // dual-polarisation edition brings its own engine. Refused before
        // anything is read, with the answer the conversion has always given.
        if (layout_.polarizations > 1) {
            logger().error("{}: the engine converts single-polarisation configurations only", tag());
            plan.ending = RetType(RetCode::ERROR_BF_BEAM, "Unknown exception at " + tag());
            return;
        }
        const std::string m(enumName(mode));
        std::vector<double> kit = kitOffsets(m);

        Value made;
        std::vector<Request> requests = engineRequests(group, beamID, m, made);
        if (!caliMgt_) throw AttributeError("'NoneType' object has no attribute '_getBoardsOffset'");

        // A sync's group that asks what the kept one asked: nothing the
        // conversion reads changes within a sync.
        FlatGroupMemo* memo = group.flat && beamID > 0 ? group.memo : nullptr;
        const bool again = memo && memo->valid && memo->mode == mode && memo->kit == kit && memo->asked == *group.flat &&
                           memoFits(*memo, layout_, requests.size());
        FlatGroupMemo kept;
        bool keep = memo && !again;

        Value mirror;
        for (std::size_t i = 0; i < layout_.chainIcMap.size(); ++i) {
            const auto chain = static_cast<std::int64_t>(i);
            ChainSteps steps;
            std::variant<PlannedChain, RetType> planned;
            if (again) {
                // Beam-store lines only: a kept group is one of a sync. Each
                // configuration's offsets are asked again, as a conversion
                // asks them (the store has them cached by now).
                for (const FlatGroupMemo::Records& converted : memo->records[i]) {
                    boardOffsets(m, chain);
                    engine::replayRecords(converted, plan.records);
                }
                planned = storeChainLines(mode, chain, beamID, requests.size(), memo->steps[i], memo->coms[i]);
            } else {
                if (auto failed = convertChain(m, chain, kit, requests, plan.records, steps)) {
                    plan.ending = std::move(*failed);
                    return;
                }
                keep = keep && steps.allFound;
                // Each configuration's records after its offsets were read,
                // up to the next one's read: those of its conversion, before
                // those of the lines.
                if (keep) {
                    auto record = [&](std::size_t at) {
                        return plan.records.begin() + static_cast<std::ptrdiff_t>(at);
                    };
                    const auto& marks = steps.offsetRecords;
                    auto& configs = kept.records.emplace_back();
                    configs.reserve(marks.size());
                    for (std::size_t k = 0; k < marks.size(); ++k) {
                        const std::size_t end = k + 1 < marks.size() ? marks[k + 1].first : plan.records.size();
                        configs.emplace_back(record(marks[k].second), record(end));
                    }
                }
                planned = beamID == 0 ? mirrorChainLines(mode, chain, steps, mirror)
                                      : storeChainLines(mode, chain, beamID, requests.size(), steps.steps, steps.coms);
            }
            if (auto* refused = std::get_if<RetType>(&planned)) {
                plan.ending = chainFailed(chain, std::move(*refused));
                return;
            }
            plan.add(std::move(std::get<PlannedChain>(planned)));
            // The chain's steps are not read again: kept, not copied.
            if (keep) {
                kept.steps.push_back(std::move(steps.steps));
                kept.coms.push_back(std::move(steps.coms));
            }
        }
        if (keep) {
            kept.valid = true;
            kept.mode = mode;
            kept.kit = std::move(kit);
            // The group's configurations are not read again either.
            kept.asked = std::move(*group.flat);
            *memo = std::move(kept);
        }
        plan.ending = RetType();
    } catch (const std::exception&) {
        plan.ending = conversionFailure(logger());
    }
}

// ---- a configuration held flat -----------------------------------------------------------

namespace {

// A list with at least `n` entries.
const Value::List* listOf(const Value* v, std::int64_t n) {
    if (!v || !v->isList() || static_cast<std::int64_t>(v->asList().size()) < n) return nullptr;
    return &v->asList();
}

}  // namespace

std::optional<FlatConfig> Lumo::flatRequest(const std::string& modeName) const {
    const Value* tree = uiConfig_.isMap() ? uiConfig_.find(std::string_view(modeName)) : nullptr;
    if (!tree || !tree->isMap() || layoutTooLarge()) return std::nullopt;
    const std::int64_t C = layout_.channelsPerIc;
    FlatConfig flat;
    const std::size_t total = static_cast<std::size_t>(std::max<std::int64_t>(totalChannels(), 0));
    flat.disable.reserve(total);
    flat.gain.reserve(total);
    flat.phase.reserve(total);
    flat.intGain.reserve(total);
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
                        if (f[0] == 'G') flat.intGain.push_back(v.isInt());
                    }
                }
            }
        }
    }
    return flat;
}

}  // namespace orvanta::lumo
