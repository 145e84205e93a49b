/*
 * Computes, without touching the device, what the beam commands send: host-style rounding to an
 * integer, beamformer gain steps turned into attenuation codes, the comma-joined "SETBEAM"
 * argument in either firmware order, the split of a total gain, and the synthesis phase offset.
 */
#include "orvanta/ostra/beams.hpp"

#include <algorithm>
#include <cmath>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ostra/ostra.hpp"

namespace orvanta::ostra {

std::int64_t nearestInt(double x) {
    const double r = pyfmt::roundHalfEven(x);
    if (std::isnan(r)) throw ValueError("cannot convert float NaN to integer");
    // 2^63 as a double; anything at or past it has no 64-bit integer.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw Failure("OverflowError", std::isinf(r) ? "cannot convert float infinity to integer" : "int too large to convert");
    return static_cast<std::int64_t>(r);
}

std::int64_t gainCode(double dB) { return MAX_BF_GAIN_STEPS - std::min(Ostra::dB2Step(dB, "BF"), MAX_BF_GAIN_STEP_PER_IC); }

// With the header's 13 codes and 10 steps per stage, 14 steps give common 10 and element 4, so the
// codes are 3 and 9.
StageCodes stageCodes(double gainDb) {
    const std::int64_t steps = Ostra::dB2Step(gainDb, "BF");
    const std::int64_t common = std::min(steps, MAX_BF_GAIN_STEP_PER_IC);
    const std::int64_t element = std::min(steps - common, MAX_BF_GAIN_STEP_PER_IC);
    return {MAX_BF_GAIN_STEPS - common, MAX_BF_GAIN_STEPS - element};
}

bool codesFirst(const VER& fw) { return fw >= VER("1.0.0.3"); }

std::string setBeamArgument(bool first, std::int64_t tmode, StageCodes c, std::int64_t theta, std::int64_t phi,
                            std::int64_t offset) {
    const std::int64_t byCodes[6] = {c.common, c.element, theta, phi, tmode, offset};
    const std::int64_t byPath[6] = {tmode, c.common, c.element, theta, phi, offset};
    const std::int64_t* fields = first ? byCodes : byPath;
    std::string out;
    out.reserve(32);
    // The six fields are joined by commas with none at the end; with codes first, codes 3 and 9,
    // theta 20, phi 90, tmode 1 and offset 0 give "3,9,20,90,1,0".
    for (int i = 0; i < 6; ++i) {
        if (i) out += ',';
        out += pyfmt::repr(fields[i]);
    }
    return out;
}

GainSplit splitGain(double totalDb) {
    constexpr auto ud = static_cast<double>(MAX_UD_GAIN_DB);
    // The test is strict, so a total exactly at the converter maximum goes wholly to the
    // converter.
    if (totalDb > ud) return {ud, totalDb - ud};
    return {totalDb, 0.0};
}

std::optional<std::int64_t> synthesisOffset(std::int64_t polar) {
    // The table is scanned linearly and the first matching polarisation wins.
    for (const auto& [pol, syn] : SYNTHESIS_OFFSET)
        if (static_cast<std::int64_t>(pol) == polar) return static_cast<std::int64_t>(syn);
    return std::nullopt;
}

}  // namespace orvanta::ostra
