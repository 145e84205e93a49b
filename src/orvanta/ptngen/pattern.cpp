#include "orvanta/ptngen/pattern.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "orvanta/base/errors.hpp"
#include "orvanta/ptngen/arith.hpp"

namespace orvanta::ptngen {

namespace {

// math.radians: one product with pi / 180.
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

struct Focal {
    double x, y, z;
};

// Both paths round the focal point; the products run left to right.
Focal focalPoint(const Direction& d) {
    const double theta = d.theta * kDegToRad;
    const double phi = d.phi * kDegToRad;
    return {round5(d.distance * std::sin(theta) * std::cos(phi)), round5(d.distance * std::sin(theta) * std::sin(phi)),
            round5(d.distance * std::cos(theta))};
}

// Element k of a module, in pattern order, is lattice column `col[k]` and
// lattice row `row[k]` (0-based m - 1 and n - 1).
struct ModuleOrder {
    std::vector<std::int64_t> col, row;
};

// The stable sort by (-y, x) of the lattice generated column by column. A
// lattice coordinate depends on its row or its column alone, so the sort is
// that of the distinct y (descending) crossed with that of the distinct x
// (ascending); inside one (y, x) cell the generation order, column first.
ModuleOrder patternOrder(const std::vector<double>& x, const std::vector<double>& y) {
    auto groups = [](const std::vector<double>& key, bool descending) {
        std::vector<std::int64_t> idx(key.size());
        std::iota(idx.begin(), idx.end(), 0);
        std::stable_sort(idx.begin(), idx.end(), [&](std::int64_t a, std::int64_t b) {
            return descending ? -key[a] < -key[b] : key[a] < key[b];
        });
        std::vector<std::vector<std::int64_t>> out;
        for (std::size_t i = 0; i < idx.size(); ++i) {
            if (i == 0 || key[idx[i]] != key[idx[i - 1]]) out.emplace_back();
            out.back().push_back(idx[i]);
        }
        return out;
    };
    const auto ys = groups(y, true);
    const auto xs = groups(x, false);
    ModuleOrder o;
    o.col.reserve(x.size() * y.size());
    o.row.reserve(x.size() * y.size());
    for (const auto& yg : ys)
        for (const auto& xg : xs)
            for (std::int64_t m : xg)
                for (std::int64_t n : yg) {
                    o.col.push_back(m);
                    o.row.push_back(n);
                }
    return o;
}

// The largest value as each path takes it: the array maximum lets a NaN
// through; the plain maximum keeps the first value and replaces it only
// with a larger one.
double maximum(const std::vector<double>& v, Path path) {
    double best = v.front();
    if (path == Path::Vectorised) {
        for (double p : v) {
            if (std::isnan(p)) return p;
            if (p > best) best = p;
        }
    } else {
        for (std::size_t i = 1; i < v.size(); ++i)
            if (v[i] > best) best = v[i];
    }
    return best;
}

}  // namespace

double getWaveLen(double freqHz) {
    if (freqHz == 0.0) throw Failure("ZeroDivisionError", "float division by zero");
    return kLightSpeed / freqHz;
}

void checkAntennaCounts(std::int64_t rowCnt, std::int64_t colCnt) {
    if (rowCnt < 0 || colCnt < 0)
        throw ValueError("antenna_size must hold counts of 0 or more, not " + std::to_string(rowCnt) + " x " +
                         std::to_string(colCnt));
    if (rowCnt > kMaxElements || colCnt > kMaxElements || rowCnt * colCnt > kMaxElements)
        throw ValueError("antenna_size is too large: at most " + std::to_string(kMaxElements) + " elements");
}

void checkModuleCounts(std::int64_t modulesX, std::int64_t modulesY, std::int64_t perModule) {
    if (modulesX < 0 || modulesY < 0)
        throw ValueError("module_mn must hold counts of 0 or more, not " + std::to_string(modulesX) + " x " +
                         std::to_string(modulesY));
    if (modulesX > kMaxElements || modulesY > kMaxElements || modulesX * modulesY > kMaxElements ||
        modulesX * modulesY * perModule > kMaxElements)
        throw ValueError("the surface is too large: at most " + std::to_string(kMaxElements) + " elements");
}

void checkModuleHasElements(std::int64_t rowCnt, std::int64_t colCnt, Path path) {
    if (path == Path::Vectorised && rowCnt * colCnt == 0)
        throw ValueError("zero-size array to reduction operation maximum which has no identity");
}

void checkSurfaceHasElements(const Config& c, Path path) {
    if (c.rowCnt * c.colCnt * c.modulesX * c.modulesY == 0)
        throw ValueError(path == Path::Vectorised ? "zero-size array to reduction operation maximum which has no identity"
                                                  : "max() arg is an empty sequence");
}

void checkFinite(double v, const char* what) {
    if (!std::isfinite(v)) throw ValueError(std::string(what) + " must be a finite number");
}

std::vector<std::uint8_t> computeBits(const Config& c, Path path) {
    checkAntennaCounts(c.rowCnt, c.colCnt);
    const std::int64_t perModule = c.rowCnt * c.colCnt;
    checkModuleCounts(c.modulesX, c.modulesY, perModule);
    checkSurfaceHasElements(c, path);
    const bool plain = path == Path::Plain;

    // The lattice of one module, millimetres, rounded on both paths.
    const double xShift = static_cast<double>(c.colCnt - 1) / 2.0 * c.dx;
    const double yShift = static_cast<double>(c.rowCnt - 1) / 2.0 * c.dy;
    std::vector<double> latX(c.colCnt), latY(c.rowCnt);
    for (std::int64_t m = 0; m < c.colCnt; ++m) latX[m] = round5(static_cast<double>(m) * c.dx - xShift);
    for (std::int64_t n = 0; n < c.rowCnt; ++n) latY[n] = round5(static_cast<double>(n) * c.dy - yShift);
    for (double v : latX) checkFinite(v, "an element position (element_spacing)");
    for (double v : latY) checkFinite(v, "an element position (element_spacing)");
    const ModuleOrder order = patternOrder(latX, latY);

    // Module pitch.
    double xSize, ySize;
    if (plain) {
        xSize = static_cast<double>(c.colCnt - 1) * c.dx + round5((c.gapL + c.gapR) / 2.0);
        ySize = static_cast<double>(c.rowCnt - 1) * c.dy + round5((c.gapU + c.gapD) / 2.0);
    } else {
        const auto [xMin, xMax] = std::minmax_element(latX.begin(), latX.end());
        const auto [yMin, yMax] = std::minmax_element(latY.begin(), latY.end());
        xSize = (*xMax - *xMin) + (c.gapL + c.gapR) / 2.0;
        ySize = (*yMax - *yMin) + (c.gapU + c.gapD) / 2.0;
    }
    const double centerH = static_cast<double>(c.modulesX - 1) / 2.0;
    const double centerV = static_cast<double>(c.modulesY - 1) / 2.0;

    const Focal fi = focalPoint(c.incident);
    const Focal fr = focalPoint(c.reflection);

    // An element's coordinate along x depends only on its module column and
    // lattice column, along y only on its module row and lattice row, and z
    // is 0: the squared differences are made once per surface column and
    // row, with each path's rounding, and shared by the elements on them.
    auto scaled = [plain](double v) { return plain ? round5(v * 0.001) : v * 0.001; };
    auto diff = [plain](double f, double p) { return plain ? round5(f - p) : f - p; };
    std::vector<double> sxI(c.modulesX * c.colCnt), sxR(sxI.size());
    for (std::int64_t h = 0; h < c.modulesX; ++h) {
        const double xOffset = (static_cast<double>(h) - centerH) * xSize;
        for (std::int64_t m = 0; m < c.colCnt; ++m) {
            const double px = scaled(latX[m] + xOffset);
            const double di = diff(fi.x, px), dr = diff(fr.x, px);
            sxI[h * c.colCnt + m] = di * di;
            sxR[h * c.colCnt + m] = dr * dr;
        }
    }
    std::vector<double> syI(c.modulesY * c.rowCnt), syR(syI.size());
    for (std::int64_t v = 0; v < c.modulesY; ++v) {
        const double yOffset = (centerV - static_cast<double>(v)) * ySize;
        for (std::int64_t n = 0; n < c.rowCnt; ++n) {
            const double py = scaled(latY[n] + yOffset);
            const double di = diff(fi.y, py), dr = diff(fr.y, py);
            syI[v * c.rowCnt + n] = di * di;
            syR[v * c.rowCnt + n] = dr * dr;
        }
    }
    const double pz = scaled(0.0);
    const double dzI = diff(fi.z, pz), dzR = diff(fr.z, pz);
    const double szI = dzI * dzI, szR = dzR * dzR;

    const std::int64_t total = perModule * c.modulesX * c.modulesY;
    std::vector<double> phaseI(total), phaseR(total);
    const double waveLen = c.waveLen;
    std::int64_t e = 0;
    for (std::int64_t v = 0; v < c.modulesY; ++v) {
        const double* yI = syI.data() + v * c.rowCnt;
        const double* yR = syR.data() + v * c.rowCnt;
        for (std::int64_t h = 0; h < c.modulesX; ++h) {
            const double* xI = sxI.data() + h * c.colCnt;
            const double* xR = sxR.data() + h * c.colCnt;
            for (std::int64_t k = 0; k < perModule; ++k, ++e) {
                const std::int64_t m = order.col[k], n = order.row[k];
                phaseI[e] = std::sqrt(xI[m] + yI[n] + szI) / waveLen * 360.0;
                phaseR[e] = std::sqrt(xR[m] + yR[n] + szR) / waveLen * 360.0;
            }
        }
    }
    const double maxI = maximum(phaseI, path);
    const double maxR = maximum(phaseR, path);
    std::vector<std::uint8_t> bits(total);
    for (std::int64_t i = 0; i < total; ++i) {
        const double delay = floorMod360((phaseI[i] - maxI) + (phaseR[i] - maxR));
        bits[i] = 90.0 < delay && delay <= 270.0;
    }
    return bits;
}

}  // namespace orvanta::ptngen
