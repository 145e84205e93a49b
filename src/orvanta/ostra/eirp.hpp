// The arithmetic of the Ostra's EIRP estimate: the summed output power of a
// path's elements and the scan loss of its beam direction in its LO band.
#pragma once

#include <cstdint>
#include <vector>

namespace orvanta::ostra {

// 10 x log10 of the summed linear powers (dBm in, dBm out), in list order
// from 0; negative infinity when the sum is not above 0 (an empty list).
double outputPowerDbm(const std::vector<double>& powersDbm);

// The scan-loss exponent of an LO frequency (kHz): 1.1 below 27 GHz, 1.2
// below 28.5 GHz, else 1.3; a threshold belongs to the band above it.
double bandExponent(std::int64_t loFreqKhz);

// Scan loss in dB of a beam at this azimuth and elevation (degrees): the
// fixed -14 where both round (ties to even) to 60 and 30, where the formula
// has no value; else 10 n log10 of the direction term, which is bounded
// below by 1e-12 (0 at boresight, at least -120 n).
double scanLossDb(double azimuth, double elevation, std::int64_t loFreqKhz);

}  // namespace orvanta::ostra
