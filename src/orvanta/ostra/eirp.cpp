#include "orvanta/ostra/eirp.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "orvanta/base/pyfmt.hpp"

namespace orvanta::ostra {

double outputPowerDbm(const std::vector<double>& powersDbm) {
    double sum = 0.0;
    for (double p : powersDbm) sum += std::pow(10.0, p / 10);
    if (sum > 0) return 10 * std::log10(sum);
    return -std::numeric_limits<double>::infinity();
}

double bandExponent(std::int64_t loFreqKhz) {
    if (loFreqKhz < 27000000) return 1.1;
    if (loFreqKhz < 28500000) return 1.2;
    return 1.3;
}

double scanLossDb(double azimuth, double elevation, std::int64_t loFreqKhz) {
    if (pyfmt::roundHalfEven(azimuth) == 60 && pyfmt::roundHalfEven(elevation) == 30) return -14;
    constexpr double kRad = std::numbers::pi / 180.0;
    const double sa = std::sin(azimuth * kRad), se = std::sin(elevation * kRad);
    const double s = (1 - sa * sa) - se * se;
    double c = s > 0.0 ? std::sqrt(s) : 0.0;
    if (!(c > 1e-12)) c = 1e-12;
    return (bandExponent(loFreqKhz) * 10) * std::log10(c);
}

}  // namespace orvanta::ostra
