// Raw field writes and channel switches: one value written into both trees
// of the current RF mode and the chain's line sent from the mirror, and the
// mirror's channel switches read back.
#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/lumo/lumo.hpp"

namespace orvanta::lumo {

using host::memberName;

namespace {

// The name of E(value): a member of E or its number, or what E's own call
// makes of any other value (its refusal raised as it is); ValueError for a
// number no member has.
template <RegisteredEnum E>
std::string memberOf(const Value& v) {
    if (v.isEnum<E>()) return memberName(v);
    if (auto e = host::memberNumber<E>(v)) return enumInfo<E>().memberNameOf(static_cast<std::int64_t>(*e));
    throw ValueError(pyfmt::repr(v) + " is not a valid " + enumInfo<E>().name);
}

// The integer a raw write stores per channel: a truth value's number, a
// real's integer part.
std::int64_t storedInteger(const Value& v) { return *Lumo::lineInteger(v); }

}  // namespace

RetType Lumo::writeDevConfig(std::int64_t board, std::int64_t channel, ChField field, const Value& value) {
    // Refused before anything is converted, written or sent: a board outside
    // the layout would land on another board's IC, a negative channel on an
    // index counted from the end, and text must never reach a line.
    if (board != -1 && (board < 1 || board > layout_.boards))
        return fail(RetCode::ERROR_INVALID_PARAMETER, "Invalid board: " + pyfmt::repr(board));
    if (channel < 0) return fail(RetCode::ERROR_INVALID_PARAMETER, "Invalid channel: " + pyfmt::repr(channel));
    if (!lineInteger(value)) return fail(RetCode::ERROR_INVALID_PARAMETER, "Invalid value: " + pyfmt::repr(value));
    // The trees of these models have a polarisation level that a raw write
    // does not address.
    if (layout_.polarizations > 1)
        return fail(RetCode::ERROR_METHOD_NOT_SUPPORT, "Dual polarity device not support raw config writing");

    const auto [chain, ic, ch] = convertChainICCh(channel, board);
    RetType rf = getRFMode();
    if (!rf.isOk()) return rf;
    if (!rf.data.isEnum()) throw TypeError("the RF mode is no RF mode member: " + pyfmt::repr(rf.data));
    const std::string m = memberName(rf.data);
    const std::string f(enumName(field));
    Value& uiField = checked::key(checked::key(uiConfig_, m), f);
    Value& devField = checked::key(checked::key(devConfig_, m), f);

    std::vector<std::int64_t> chains{chain};
    if (field == ChField::COM_STEP) {
        Value& uiStep = checked::index(checked::index(uiField, chain), ic);
        Value& devStep = checked::index(checked::index(devField, chain), ic);
        // Kept as given: the line carries its integer part.
        uiStep = value;
        devStep = value;
        logger().debug("Set device config['{}']['{}'][{}][{}] = {}", m, f, chain, ic, pyfmt::repr(value));
    } else if (field == ChField::DISABLE && channel == 0) {
        // Every channel of the layout, in copies: a tree that does not fit the
        // layout leaves both trees as they were.
        const Value v(storedInteger(value));
        Value ui = uiField;
        Value dev = devField;
        chains.clear();
        for (std::size_t c = 0; c < layout_.chainIcMap.size(); ++c) {
            const auto ci = static_cast<std::int64_t>(c);
            chains.push_back(ci);
            for (std::int64_t i = 0; i < layout_.chainIcMap[c]; ++i)
                for (std::int64_t k = 0; k < layout_.channelsPerIc; ++k) {
                    checked::index(checked::index(checked::index(ui, ci), i), k) = v;
                    checked::index(checked::index(checked::index(dev, ci), i), k) = v;
                }
        }
        uiField = std::move(ui);
        devField = std::move(dev);
        logger().debug("Set all ui/device config['{}']['{}'] = {}", m, f, pyfmt::repr(value));
    } else {
        Value& uiCell = checked::index(checked::index(checked::index(uiField, chain), ic), ch);
        Value& devCell = checked::index(checked::index(checked::index(devField, chain), ic), ch);
        uiCell = Value(storedInteger(value));
        devCell = Value(storedInteger(value));
        logger().debug("Set ui/device config['{}']['{}'][{}][{}][{}] = {}", m, f, chain, ic, ch, pyfmt::repr(value));
    }

    // Sent from the mirror, which now holds the value whatever the answer.
    // Switching every channel sends every chain, the first refusal ending it.
    const ICModeResult current = getICRFMode();
    if (!current.ok()) return *current.failure;
    const Value icMode(current.mode);
    for (std::int64_t c : chains) {
        RetType r = setChainConfig(icMode, c);
        if (!r.isOk()) return r;
    }
    return RetType();
}

RetType Lumo::switchChannel(std::int64_t channel, bool disable, std::int64_t board) {
    return writeDevConfig(board, channel, ChField::DISABLE, Value(disable));
}

RetType Lumo::getChannelSwitch(const Value& mode, const Value& polar, std::int64_t chain) const {
    const Value* modeTree = nullptr;
    if (polar.isNone()) {
        if (layout_.polarizations > 1) return fail(RetCode::ERROR_CMD, "Dual polarity device must assign polarity");
        modeTree = &checked::key(devConfig_, memberOf<RFMode>(mode));
    } else {
        const std::string cell = memberOf<CellRFMode>(mode);
        modeTree = &checked::key(checked::key(devConfig_, cell), memberOf<POLARIZATION>(polar));
    }
    // Chains count from 1: a number below names none (never one from the end).
    if (chain < 1) checked::indexError();
    return RetType::ok(checked::index(checked::key(*modeTree, "DISABLE"), chain - 1));
}

RetType Lumo::setChannelPhaseStep(std::int64_t channel, std::int64_t phaseStep, std::int64_t board) {
    return writeDevConfig(board, channel, ChField::PHASE, Value(phaseStep));
}

RetType Lumo::setChannelGainStep(std::int64_t channel, std::int64_t gainStep, std::int64_t board) {
    return writeDevConfig(board, channel, ChField::GAIN, Value(gainStep));
}

RetType Lumo::setComGainStep(std::int64_t gainStep, std::int64_t board) {
    // The common step belongs to an IC: the board's first channel addresses
    // that board's (first) IC, where channel 0 would reach the IC before it.
    return writeDevConfig(board, 1, ChField::COM_STEP, Value(gainStep));
}

}  // namespace orvanta::lumo
