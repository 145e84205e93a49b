// Board and channel addressing, and phase quantisation: where a 1-based
// board or channel lands on the layout's chains, ICs and channels, and a
// phase snapped to the device's step.
#include <cmath>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/lumo/lumo.hpp"

namespace orvanta::lumo {

namespace {

// Python's float % for a positive divisor: never negative, and a zero keeps
// the divisor's sign (so -0.0 % 360 is 0.0).
double floorMod(double x, double m) {
    double r = std::fmod(x, m);
    if (r == 0.0) return 0.0;
    if (r < 0.0) r += m;
    return r;
}

// x in whole tenths as the host's round(x, 1) takes them, for |x| < 2^49:
// the exact binary value rounded to one decimal, ties to even. x * 10 ==
// p + e exactly (e from the fused multiply-add); a tie of p can only be
// broken by e, and no other p lies so near a half that e could carry it
// across.
double tenthsOf(double x) {
    const double p = x * 10.0;
    const double e = std::fma(x, 10.0, -p);
    double n = std::nearbyint(p);
    const double below = std::floor(p);
    if (p - below == 0.5) {
        if (e > 0) n = below + 1;
        else if (e < 0) n = below;
    }
    return n;
}

// The host's round(x, 1). Large values take the general way.
double roundTenth(double x) {
    if (!(std::fabs(x) < 0x1p49)) return pyfmt::round(x, 1);
    const double out = tenthsOf(x) / 10.0;
    return out == 0.0 ? std::copysign(0.0, x) : out;
}

std::int64_t floorMod(std::int64_t x, std::int64_t m) {
    std::int64_t r = x % m;
    return r < 0 ? r + m : r;
}

// a * b + c, or OverflowError where the host's unbounded integers would go
// on beyond what a position can hold.
std::int64_t position(std::int64_t a, std::int64_t b, std::int64_t c) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r) || __builtin_add_overflow(r, c, &r))
        throw Failure("OverflowError", "channel position out of range");
    return r;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> Lumo::chainOf(std::int64_t icPosition) const {
    // Summed wider than the entries: huge ones (of either sign) cannot wrap.
    __int128 sum = 0;
    for (std::size_t i = 0; i < layout_.chainIcMap.size(); ++i) {
        const __int128 before = sum;
        sum += layout_.chainIcMap[i];
        if (icPosition < sum) return {static_cast<std::int64_t>(i), static_cast<std::int64_t>(icPosition - before)};
    }
    return {0, 0};
}

std::pair<std::int64_t, std::int64_t> Lumo::convertBoard(std::int64_t board) const {
    // The last IC of the board; the same as its first on every model layout,
    // which carries one IC per board.
    return chainOf(position(board, layout_.icsPerBoard, -1));
}

std::tuple<std::int64_t, std::int64_t, std::int64_t> Lumo::convertChainICCh(std::int64_t channel,
                                                                             std::int64_t board) const {
    if (layout_.channelsPerIc <= 0) throw ValueError("the layout has no channels per IC");
    const std::int64_t perBoard = position(layout_.icsPerBoard, layout_.channelsPerIc, 0);
    auto channelNumber = [&](std::int64_t ch) { return board == -1 ? ch : position(position(board, 1, -1), perBoard, ch); };
    std::int64_t n = channelNumber(channel);
    // The argument itself is compared with the device count, board or not.
    const std::int64_t total = totalChannels();
    if (channel > total) {
        if (total <= 0) throw Failure("ZeroDivisionError", "integer division or modulo by zero");
        const std::int64_t wrapped = floorMod(channel, total);
        logger().warning("Assign WRONG channel: {} -> mod it -> {}", channel, wrapped);
        channel = wrapped;
        n = channelNumber(channel);
    }
    n = position(n, 1, -1);
    // Truncated toward zero, as the real quotient is: n = 0 is on IC 0.
    const auto [chain, ic] = chainOf(n / layout_.channelsPerIc);
    const std::int64_t ch = floorMod(n, layout_.channelsPerIc);
    logger().debug("BoardCh->ChainICCh: board:{}, ch:{} -> chain:{}, ic:{}, ch:{} for FW", board, channel, chain, ic, ch);
    return {chain, ic, ch};
}

std::optional<std::int64_t> Lumo::quantisePhase(double deg, std::int64_t step) const {
    if (step < 1) {
        logger().warning("Invalid step:{}", step);
        return std::nullopt;
    }
    if (!std::isfinite(deg)) throw ValueError("cannot convert float " + pyfmt::repr(deg) + " to integer");
    // Every channel of every beam a sync converts comes here: in whole
    // tenths the two floating remainders are integer ones. Below 1e9 degrees
    // the tenth rounded to binary lies far nearer its decimal than the 0.1
    // that parts it from any turn, step or half step, and a tie there is
    // exact in both, so both ways pick the same step.
    if (std::fabs(deg) < 1e9 && step <= 36000) {
        const std::int64_t d = floorMod(static_cast<std::int64_t>(tenthsOf(deg)), std::int64_t{3600});
        const std::int64_t s = step * 10;
        std::int64_t base = d / s;
        if (2 * (d % s) >= s) ++base;
        return floorMod(base * step, std::int64_t{360});
    }
    const double d = floorMod(roundTenth(deg), 360.0);
    const double s = static_cast<double>(step);
    auto base = static_cast<std::int64_t>(d / s);
    if (floorMod(d, s) >= s * 0.5) ++base;
    return floorMod(base * step, std::int64_t{360});
}

Value Lumo::phaseDegShift(const Value& deg, std::int64_t step, bool divide) const {
    if (!deg.isNumber() && !deg.isBool()) throw TypeError("phase must be a number, not " + deg.typeName());
    if (deg.isFloat()) {
        if (!divide) {
            if (step < 1) {
                logger().warning("Invalid step:{}", step);
                return Value(std::int64_t{0});
            }
            if (!std::isfinite(deg.asDouble()))
                throw ValueError("cannot convert float " + pyfmt::repr(deg.asDouble()) + " to integer");
            return Value(floorMod(roundTenth(deg.asDouble()), 360.0));
        }
        return Value(quantisePhase(deg.asDouble(), step).value_or(0));
    }
    // An integer phase stays an integer all the way.
    if (step < 1) {
        logger().warning("Invalid step:{}", step);
        return Value(std::int64_t{0});
    }
    const std::int64_t d = floorMod(deg.isBool() ? std::int64_t{deg.asBool()} : deg.asInt(), std::int64_t{360});
    if (!divide) return Value(d);
    std::int64_t base = d / step;
    if (2 * (d % step) >= step) ++base;
    return Value(floorMod(base * step, std::int64_t{360}));
}

}  // namespace orvanta::lumo
