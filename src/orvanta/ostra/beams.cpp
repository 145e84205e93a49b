#include "orvanta/ostra/beams.hpp"

#include <algorithm>
#include <cmath>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/public/enums.hpp"

namespace orvanta::ostra {

namespace {

// round() of the host: a value with no integer raises, as int() of it does.
std::int64_t nearestStep(double x) {
    const double r = pyfmt::roundHalfEven(x);
    if (std::isnan(r)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(r)) throw ValueError("cannot convert float infinity to integer");
    // 2^63 as a double; anything at or past it has no 64-bit integer.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw ValueError("step out of range: " + pyfmt::repr(x));
    return static_cast<std::int64_t>(r);
}

}  // namespace

std::int64_t bfGainSteps(double dB) { return nearestStep(dB * 2); }

std::int64_t phaseSteps(double deg) { return nearestStep(deg / 5.625); }

std::int64_t gainCode(double dB) { return kMaxBfGainSteps - std::min(bfGainSteps(dB), kMaxBfGainStepPerIc); }

StageCodes stageCodes(double gainDb) {
    const std::int64_t steps = bfGainSteps(gainDb);
    const std::int64_t common = std::min(steps, kMaxBfGainStepPerIc);
    const std::int64_t element = std::min(steps - common, kMaxBfGainStepPerIc);
    return {kMaxBfGainSteps - common, kMaxBfGainSteps - element};
}

bool codesFirst(const VER& fw) { return fw >= VER("1.0.0.3"); }

std::string setBeamArgument(bool first, std::int64_t tmode, StageCodes c, std::int64_t theta, std::int64_t phi,
                            std::int64_t offset) {
    std::int64_t fields[6];
    if (first) {
        const std::int64_t f[6] = {c.common, c.element, theta, phi, tmode, offset};
        std::copy(f, f + 6, fields);
    } else {
        const std::int64_t f[6] = {tmode, c.common, c.element, theta, phi, offset};
        std::copy(f, f + 6, fields);
    }
    std::string out;
    out.reserve(32);
    for (int i = 0; i < 6; ++i) {
        if (i) out += ',';
        out += pyfmt::repr(fields[i]);
    }
    return out;
}

GainSplit splitGain(double totalDb) {
    if (totalDb > static_cast<double>(kMaxUdGainDb))
        return {static_cast<double>(kMaxUdGainDb), totalDb - static_cast<double>(kMaxUdGainDb)};
    return {totalDb, 0.0};
}

std::optional<std::int64_t> synthesisOffset(std::int64_t polar) {
    switch (static_cast<POLARIZATION_TYPE>(polar)) {
        case POLARIZATION_TYPE::POL_H: return static_cast<std::int64_t>(POLAR_SYNTHESIS::FORWARD);
        case POLARIZATION_TYPE::POL_V: return static_cast<std::int64_t>(POLAR_SYNTHESIS::BACKWARD);
        case POLARIZATION_TYPE::POL_RC: return static_cast<std::int64_t>(POLAR_SYNTHESIS::RIGHT_HAND_CIRCULAR);
        case POLARIZATION_TYPE::POL_LC: return static_cast<std::int64_t>(POLAR_SYNTHESIS::LEFT_HAND_CIRCULAR);
        default: return std::nullopt;
    }
}

}  // namespace orvanta::ostra
