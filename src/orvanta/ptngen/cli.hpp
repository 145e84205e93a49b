// What the developer tool computes besides the pattern: its module preset
// and its report lines.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta::ptngen {

// Elements per module side and element pitch of the tool's module. The
// pitch is in millimetres, the unit the computation reads (and the RIS
// controller passes): the 28 GHz module's 5.4 mm, and for 3.5 GHz exactly
// the 3.5 GHz module's 10 x 10 elements at 42 mm.
struct Preset {
    std::int64_t elements;
    double spacingMm;
};
Preset presetFor(double freqGhz);

// "(30, 0) -> (0, 45) with 2x3 modules", from the decimal texts of the
// option values (whole numbers of any size).
std::string summaryLine(const std::string& incTheta, const std::string& incPhi, const std::string& refTheta,
                        const std::string& refPhi, const std::string& m, const std::string& n);
// The elapsed-time line, seconds in the shortest text that reads back.
std::string timingLine(double seconds);

inline constexpr const char* kFallbackLine = "Not install numpy -> use ori python package";

}  // namespace orvanta::ptngen
