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
#include "orvanta/lumo/engine_access.hpp"
#include "orvanta/lumo/lumo.hpp"
#include "orvanta/tables/table_db.hpp"

namespace orvanta::lumo {

using checked::item;
using checked::indexError;
using namespace engine_access;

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

double candidateTotal(const Value& entries) {
    if (!entries.isList()) throw TypeError("'" + entries.typeName() + "' object is not iterable");
    double total = 0;
    for (const Value& e : entries.asList()) {
        if (e.isNone()) continue;
        if (!e.isList() || e.size() < 4) throw TypeError("a calibration entry must hold four numbers");
        total = total + entryNumber(e, 2) + entryNumber(e, 3) * 0.1;
    }
    return total;
}

std::optional<ComChoice> chooseComStep(const Value& comData) {
    if (!comData.isMap()) throw TypeError("'" + comData.typeName() + "' object has no attribute 'items'");
    double best = 100;
    const Value* bestKey = nullptr;
    const Value* bestEntries = nullptr;
    for (const auto& [key, entries] : comData.asMap()) {
        if (entries.isList() && entries.asList().empty()) continue;
        const double total = candidateTotal(entries);
        if (total < best) {
            best = total;
            bestKey = &key;
            bestEntries = &entries;
        }
    }
    if (!bestKey) return std::nullopt;
    const std::string name = bestKey->isText() ? bestKey->asText() : pyfmt::str(*bestKey);
    std::string_view number(name);
    if (number.starts_with("COM_")) number.remove_prefix(4);
    const auto step = pyfmt::parseInt(number);
    if (!step) throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(number));
    return ComChoice{*step, bestEntries};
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
            for (const Value& o : offsets.asList()) kit.push_back(number(o));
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

RetType Lumo::setDeviceControlTree(ICMode mode, std::int64_t beamID, Value* refConfigList) {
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

        const std::vector<double> kit = kitOffsets(m);

        Value own;
        Value* refs = refConfigList;
        if (!refs) {
            if (beamID != 0) throw TypeError("'NoneType' object is not iterable");
            own = Value::list({field(uiConfig_, m)});
            refs = &own;
        }
        if (!refs->isList()) throw TypeError("'" + refs->typeName() + "' object is not iterable");
        // The current configuration is mirrored from the list's first entry:
        // an empty list has none, and no chain is sent for it.
        if (beamID == 0 && refs->asList().empty()) throw Failure("IndexError", "the configuration list is empty");
        if (!caliMgt_) throw AttributeError("'NoneType' object has no attribute '_getBoardsOffset'");

        Value channelList = Value::list();
        for (std::int64_t c = 1; c <= C; ++c) channelList.push(Value(c));

        RetType ret;
        for (std::size_t i = 0; i < layout_.chainIcMap.size(); ++i) {
            const auto chain = static_cast<std::int64_t>(i);
            const std::int64_t n = layout_.chainIcMap[i];
            std::vector<std::int64_t> boards;
            for (std::int64_t b = 1; b <= n; ++b) boards.push_back(b);
            Value devConfigList = Value::list();
            std::int64_t k = 0;
            for (Value& R : refs->asList()) {
                Value D = field(devConfig_, m);
                auto offsets = caliMgt_->getBoardsOffset(boards, m, 1);
                if (std::holds_alternative<RetType>(offsets))
                    throw TypeError("the board offsets could not be read: " + std::get<RetType>(offsets).str());
                const Value& O = std::get<Value>(offsets);
                Value& rPhase = item(field(R, "PHASE"), chain);
                const Value& rGain = item(field(R, "GAIN"), chain);
                const Value& rDisable = item(field(R, "DISABLE"), chain);

                // First pass: corrected phases, the gain window and the COM candidates of every IC.
                Value candidates = Value::list();
                for (std::int64_t p = 0; p < n; ++p) {
                    const Value& op = item(O, p);
                    if (auto wrong = engine::channelCountWrong(op, C)) return fail(RetCode::ERROR_BF_BEAM, std::move(*wrong));
                    double lo = 99, hi = -99;
                    Value& icPhase = item(rPhase, p);
                    const Value& icGain = item(rGain, p);
                    for (std::int64_t c = 0; c < C; ++c) {
                        const auto kc = static_cast<std::size_t>(p * C + c);
                        if (kc >= kit.size()) throw Failure("IndexError", "list index out of range");
                        Value& ph = item(icPhase, c);
                        ph = Value(*quantisePhase(number(ph) + kit[kc] + number(item(op, c))));
                        const double g = number(item(icGain, c));
                        if (g < lo) lo = g;
                        if (g > hi) hi = g;
                    }
                    if (debug)
                        logger().debug("{}-cfg{}: {} {}/{}, finding COMSTEPDR range {{{} ~ {}}}", tag(), k, m, chain, p,
                                       pyfmt::fixed(lo, 1), pyfmt::fixed(hi, 1));
                    Value found = caliMgt_->searchComStepDR(p + 1, m, lo, hi);
                    if (!found.isList() || found.asList().empty())
                        return fail(RetCode::ERROR_BF_BEAM, tag() + ": Failed to find matched COMSTEPDR in cali table");
                    candidates.push(std::move(found));
                }

                const Value comData = caliMgt_->getComData(m, n, 1, channelList, rGain, rPhase, candidates);

                // Second pass: the COM step of every IC and the steps of its channels.
                Value& dDisable = item(field(D, "DISABLE"), chain);
                Value& dGain = item(field(D, "GAIN"), chain);
                Value& dPhase = item(field(D, "PHASE"), chain);
                Value& dCom = item(field(D, "COM_STEP"), chain);
                for (std::int64_t p = 0; p < n; ++p) {
                    const auto choice = engine::chooseComStep(item(comData, p));
                    if (!choice)
                        return fail(RetCode::ERROR_BF_BEAM, tag() + ": Failed to find min COMdata in cali table");
                    for (std::int64_t c = 0; c < C; ++c) {
                        const Value& e = item(*choice->entries, c);
                        if (!e.isList() || e.size() < 2)
                            throw TypeError("'" + e.typeName() + "' object is not subscriptable");
                        const Value gainStep = registerValue(e.asList()[0]);
                        const Value phaseStep = registerValue(e.asList()[1]);
                        if (debug)
                            logger().debug("[{}] idx:{}/{}/{}, gain/phase step: {}/{} from gain/phase/COM: {}/{}/{}", m,
                                           chain, p, c, pyfmt::str(gainStep), pyfmt::str(phaseStep),
                                           pyfmt::fixed(number(item(item(rGain, p), c)), 1),
                                           pyfmt::str(item(item(rPhase, p), c)), choice->step);
                        item(item(dDisable, p), c) = registerValue(item(item(rDisable, p), c));
                        item(item(dGain, p), c) = gainStep;
                        item(item(dPhase, p), c) = phaseStep;
                    }
                    item(dCom, p) = Value(choice->step);
                }
                devConfigList.push(std::move(D));
                ++k;
            }

            ret = setChainConfig(mode, chain, beamID, devConfigList);
            // The mirror holds what the device holds: a refused chain is not mirrored.
            if (!ret.isOk()) {
                logger().error("{}: chain_{} failed", tag(), chain);
                return ret;
            }
            if (beamID == 0) field(devConfig_, m) = devConfigList.asList().front();
        }
        return ret;
    } catch (const std::exception&) {
        return conversionFailure(logger());
    }
}

// ---- the engine on flat beam groups ------------------------------------------------
// A beam-table sync runs the engine once per group of beams. With the group
// held flat, the conversion costs a fraction of the tree walk; everything
// that could make the two differ (trees of another shape or kind, a mirror
// or IC order outside the layout, step data not read from a file, debug
// lines) sends the group down the general path instead.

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
    if (logger().enabled(log::DEBUG) || !caliMgt_ || !caliMgt_->servesComEntries()) return false;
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

RetType Lumo::setDeviceControlFlat(ICMode mode, std::int64_t beamID, const std::vector<FlatConfig>& configs,
                                   FlatGroupMemo* memo) {
    if (auto refused = denyWhenCustomCalibration("_setDeviceControl")) return *refused;
    if (utils::fromLib()) utils::setFuncName("DevCtrl");
    auto tag = [] { return utils::getFuncName(std::string_view("_setDeviceControl")); };
    try {
        if (mode != ICMode::TX && mode != ICMode::RX) throw KeyError(std::string(enumName(mode)));
        if (auto large = layoutTooLarge()) return fail(RetCode::ERROR_BF_BEAM, *large);
        const std::string m(enumName(mode));
        const std::int64_t C = layout_.channelsPerIc;
        const std::vector<double> kit = kitOffsets(m);
        if (!caliMgt_) throw AttributeError("'NoneType' object has no attribute '_getBoardsOffset'");
        const std::size_t K = configs.size();
        // Each configuration holds every channel the chains walk.
        const auto mapped = static_cast<std::size_t>(mappedChannels());
        for (const FlatConfig& R : configs)
            if (R.disable.size() < mapped || R.gain.size() < mapped || R.phase.size() < mapped) indexError();
        // Nothing the conversion reads changes within a sync, and the kept
        // group logged nothing while converted: its steps are this group's.
        auto fits = [&](const FlatGroupMemo& g) {
            if (g.steps.size() != layout_.chainIcMap.size() || g.coms.size() != layout_.chainIcMap.size()) return false;
            for (std::size_t i = 0; i < layout_.chainIcMap.size(); ++i) {
                const auto ics = K * static_cast<std::size_t>(std::max<std::int64_t>(layout_.chainIcMap[i], 0));
                if (g.coms[i].size() != ics || g.steps[i].size() != ics * static_cast<std::size_t>(C)) return false;
            }
            return true;
        };
        const bool again = memo && memo->valid && memo->mode == mode && memo->kit == kit && memo->asked == configs &&
                           fits(*memo);
        bool keep = memo && !again;
        std::vector<std::vector<ChannelSteps>> keptSteps;
        std::vector<std::vector<std::int64_t>> keptComs;

        RetType ret;
        std::size_t chainStart = 0;
        for (std::size_t i = 0; i < layout_.chainIcMap.size(); ++i) {
            const auto chain = static_cast<std::int64_t>(i);
            if (again) {
                ret = storeChainSteps(mode, chain, beamID, K, memo->steps[i], memo->coms[i]);
                if (!ret.isOk()) {
                    logger().error("{}: chain_{} failed", tag(), chain);
                    return ret;
                }
                continue;
            }
            const std::int64_t n = layout_.chainIcMap[i];
            const auto N = static_cast<std::size_t>(n);
            const auto CC = static_cast<std::size_t>(C);
            std::vector<std::int64_t> boards;
            for (std::int64_t b = 1; b <= n; ++b) boards.push_back(b);
            std::vector<ChannelSteps> steps(K * N * CC);
            std::vector<std::int64_t> coms(K * N);
            std::vector<std::int64_t> phases(N * CC);
            // The offsets are read once per chain: the store keeps them, so
            // every configuration of the group would get the same.
            Value O;
            tables::CalibrationTableManager::ComEntries comData;
            for (std::size_t k = 0; k < K; ++k) {
                const FlatConfig& R = configs[k];
                if (k == 0) {
                    auto offsets = caliMgt_->getBoardsOffset(boards, m, 1);
                    if (std::holds_alternative<RetType>(offsets))
                        throw TypeError("the board offsets could not be read: " + std::get<RetType>(offsets).str());
                    O = std::move(std::get<Value>(offsets));
                }
                const double* gains = R.gain.data() + chainStart;
                std::vector<Value> candidates;
                candidates.reserve(N);
                for (std::int64_t p = 0; p < n; ++p) {
                    const Value& op = item(O, p);
                    if (auto wrong = engine::channelCountWrong(op, C)) return fail(RetCode::ERROR_BF_BEAM, std::move(*wrong));
                    double lo = 99, hi = -99;
                    for (std::int64_t c = 0; c < C; ++c) {
                        const auto kc = static_cast<std::size_t>(p * C + c);
                        if (kc >= kit.size()) throw Failure("IndexError", "list index out of range");
                        const std::size_t at = static_cast<std::size_t>(p * C + c);
                        phases[at] = *quantisePhase(R.phase[chainStart + at] + kit[kc] + number(item(op, c)));
                        const double g = gains[at];
                        if (g < lo) lo = g;
                        if (g > hi) hi = g;
                    }
                    Value found = caliMgt_->searchComStepDR(p + 1, m, lo, hi);
                    if (!found.isList() || found.asList().empty())
                        return fail(RetCode::ERROR_BF_BEAM, tag() + ": Failed to find matched COMSTEPDR in cali table");
                    candidates.push_back(std::move(found));
                }

                caliMgt_->comEntries(m, n, 1, C, gains, phases.data(), candidates, comData);
                // A missing entry was logged: a group converted with one is not kept.
                for (const auto& e : comData.entries) keep = keep && e.found;

                for (std::int64_t p = 0; p < n; ++p) {
                    if (p >= static_cast<std::int64_t>(comData.boardEnd.size())) indexError();
                    // The chooseComStep of the step data in flat form.
                    double best = 100;
                    const tables::CalibrationTableManager::ComCandidate* chosen = nullptr;
                    const std::size_t from = p == 0 ? 0 : comData.boardEnd[static_cast<std::size_t>(p - 1)];
                    for (std::size_t j = from; j < comData.boardEnd[static_cast<std::size_t>(p)]; ++j) {
                        const auto& candidate = comData.candidates[j];
                        if (candidate.count == 0) continue;
                        double total = 0;
                        for (std::size_t q = 0; q < candidate.count; ++q) {
                            const auto& e = comData.entries[candidate.first + q];
                            if (e.found) total = total + e.gainDiff + e.phaseDiff * 0.1;
                        }
                        if (total < best) {
                            best = total;
                            chosen = &candidate;
                        }
                    }
                    if (!chosen) return fail(RetCode::ERROR_BF_BEAM, tag() + ": Failed to find min COMdata in cali table");
                    std::string_view number(chosen->name);
                    if (number.starts_with("COM_")) number.remove_prefix(4);
                    const auto step = pyfmt::parseInt(number);
                    if (!step) throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(number));
                    for (std::int64_t c = 0; c < C; ++c) {
                        if (c >= static_cast<std::int64_t>(chosen->count)) indexError();
                        const auto& e = comData.entries[chosen->first + static_cast<std::size_t>(c)];
                        if (!e.found) throw TypeError("'NoneType' object is not subscriptable");
                        const std::size_t at = static_cast<std::size_t>(p * C + c);
                        steps[(k * N) * CC + at] = ChannelSteps{R.disable[chainStart + at], e.gainStep, e.phaseStep};
                    }
                    coms[k * N + static_cast<std::size_t>(p)] = *step;
                }
            }

            ret = storeChainSteps(mode, chain, beamID, K, steps, coms);
            if (!ret.isOk()) {
                logger().error("{}: chain_{} failed", tag(), chain);
                return ret;
            }
            if (keep) {
                keptSteps.push_back(std::move(steps));
                keptComs.push_back(std::move(coms));
            }
            chainStart += N * CC;
        }
        if (keep) *memo = FlatGroupMemo{true, mode, kit, configs, std::move(keptSteps), std::move(keptComs)};
        return ret;
    } catch (const std::exception&) {
        return conversionFailure(logger());
    }
}

}  // namespace orvanta::lumo
