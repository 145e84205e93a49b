/*
 * Fixed module presets and report texts for the developer tool, built by plain string
 * concatenation.
 */
#include "orvanta/ptngen/cli.hpp"

#include "orvanta/base/pyfmt.hpp"

namespace orvanta::ptngen {

Preset presetFor(double freqGhz) {
    // The comparison is exact: only 3.5 itself picks 10 elements at 42 mm, while 3.49 or 28 both
    // get 32 elements at 5.4 mm.
    if (freqGhz == 3.5) return {10, 42.0};
    return {32, 5.4};
}

std::string summaryLine(const std::string& incTheta, const std::string& incPhi, const std::string& refTheta,
                        const std::string& refPhi, const std::string& m, const std::string& n) {
    return "(" + incTheta + ", " + incPhi + ") -> (" + refTheta + ", " + refPhi + ") with " + m + "x" + n + " modules";
}

std::string timingLine(double seconds) { return "程式執行時間： " + pyfmt::repr(seconds) + " 秒"; }

}  // namespace orvanta::ptngen
