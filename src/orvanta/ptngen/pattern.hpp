// The 1-bit pattern of a RIS: one bit per element of an m x n tiling of
// identical modules, from the path phases to a feed and to a target point.
// Two arithmetic paths apply the same formulas and differ only in where
// intermediate values are rounded to 5 decimal places; callers rely on each
// path's exact results, so both are reproduced bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvanta::ptngen {

inline constexpr double kLightSpeed = 300000000.0;  // metres per second
// Elements of one surface at most (1024 times the controller's largest).
inline constexpr std::int64_t kMaxElements = std::int64_t{1} << 22;

enum class Path { Vectorised, Plain };

struct Direction {
    double theta = 0.0;  // degrees from the surface normal
    double phi = 0.0;    // degrees around it from the x axis
    double distance = 0.0;  // metres from the surface centre
};

struct Config {
    double waveLen = 0.0;  // metres
    Direction incident, reflection;
    double dx = 0.0, dy = 0.0;  // element pitch, millimetres
    std::int64_t rowCnt = 0, colCnt = 0;  // elements of one module
    std::int64_t modulesX = 0, modulesY = 0;
    double gapL = 0.0, gapR = 0.0, gapU = 0.0, gapD = 0.0;  // millimetres
};

// Free-space wavelength in metres; ZeroDivisionError for 0 Hz.
double getWaveLen(double freqHz);

// Checks a reader makes at the point where the computation would first trip
// over the value: counts that are negative or make a surface too large
// (ValueError), a module without elements on the vectorised path (its extent
// has no value) and a surface without elements (its phases have no maximum).
void checkAntennaCounts(std::int64_t rowCnt, std::int64_t colCnt);
void checkModuleCounts(std::int64_t modulesX, std::int64_t modulesY, std::int64_t perModule);
void checkModuleHasElements(std::int64_t rowCnt, std::int64_t colCnt, Path path);
void checkSurfaceHasElements(const Config& c, Path path);
// A configuration value that is not a finite number (ValueError naming it).
void checkFinite(double v, const char* what);

// The bits of the whole surface, 0 or 1, module after module (module i is
// grid row i / modulesX, grid column i % modulesX; grid row 0 has the
// largest y), each module row by row (row 0 has the largest y, column 0 the
// smallest x). The configuration must have passed the checks above.
std::vector<std::uint8_t> computeBits(const Config& c, Path path);

}  // namespace orvanta::ptngen
