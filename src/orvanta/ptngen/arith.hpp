// The host's arithmetic where the pattern paths need it bit for bit, made
// fast enough to run per element: round(x, 5) and the floored remainder of
// a division by 360.
#pragma once

#include <cmath>

#include "orvanta/base/pyfmt.hpp"

namespace orvanta::ptngen {

// round(x, 5): the nearest double to x rounded on its exact binary value to
// 5 decimal places, exact halves to even. The product x * 1e5 is split into
// its rounded value and its exact error (Dekker; 1e5 needs no split, having
// 17 significant bits), which is all that is needed to place x * 1e5 against
// the half-way point; the integer over 1e5, one correctly rounded division,
// is then the double nearest to the decimal result, as the host gives it.
inline double round5(double x) {
    constexpr double k = 100000.0;
    const double y = x * k;
    const double a = std::fabs(y);
    if (!(a < 4503599627370496.0)) return pyfmt::round(x, 5);  // 2^52 and beyond, inf, NaN
    constexpr double splitter = 134217729.0;  // 2^27 + 1
    const double c = splitter * x;
    const double xh = c - (c - x);
    const double xl = x - xh;
    double err = (xh * k - y) + xl * k;  // x * k == y + err exactly
    if (y < 0) err = -err;               // |x * k| == a + err
    const double r = std::floor(a);
    const double d = a - r;  // exact
    bool up = false;
    if (d >= 0.25) {
        const double t = (d - 0.5) + err;  // d - 0.5 is exact; the sum keeps its sign
        up = t > 0 || (t == 0 && std::fmod(r, 2.0) != 0.0);
    }
    return std::copysign((up ? r + 1.0 : r) / k, x);
}

// fmod(a, 360), exactly, for |a| < 1e15 (NaN and infinities give NaN): the
// truncated quotient, taken by the reciprocal, may be one off where a / 360
// lies next to an integer, and is then corrected; a - q * 360 and the
// corrections are exact for the quotients they are used with. Written
// without branches, so loops over it run on vectors.
inline double fmod360Small(double a) {
    const double step = a < 0 ? -360.0 : 360.0;
    double r = a - std::trunc(a * (1.0 / 360.0)) * 360.0;
    const bool under = (r != 0.0) & ((r < 0) != (a < 0));
    r = under ? r + step : r;
    return std::fabs(r) >= 360.0 ? r - step : r;
}

inline double fmod360(double a) { return std::fabs(a) < 1e15 ? fmod360Small(a) : std::fmod(a, 360.0); }

// a % 360 as the host computes it for reals, from fmod(a, 360): the
// remainder takes the sign of the divisor, so it lies in [0, 360] (360 itself
// only when a tiny negative remainder is moved up by 360 and rounds there).
inline double floorModOf(double m) { return m < 0 ? m + 360.0 : (m == 0.0 ? 0.0 : m); }

inline double floorMod360(double a) { return floorModOf(fmod360(a)); }

}  // namespace orvanta::ptngen
