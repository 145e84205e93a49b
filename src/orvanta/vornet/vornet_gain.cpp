// Vornet: the common gain of a board's IC and the channel switches, both in
// the RF mode the device object holds. Both write the mirrors before the
// device answers, as the cell always has.
#include <array>
#include <cmath>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/vornet/tree_names.hpp"
#include "orvanta/vornet/vornet.hpp"

namespace orvanta::vornet {

using checked::index;
using checked::key;

namespace {

constexpr const char* kNoChain = "No chain in the layout";

// The polarisations a selection names, in order; kept on the stack, since
// every common-gain and switch call walks them.
struct Selected {
    POLARIZATION pols[2];
    std::size_t count = 0;
    const POLARIZATION* begin() const { return pols; }
    const POLARIZATION* end() const { return pols + count; }
};

Selected selected(POLARIZATION polar) {
    Selected out;
    for (POLARIZATION p : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL})
        if (flagHas(polar, p)) out.pols[out.count++] = p;
    return out;
}

// The RF mode named as an IC mode is (TX, RX), or none (STANDBY, SLEEP):
// matched by name once per IC mode, since the enumerations never change.
const EnumMember* rfModeNamed(ICMode ic) {
    static const std::array<const EnumMember*, 4> byIcMode = [] {
        std::array<const EnumMember*, 4> out{};
        for (std::size_t v = 0; v < out.size(); ++v)
            out[v] = enumInfo<RFMode>().byName(enumName(static_cast<ICMode>(v)));
        return out;
    }();
    const auto v = static_cast<std::size_t>(ic);
    return v < byIcMode.size() ? byIcMode[v] : enumInfo<RFMode>().byName(enumName(ic));
}

// A gain the range [lo, hi] holds that is a whole number of half decibels:
// what the Lumo's range check passes without a word, read from the bounds
// alone. Anything else goes to that check, which says why it refuses.
bool plainlyInRange(double gain, double lo, double hi) {
    if (!std::isfinite(gain) || gain < lo || gain > hi) return false;
    // Twice a finite gain is exact (or past every fraction), so a whole
    // number of halves is what fmod(gain, 0.5) finds no remainder in.
    const double twice = gain * 2;
    return twice == std::trunc(twice);
}

}  // namespace

RetType Vornet::setIcComGain(POLARIZATION polar, std::int64_t board, double commonGain) {
    if (heldModeName() == "STANDBY") return fail(RetCode::ERROR_CMD, "STANDBY mode not support to assign common gain");
    // A bare cell has no IC to give a common gain to.
    if (chainIcMap().empty()) return fail(RetCode::ERROR_CMD, kNoChain);
    if (board < 0 || board > numBoard())
        return fail(RetCode::ERROR_INVALID_PARAMETER, "Invalid board: " + pyfmt::repr(board));
    const ICModeResult ic = getICRFMode(rfMode());
    if (!ic.ok()) return *ic.failure;
    const std::string_view modeName = names::icModeName(ic.mode);
    const EnumMember* rfMember = rfModeNamed(ic.mode);
    if (!rfMember) throw KeyError(pyfmt::reprText(modeName));
    const auto rf = static_cast<RFMode>(rfMember->value);
    auto cali = caliMgt();
    if (!cali) throw AttributeError("'NoneType' object has no attribute '_getBoardCOMDR'");
    const auto icCode = static_cast<std::int64_t>(ic.mode);

    // The step counts half decibels below the top of the polarisation's
    // range; it is made only once the gain passed its check.
    auto stepOf = [&](const Value& range) {
        const double top = range.asList().at(1).asDouble();
        return static_cast<std::int64_t>(std::trunc((top - commonGain) * 2));
    };
    // One polarisation's check of board b: its refusal, or none with its
    // step. With two polarisations in the layout (as a cell has) its range
    // is copied alone from the store, not the board's whole map; a layout
    // of one checks the board's entry as the Lumo's check does.
    auto refusedStep = [&](std::int64_t b, POLARIZATION p, std::int64_t& step) -> std::optional<RetType> {
        const std::string_view pol = names::polarisationName(p);
        if (numPolarization() > 1) {
            // The bounds are read alone while they plainly pass; the range
            // itself is copied only for the check that tells why not.
            if (const auto bounds = cali->getBoardCOMDRBoundsOf(rf, b, pol);
                bounds && plainlyInRange(commonGain, bounds->first, bounds->second)) {
                step = static_cast<std::int64_t>(std::trunc((bounds->second - commonGain) * 2));
                return std::nullopt;
            }
            const std::optional<Value> range = cali->getBoardCOMDROf(rf, b, pol);
            RetType checked = checkCommonGainRange(range ? &*range : nullptr, b, commonGain);
            if (!checked.isOk()) return checked;
            step = stepOf(*range);
            return std::nullopt;
        }
        const Value ranges = cali->getBoardCOMDR(rf, b);
        RetType checked = checkCommonGainIn(ranges, b, commonGain, p);
        if (!checked.isOk()) return checked;
        step = stepOf(key(ranges, pol));
        return std::nullopt;
    };
    auto store = [&](POLARIZATION p, std::int64_t b, std::int64_t step) {
        const auto [chain, icIdx] = convertBoard(b);
        Value& steps = names::entry(names::polarisation(key(devConfig(), modeName), p), "COM_STEP");
        index(index(steps, chain), icIdx) = Value(step);
    };

    const Selected pols = selected(polar);
    if (board == 0) {
        for (std::size_t n = 0; n < pols.count; ++n) {
            const POLARIZATION p = pols.pols[n];
            std::int64_t step = 0;
            for (std::int64_t b = 0; b < numBoard(); ++b) {
                if (auto refused = refusedStep(b, p, step)) return std::move(*refused);
                store(p, b + 1, step);
            }
            RetType sent = callKeyNumbers(setAllComKey_, {icCode, getABValue(p), step});
            if (!sent.isOk() || n + 1 == pols.count) return sent;
        }
        return RetType();
    }
    const std::int64_t b = board - 1;
    // The board's ranges are read even when no polarisation is selected: a
    // table without the board raises as it always has.
    if (pols.count == 0) (void)cali->getBoardCOMDR(rf, b);
    for (std::size_t n = 0; n < pols.count; ++n) {
        const POLARIZATION p = pols.pols[n];
        std::int64_t step = 0;
        if (auto refused = refusedStep(b, p, step)) return std::move(*refused);
        store(p, board, step);
        RetType sent = callKeyNumbers(setIcComGainKey_, {b, icCode, getABValue(p), step});
        if (!sent.isOk()) return sent;
        logger().debug("[{}_{}] Set board: {} common gain step: {}", modeName, names::polarisationName(p), board, step);
        if (n + 1 == pols.count) return sent;
    }
    return RetType();
}

RetType Vornet::switchChannel(std::int64_t channel, bool disable, POLARIZATION polar) {
    // The mirrors have no STANDBY entry to switch in.
    if (heldModeName() == "STANDBY") return fail(RetCode::ERROR_CMD, "STANDBY mode not support to switch channel");
    if (channel < 0) return fail(RetCode::ERROR_INVALID_PARAMETER, "Invalid channel: " + pyfmt::repr(channel));
    const auto& chains = chainIcMap();
    if (chains.empty()) return fail(RetCode::ERROR_CMD, kNoChain);
    const ICModeResult ic = getICRFMode(rfMode());
    if (!ic.ok()) return *ic.failure;
    const std::string_view modeName = names::icModeName(ic.mode);
    const Value flag(std::int64_t{disable ? 1 : 0});
    auto entry = [&](Value& tree, POLARIZATION pol) -> Value& {
        return names::entry(names::polarisation(key(tree, modeName), pol), "DISABLE");
    };

    std::int64_t chain = 0;
    if (channel == 0) {
        for (POLARIZATION pol : selected(polar)) {
            // Each tree's entry is found where it is first written, as the
            // walk always has (a tree without it raises at the same point),
            // and kept: writing a flag leaves the entry's place as it is.
            Value* ui = nullptr;
            Value* dev = nullptr;
            for (std::size_t c = 0; c < chains.size(); ++c) {
                for (std::int64_t i = 0; i < chains[c]; ++i) {
                    for (std::int64_t k = 0; k < numChannelPerIc(); ++k) {
                        const auto cc = static_cast<std::int64_t>(c);
                        if (!ui) ui = &entry(uiConfig(), pol);
                        index(index(index(*ui, cc), i), k) = flag;
                        if (!dev) dev = &entry(devConfig(), pol);
                        index(index(index(*dev, cc), i), k) = flag;
                    }
                }
            }
        }
        logger().debug("Set all ui/device config['{}']['DISABLE'] = {}", modeName, disable ? "True" : "False");
        chain = static_cast<std::int64_t>(chains.size()) - 1;
    } else {
        const auto [c, i, k] = convertChainICCh(channel, -1);
        // A number that wraps onto 0 names no channel.
        if (c < 0 || i < 0 || k < 0 || (channel > totalChannels() && channel % totalChannels() == 0))
            return fail(RetCode::ERROR_INVALID_PARAMETER, "Invalid channel: " + pyfmt::repr(channel));
        for (POLARIZATION pol : selected(polar)) {
            // Found afresh for each polarisation: the record after its flags
            // may reach code that replaces the trees.
            index(index(index(entry(uiConfig(), pol), c), i), k) = flag;
            index(index(index(entry(devConfig(), pol), c), i), k) = flag;
            logger().debug("Set device config['{}']['{}']['DISABLE'][{}][{}][{}] = {}", modeName,
                           names::polarisationName(pol), c, i, k, disable ? "True" : "False");
        }
        chain = c;
    }
    return sendMirrorLine(ic.mode, chain);
}

}  // namespace orvanta::vornet
