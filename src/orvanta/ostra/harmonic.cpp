/*
 * Checks whether an IF frequency falls in a guard band around LO/8, LO/4, LO/2 or the LO itself.
 * harmonicWarning builds the text of the first band that holds it. Ostra::checkHarmonic turns that
 * into a result: on a hit it logs the text, carries it as the message and sets the data to true.
 */
#include "orvanta/ostra/harmonic.hpp"

#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ostra/ostra.hpp"

namespace orvanta::ostra {

std::optional<std::string> harmonicWarning(std::int64_t loFreq, std::int64_t ifFreq, std::int64_t bandwidth) {
    // Sums and bounds as the host computes them: the width an integer (wide
    // enough not to overflow), the centres real divisions.
    const double halfWidth = static_cast<double>(static_cast<__int128>(bandwidth) + 20000);
    // Divisors are tried from the lowest harmonic band up, and only the first hit is reported. For
    // example, LO 24000000, IF 6000000 and bandwidth 100000 give a half-width of 120000; /8 spans
    // 2880000–3120000 (miss), and /4 spans 5880000–6120000 (hit).
    for (int divisor : {8, 4, 2, 1}) {
        const double centre = static_cast<double>(loFreq) / divisor;
        const double lower = centre - halfWidth, upper = centre + halfWidth;
        const double f = static_cast<double>(ifFreq);
        if (lower <= f && f <= upper)
            return "Harmonic warning <LO:" + pyfmt::repr(loFreq) + ",IF:" + pyfmt::repr(ifFreq) +
                   "> by IF range: (" + pyfmt::repr(lower) + ", " + pyfmt::repr(upper) + ")";
    }
    return std::nullopt;
}

RetType Ostra::checkHarmonic(std::int64_t loFreq, std::int64_t ifFreq, std::int64_t bandwidth) const {
    std::optional<std::string> warning = harmonicWarning(loFreq, ifFreq, bandwidth);
    // With no band hit the result is still OK, with false as its data; both outcomes are OK and
    // only the data tells them apart.
    if (!warning) return RetType::ok(Value(false));
    logger().log(log::WARNING, *warning);
    return RetType(RetCode::OK, std::move(warning), Value(true));
}

}  // namespace orvanta::ostra
