// Lumo: the per-IC gain range check, and the two gain setters that run the
// engine (lumo_engine.cpp): per IC and per channel.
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

// ---- the per-IC gain range check -------------------------------------------------

namespace {

// The range of `boardValue` (a number or pair, or a map of them by
// polarisation name on dual-polarisation devices).
const Value& ofPolar(const Value& boardValue, bool dual, const Value& polar) {
    // On a single-polarisation device the board value is already the range. On a dual one the
    // polarisation must name a known member other than DUAL, and its member name selects the map
    // entry.
    if (!dual) return boardValue;
    const auto p = polarOf(polar);
    const EnumMember* member = p ? enumInfo<POLARIZATION>().byValue(static_cast<std::int64_t>(*p)) : nullptr;
    if (!member || *p == POLARIZATION::DUAL)
        throw ValueError("a dual-polarisation range needs HORIZON or VERTICAL, not " + pyfmt::repr(polar));
    return field(boardValue, member->name);
}

}  // namespace

// Checks one IC's channel gains and returns them as the result's data when they pass. Table errors
// are logged and returned rather than thrown.
RetType Lumo::checkIcChannelGain(const Value& mode, std::int64_t boardIdx, const Value& gain, const Value& userComGain,
                                 const Value& polar) {
    if (!gain.isList()) throw TypeError("gain must be a list, not " + gain.typeName());
    // When called from the library, the recorded function name is set here, and the failure
    // messages below read it back as their prefix.
    if (utils::fromLib()) utils::setFuncName("CheckGainRange");
    const std::string modeName = memberName(mode);
    const RFMode rf = rfModeNamed(modeName);
    const bool dual = layout_.polarizations > 1;
    if (!caliMgt_) throw AttributeError("'NoneType' object has no attribute '_getBoardELEDR'");
    try {
        const std::optional<POLARIZATION> pol = polarOf(polar);
        // A dual-polarisation board keeps its ranges per polarisation: without
        // one of the two there is no range to check against.
        if (dual && !(pol == POLARIZATION::HORIZON || pol == POLARIZATION::VERTICAL))
            return fail(RetCode::ERROR_BF_GAIN, "Board_" + pyfmt::repr(boardIdx + 1) +
                                                    ": gains need one polarization (HORIZON or VERTICAL)");
        // With a common gain, the channel gains are offsets above it. The common gain is checked
        // against the board's common range first, and the offsets must then lie from 0 up to the
        // element limit.
        if (!userComGain.isNone()) {
            RetType r = checkCommonGain(rf, boardIdx, host::number(userComGain, kGainOrPhase), pol);
            if (!r.isOk()) return r;
        }
        // The element limit is the board's element dynamic range for the chosen polarisation. It
        // bounds both the offsets and the spread of the gains.
        const double limit =
            host::number(ofPolar(caliMgt_->getBoardELEDR(rf, boardIdx), dual, polar), kGainOrPhase);
        RetType r = checkELEDR(limit, gain, !userComGain.isNone());
        if (!r.isOk()) return r;
        // Without a common gain the gains are absolute. Each must lie between the common range's
        // low end and its high end plus the element limit, e.g. common range [-10, 5] with limit
        // 15 allows -10 up to 20.
        if (userComGain.isNone()) {
            const Value comRange = ofPolar(caliMgt_->getBoardCOMDR(rf, boardIdx), dual, polar);
            const double lower = host::number(item(comRange, 0), kGainOrPhase);
            const double upper = host::number(item(comRange, 1), kGainOrPhase) + limit;
            const std::string tag = utils::getFuncName(std::string_view("_checkIcChannelGain"));
            for (const Value& g : gain.asList()) {
                const double v = host::number(g, kGainOrPhase);
                if (v > upper)
                    return fail(RetCode::ERROR_BF_GAIN, tag + ": " + pyfmt::fixed(v, 6) + " > max gain(" +
                                                            pyfmt::fixed(upper, 1) + ") in " + modeName + " mode");
                if (v < lower)
                    return fail(RetCode::ERROR_BF_GAIN, tag + ": " + pyfmt::fixed(v, 6) + " < min gain(" +
                                                            pyfmt::fixed(lower, 1) + ") in " + modeName + " mode");
            }
        }
        // The gains are handed back unchanged as the data of a passing result.
        return RetType::ok(gain);
    } catch (const tables::TableDbError& e) {
        logger().error("Exception: {}", e.ret().str());
        return e.ret();
    }
}

// ---- the gain setters ------------------------------------------------------------------

std::optional<RetType> Lumo::channelParam(const Value& polar, ChannelParam& out) {
    // Fills `out` with the RF mode, the IC mode and the subtrees of the UI config to write. It
    // returns nothing on success and the refusing result otherwise.
    RetType r = getRFMode();
    if (!r.isOk()) return r;
    out.rfMode = r.data;
    const ICModeResult ic = getICRFMode(r.data);
    if (!ic.ok()) return *ic.failure;
    out.icMode = ic.mode;
    // STANDBY has no gain or phase to assign, so it is refused before any subtree is selected.
    if (out.icMode == ICMode::STANDBY)
        return fail(RetCode::ERROR_METHOD_NOT_SUPPORT, "STANDBY mode not support to assign gain/phase");
    Value& modeTree = field(uiConfig_, enumName(out.icMode));
    out.subtrees.clear();
    // On dual-polarisation devices, HORIZON and VERTICAL each add their own subtree under the
    // mode's tree when their flag is set in the polarisation.
    if (layout_.polarizations > 1) {
        out.polar = polarOf(polar).value_or(static_cast<POLARIZATION>(0));
        for (POLARIZATION p : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL})
            if (flagHas(*out.polar, p)) out.subtrees.emplace_back(std::string(enumName(p)), &field(modeTree, enumName(p)));
    } else {
        out.polar.reset();
        // A single-polarisation device writes straight into the mode's tree, under the key "NONE".
        out.subtrees.emplace_back("NONE", &modeTree);
    }
    return std::nullopt;
}

// Returns a tuple of the RF mode, the IC mode, the polarisation (or None) and a map from each
// selected key to its subtree.
RetType Lumo::setChannelParam(const Value& polar) {
    ChannelParam param;
    if (auto refused = channelParam(polar, param)) return *refused;
    Value selection = Value::map();
    for (const auto& [key, tree] : param.subtrees) selection.set(Value(key), *tree);
    return RetType::ok(Value::tuple({param.rfMode, Value(param.icMode),
                                     param.polar ? Value(*param.polar) : Value(), std::move(selection)}));
}

namespace {

// The POLARIZATION member a range check takes for one selected subtree.
Value checkPolar(const ChannelParam& param, const std::string& key) {
    // Single-polarisation checks take no polarisation. Any key other than HORIZON is read as
    // VERTICAL.
    if (!param.polar) return Value();
    return Value(key == "HORIZON" ? POLARIZATION::HORIZON : POLARIZATION::VERTICAL);
}

// The largest gain of the mode's range per selected subtree: the reset value
// after a failed send (a dual-polarisation range is kept per polarisation).
// Empty when the range cannot be read: the failed send's result is what the
// caller must see, so the staged values then stay as they are.
std::vector<Value> resetGains(const std::shared_ptr<tables::CalibrationTableManager>& cali, ICMode mode,
                              const ChannelParam& param) {
    // One value per selected subtree, in the same order as param.subtrees, which the reset loops
    // rely on when indexing them together.
    std::vector<Value> out;
    try {
        const RetType dr = cali->getDR(static_cast<std::int64_t>(rfModeNamed(enumName(mode))));
        if (!dr.isOk()) return {};
        for (const auto& [key, tree] : param.subtrees) {
            // A dual-polarisation DR is a map by polarisation name, and item 1 of the range is its
            // upper end.
            const Value& range = param.polar ? field(dr.data, key) : dr.data;
            out.push_back(Value(host::number(item(range, 1), kGainOrPhase)));
        }
    } catch (const std::exception&) {
        return {};
    }
    return out;
}

}  // namespace

// Sets one IC's channel gains (board 1 and up) or every board's (board 0). Common gains are added
// onto the stored values, and the device is sent the mode's control only after every write has
// passed its checks.
RetType Lumo::setIcChannelGain(std::int64_t board, const Value& chGain, const Value& commonGain, const Value& polar,
                               bool applySetting) {
    if (!chGain.isList()) throw TypeError("ch_gain must be a list, not " + chGain.typeName());
    ChannelParam param;
    if (auto refused = channelParam(polar, param)) return *refused;
    const std::string rfName = memberName(param.rfMode);
    const std::int64_t C = layout_.channelsPerIc;
    const bool debug = logger().enabled(log::DEBUG);
    if (board < 0 || board > layout_.boards)
        return fail(RetCode::ERROR_INVALID_PARAMETER,
                    "Board number should be 0 to " + pyfmt::repr(layout_.boards) + " not " + pyfmt::repr(board));
    // A layout over the supported size is refused before any board position is computed.
    if (auto large = layoutTooLarge()) return fail(RetCode::ERROR_BF_GAIN, *large);
    auto lengthMsg = [](const char* what, std::int64_t expected, std::size_t given) {
        return std::string("The length of ") + what + " list should be " + pyfmt::repr(expected) + " not " +
               pyfmt::repr(static_cast<std::int64_t>(given));
    };
    auto position = [&](std::int64_t b) { return convertBoard(b); };

    // Every write is staged first and made only when the whole call passed:
    // a refused call leaves no gain behind for the next send to carry.
    struct Write {
        Value* tree;
        std::int64_t chain, ic;
        Value gains;
    };
    std::vector<Write> writes;
    std::vector<std::int64_t> addressed;

    // A single board takes one list of channelsPerIc gains and an optional scalar common gain.
    if (board != 0) {
        if (static_cast<std::int64_t>(chGain.size()) != C)
            return fail(RetCode::ERROR_BF_GAIN, lengthMsg("channel gain", C, chGain.size()));
        const auto [chain, ic] = position(board);
        addressed.push_back(board);
        for (const auto& [key, tree] : param.subtrees) {
            // Boards are numbered from 1 here, while the check takes a 0-based index.
            RetType r = checkIcChannelGain(param.rfMode, board - 1, chGain, commonGain, checkPolar(param, key));
            if (!r.isOk()) return r;
            Value stored = chGain;
            if (!commonGain.isNone()) {
                // Stored gains are absolute: an offset of 3 with a common gain of 10 is stored as
                // 13.
                for (Value& g : stored.asList()) g = plus(g, commonGain);
                if (debug) {
                    logger().debug("Ori   channel gain: {} + {}", pyfmt::str(chGain),
                                   pyfmt::fixed(host::number(commonGain, kGainOrPhase), 6));
                    logger().debug("Final channel gain: {}", pyfmt::str(stored));
                }
            }
            if (debug)
                logger().debug("[{}] Set IC Gain:{} into config['{}']['GAIN'][{}][{}]", key, pyfmt::str(stored), rfName,
                               chain, ic);
            writes.push_back({tree, chain, ic, std::move(stored)});
        }
    } else {
        // For all boards, the common gain must be None or a list with one value per board. An
        // empty list counts as no common gain.
        if (!commonGain.isNone() && !commonGain.isList())
            return fail(RetCode::ERROR_BF_GAIN, "Invalid common_gain type! Please pass list type for all boards.");
        const bool withCommon = commonGain.isList() && !commonGain.asList().empty();
        if (withCommon && static_cast<std::int64_t>(commonGain.size()) != layout_.boards)
            return fail(RetCode::ERROR_BF_GAIN, lengthMsg("common gain", layout_.boards, commonGain.size()));
        // Every board is addressed, so a failed send resets them all.
        for (std::int64_t b = 1; b <= layout_.boards; ++b) addressed.push_back(b);
        for (const auto& [key, tree] : param.subtrees) {
            if (static_cast<std::int64_t>(chGain.size()) != layout_.boards)
                return fail(RetCode::ERROR_BF_GAIN, lengthMsg("board", layout_.boards, chGain.size()));
            // A copy of the GAIN tree, written only so that the debug log can show the full
            // result. The real writes are kept in `writes`.
            Value stagedTree = field(*tree, "GAIN");
            for (std::int64_t k = 0; k < layout_.boards; ++k) {
                const auto [chain, ic] = position(k + 1);
                const Value& gains = chGain.asList()[static_cast<std::size_t>(k)];
                if (!gains.isList()) throw TypeError("a board's gains must be a list, not " + gains.typeName());
                if (static_cast<std::int64_t>(gains.size()) != C)
                    return fail(RetCode::ERROR_BF_GAIN, lengthMsg("channel gain", C, gains.size()));
                // A board without a common gain is checked with None, so its gains are taken as
                // absolute.
                const Value c = withCommon ? commonGain.asList()[static_cast<std::size_t>(k)] : Value();
                RetType r = checkIcChannelGain(param.rfMode, k, gains, c, checkPolar(param, key));
                if (!r.isOk()) {
                    logger().error("Set All IC Gain failed: {}", pyfmt::str(gains));
                    return r;
                }
                Value stored = gains;
                if (withCommon) {
                    for (Value& g : stored.asList()) g = plus(g, c);
                    if (debug) {
                        logger().debug("{}:Ori   channel gain: {} + {}", ic, pyfmt::str(gains),
                                       pyfmt::fixed(host::number(c, kGainOrPhase), 6));
                        logger().debug("{}:Final channel gain: {}", ic, pyfmt::str(stored));
                    }
                }
                item(item(stagedTree, chain), ic) = stored;
                writes.push_back({tree, chain, ic, std::move(stored)});
            }
            if (debug) logger().debug("Set All IC Gain: {}", pyfmt::str(stagedTree));
        }
    }

    // Every check has passed, so the staged gains are copied channel by channel into the live
    // config trees.
    for (Write& w : writes) {
        Value& channels = item(item(field(*w.tree, "GAIN"), w.chain), w.ic);
        for (std::int64_t c = 0; c < C; ++c) item(channels, c) = w.gains.asList()[static_cast<std::size_t>(c)];
    }

    // Without applySetting, or under a custom calibration, the config keeps the new gains and
    // nothing is sent.
    if (!applySetting || isCustomCalibration()) return RetType::ok();
    RetType sent = setDeviceControl(param.icMode);
    if (sent.isOk()) return sent;
    // After a failed send, every channel of each addressed IC is set to that subtree's maximum DR
    // gain. The send's failure is still what the caller gets.
    const std::vector<Value> resets = resetGains(caliMgt_, param.icMode, param);
    for (std::size_t s = 0; s < resets.size(); ++s) {
        for (std::int64_t b : addressed) {
            const auto [chain, ic] = position(b);
            for (Value& g : item(item(field(*param.subtrees[s].second, "GAIN"), chain), ic).asList()) g = resets[s];
        }
    }
    return sent;
}

// Sets gain and phase for one channel, or for every channel when channel is 0. The values are
// staged on copies of the selected subtrees, and the consumed list values are removed from the
// caller's lists.
RetType Lumo::setChannelGainPhase(std::int64_t channel, Value& gainDb, Value& phaseDeg, const Value& polar,
                                  std::int64_t board, bool applySetting) {
    ChannelParam param;
    if (auto refused = channelParam(polar, param)) return *refused;
    const std::int64_t C = layout_.channelsPerIc;
    const bool debug = logger().enabled(log::DEBUG);
    const std::string icName(enumName(param.icMode));
    auto invalid = [this](std::string msg) { return fail(RetCode::ERROR_INVALID_PARAMETER, std::move(msg)); };
    if (auto large = layoutTooLarge()) return invalid(*large);

    // Staged on copies of the selected subtrees; made only when every IC passed.
    std::vector<Value> staged;
    for (const auto& [key, tree] : param.subtrees) staged.push_back(*tree);
    // The last channel written. After a failed send only this channel is reset.
    std::int64_t lastChain = 0, lastIc = 0, lastCh = 0;
    std::size_t taken = 0;

    // Channel 0 takes flat lists ordered by subtree, then chain, then IC, then channel. For
    // example, two subtrees with chainIcMap {2, 2} and 4 channels per IC take 16 values each, 32
    // in all.
    if (channel == 0) {
        if (!gainDb.isList() || !phaseDeg.isList())
            return invalid("gain_db and phase_deg must be lists for every channel");
        // The walk takes the channels of _chain_ic_map, which a layout whose
        // board count disagrees with it may hold more of than the board count
        // says: the lists must have what is taken. Both counts are at most
        // kMaxLayoutChannels here.
        const std::size_t needed =
            static_cast<std::size_t>(std::max<std::int64_t>({totalChannels(), mappedChannels(), 0})) *
            param.subtrees.size();
        if (gainDb.size() < needed || phaseDeg.size() < needed)
            return invalid("gain_db and phase_deg need " + pyfmt::repr(static_cast<std::int64_t>(needed)) +
                           " values, not " + pyfmt::repr(static_cast<std::int64_t>(gainDb.size())) + " and " +
                           pyfmt::repr(static_cast<std::int64_t>(phaseDeg.size())));
        for (std::size_t s = 0; s < param.subtrees.size(); ++s) {
            Value& tree = staged[s];
            for (std::size_t i = 0; i < layout_.chainIcMap.size(); ++i) {
                const auto chain = static_cast<std::int64_t>(i);
                for (std::int64_t ic = 0; ic < layout_.chainIcMap[i]; ++ic) {
                    Value& gains = item(item(field(tree, "GAIN"), chain), ic);
                    Value& phases = item(item(field(tree, "PHASE"), chain), ic);
                    // `taken` advances across subtrees, so the second subtree reads the values
                    // following the first one's.
                    for (std::int64_t c = 0; c < C; ++c, ++taken) {
                        const Value& g = gainDb.asList()[taken];
                        const Value& p = phaseDeg.asList()[taken];
                        if (!g.isNumber() || !p.isNumber()) return invalid("gains and phases must be numbers");
                        item(gains, c) = g;
                        item(phases, c) = p;
                        lastChain = chain, lastIc = ic, lastCh = c;
                    }
                    // Each IC is checked as soon as its channels are staged. The gains are
                    // absolute, so no common gain is passed.
                    RetType r = checkIcChannelGain(param.rfMode, ic, gains, Value(), checkPolar(param, param.subtrees[s].first));
                    if (!r.isOk()) {
                        logger().error("Set All Channel GainPhase failed: {}", pyfmt::str(gains));
                        return r;
                    }
                }
            }
            if (debug)
                logger().debug("Set ALL Channel GainPhase into config['{}']['GAIN'/'PHASE'] = {}/{}", icName,
                               pyfmt::str(field(tree, "GAIN")), pyfmt::str(field(tree, "PHASE")));
        }
    } else {
        if (!gainDb.isNumber() || !phaseDeg.isNumber()) return invalid("gain_db and phase_deg must be numbers");
        // A board of -1 leaves the board to be worked out from the channel number alone. Otherwise
        // it must be from 1 to the board count.
        if (board != -1 && (board < 1 || board > layout_.boards))
            return invalid("Board number should be -1 or 1 to " + pyfmt::repr(layout_.boards) + " not " + pyfmt::repr(board));
        if (channel < 0) return invalid("Channel number should not be negative: " + pyfmt::repr(channel));
        const auto [chain, ic, ch] = convertChainICCh(channel, board);
        lastChain = chain, lastIc = ic, lastCh = ch;
        for (std::size_t s = 0; s < param.subtrees.size(); ++s) {
            Value& tree = staged[s];
            Value& gains = item(item(field(tree, "GAIN"), chain), ic);
            item(gains, ch) = gainDb;
            item(item(item(field(tree, "PHASE"), chain), ic), ch) = phaseDeg;
            RetType r = checkIcChannelGain(param.rfMode, ic, gains, Value(), checkPolar(param, param.subtrees[s].first));
            if (!r.isOk()) return r;
            if (debug)
                logger().debug("Set Channel GainPhase into config['{}']['GAIN'/'PHASE'][{}][{}][{}] = {}/{}", icName, chain,
                               ic, ch, pyfmt::fixed(host::number(gainDb, kGainOrPhase), 2, 2),
                               static_cast<std::int64_t>(std::trunc(host::number(phaseDeg, kGainOrPhase))));
        }
    }

    // Only after every check has passed do the staged GAIN and PHASE trees replace the live ones.
    for (std::size_t s = 0; s < param.subtrees.size(); ++s) {
        Value& tree = *param.subtrees[s].second;
        field(tree, "GAIN") = std::move(field(staged[s], "GAIN"));
        field(tree, "PHASE") = std::move(field(staged[s], "PHASE"));
    }
    // The values used are removed from the front of the caller's lists, leaving only the unused
    // ones. The single-channel path takes none.
    if (taken > 0) {
        auto& g = gainDb.asList();
        auto& p = phaseDeg.asList();
        g.erase(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(taken));
        p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(taken));
    }

    if (!applySetting || isCustomCalibration()) return RetType::ok();
    RetType sent = setDeviceControl(param.icMode);
    if (sent.isOk()) return sent;
    const std::vector<Value> resets = resetGains(caliMgt_, param.icMode, param);
    for (std::size_t s = 0; s < resets.size(); ++s) {
        Value& tree = *param.subtrees[s].second;
        // Only the last channel written is reset, its gain to the subtree's maximum DR and its
        // phase to 0. For channel 0 this is the last channel of the last IC.
        item(item(item(field(tree, "GAIN"), lastChain), lastIc), lastCh) = resets[s];
        item(item(item(field(tree, "PHASE"), lastChain), lastIc), lastCh) = Value(std::int64_t{0});
    }
    return sent;
}

}  // namespace orvanta::lumo
