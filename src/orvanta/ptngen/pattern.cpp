#include "orvanta/ptngen/pattern.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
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
// lattice row `row[k]` (0-based m - 1 and n - 1). Without equal coordinates
// (the usual lattice) the order is a product: matrix row r is lattice row
// rowOf[r] and matrix column c lattice column colOf[c].
struct ModuleOrder {
    std::vector<std::int64_t> col, row;
    bool product = false;
    std::vector<std::int64_t> rowOf, colOf;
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
    if (ys.size() == y.size() && xs.size() == x.size()) {
        o.product = true;
        for (const auto& g : ys) o.rowOf.push_back(g.front());
        for (const auto& g : xs) o.colOf.push_back(g.front());
    }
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

struct Extent {
    double max;  // as the path takes it
};

// The largest value as each path takes it: the array maximum lets a NaN
// through; the plain maximum keeps the first value and replaces it only
// with a larger one (so a NaN counts only in first place). Four running
// maxima, merged at the end, give the same value: ties are equal values.
Extent extent(const double* v, std::int64_t n, Path path) {
    double hi[4] = {v[0], v[0], v[0], v[0]};
    int nan = 0;
    std::int64_t i = 0;
    auto take = [&](int k, double x) {
        hi[k] = x > hi[k] ? x : hi[k];
        nan |= x != x;
    };
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k) take(k, v[i + k]);
    for (; i < n; ++i) take(0, v[i]);
    double top = hi[0];
    for (int k = 1; k < 4; ++k) top = hi[k] > top ? hi[k] : top;
    if (path == Path::Vectorised && nan) return {std::numeric_limits<double>::quiet_NaN()};
    return {top};
}

// The path phase of an element from its squared distance, as both paths
// make it.
inline double phaseOf(double squared, double waveLen) { return std::sqrt(squared) / waveLen * 360.0; }

// Squared distances of one run of elements: (x + y) + z per element, with x
// from `xs`; y and z shared by the run.
[[gnu::target_clones("avx2", "default")]] void squareRun(const double* xs, std::size_t n, double y, double z,
                                                          double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = (xs[i] + y) + z;
}

// The bits, screened: each phase taken in single precision as
// sqrt(squared) * (360 / wave length), within 1e-7 of the exact phase
// relative to it, so the delay it gives is off by far less than `margin`.
// Elements whose screened delay lies within `margin` of 90 or 270 are
// marked 2.0 for the exact computation; the others get their bit, 1.0 or
// 0.0. Squares must be finite and below 1e30, sums below 1e15.
[[gnu::target_clones("avx2", "default")]] void screenRun(const double* sqI, const double* sqR, std::size_t n,
                                                          double perMetre, double maxI, double maxR, double margin,
                                                          double* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double pI = static_cast<double>(std::sqrt(static_cast<float>(sqI[i]))) * perMetre;
        const double pR = static_cast<double>(std::sqrt(static_cast<float>(sqR[i]))) * perMetre;
        const double delay = floorModOf(fmod360Small((pI - maxI) + (pR - maxR)));
        const bool near = (std::fabs(delay - 90.0) <= margin) | (std::fabs(delay - 270.0) <= margin);
        out[i] = near ? 2.0 : (((90.0 < delay) & (delay <= 270.0)) ? 1.0 : 0.0);
    }
}

// The largest of squared distances, which are 0 or more: their bit
// patterns order as their values, so the maximum runs on integer vectors.
// NaN when a value is negative, NaN or infinite (then nothing is screened).
[[gnu::target_clones("avx2", "default")]] double largestSquare(const double* v, std::size_t n) {
    std::int64_t hi = 0;
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t b;
        std::memcpy(&b, v + i, sizeof b);
        hi = b > hi ? b : hi;
        any |= static_cast<std::uint64_t>(b);
    }
    double top;
    std::memcpy(&top, &hi, sizeof top);
    return (any >> 63) || !std::isfinite(top) ? std::numeric_limits<double>::quiet_NaN() : top;
}

// Per-call scratch for surfaces up to this size is kept by the thread, so a
// call neither maps fresh pages nor clears them.
constexpr std::int64_t kKeptScratch = std::int64_t{1} << 17;

struct Scratch {
    std::unique_ptr<double[]> owned;
    double* data;
    explicit Scratch(std::int64_t n, int which) {
        thread_local std::unique_ptr<double[]> kept[3];
        if (n > kKeptScratch) {
            owned.reset(new double[n]);
            data = owned.get();
        } else {
            if (!kept[which]) kept[which].reset(new double[kKeptScratch]);
            data = kept[which].get();
        }
    }
};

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
    // Squared distances first; the phases follow from them.
    Scratch scratchI(total, 0), scratchR(total, 1);
    double* const sqI = scratchI.data;
    double* const sqR = scratchR.data;
    if (order.product) {
        // Squares in matrix order, so each matrix row is one run.
        std::vector<double> rxI(sxI.size()), rxR(sxR.size());
        for (std::int64_t h = 0; h < c.modulesX; ++h)
            for (std::int64_t k = 0; k < c.colCnt; ++k) {
                rxI[h * c.colCnt + k] = sxI[h * c.colCnt + order.colOf[k]];
                rxR[h * c.colCnt + k] = sxR[h * c.colCnt + order.colOf[k]];
            }
        std::int64_t e = 0;
        for (std::int64_t v = 0; v < c.modulesY; ++v)
            for (std::int64_t h = 0; h < c.modulesX; ++h)
                for (std::int64_t r = 0; r < c.rowCnt; ++r, e += c.colCnt) {
                    const std::int64_t n = v * c.rowCnt + order.rowOf[r];
                    squareRun(rxI.data() + h * c.colCnt, c.colCnt, syI[n], szI, sqI + e);
                    squareRun(rxR.data() + h * c.colCnt, c.colCnt, syR[n], szR, sqR + e);
                }
    } else {
        std::int64_t e = 0;
        for (std::int64_t v = 0; v < c.modulesY; ++v) {
            const double* yI = syI.data() + v * c.rowCnt;
            const double* yR = syR.data() + v * c.rowCnt;
            for (std::int64_t h = 0; h < c.modulesX; ++h) {
                const double* xI = sxI.data() + h * c.colCnt;
                const double* xR = sxR.data() + h * c.colCnt;
                for (std::int64_t k = 0; k < perModule; ++k, ++e) {
                    const std::int64_t m = order.col[k], n = order.row[k];
                    sqI[e] = (xI[m] + yI[n]) + szI;
                    sqR[e] = (xR[m] + yR[n]) + szR;
                }
            }
        }
    }

    const double waveLen = c.waveLen;
    std::vector<std::uint8_t> bits(total);
    // The phase grows with the squared distance (for a positive wave
    // length), so on both paths the largest phase is that of the largest
    // square, and every sum lies in [-(maxI + maxR), 0].
    // Screening in single precision also needs a largest square far above
    // the single-precision subnormals, whose error the margin then covers.
    const double farI = largestSquare(sqI, total), farR = largestSquare(sqR, total);
    if (waveLen > 0 && std::isfinite(waveLen) && farI < 1e30 && farR < 1e30 && std::max(farI, farR) >= 1e-30) {
        const double maxI = phaseOf(farI, waveLen), maxR = phaseOf(farR, waveLen);
        if (maxI + maxR < 1e14) {
            const double margin = 1e-6 * (maxI + maxR) + 1e-9;
            Scratch marks(total, 2);
            screenRun(sqI, sqR, total, 360.0 / waveLen, maxI, maxR, margin, marks.data);
            for (std::int64_t i = 0; i < total; ++i) {
                if (marks.data[i] != 2.0) {
                    bits[i] = marks.data[i] != 0.0;
                    continue;
                }
                const double delay = floorMod360((phaseOf(sqI[i], waveLen) - maxI) + (phaseOf(sqR[i], waveLen) - maxR));
                bits[i] = 90.0 < delay && delay <= 270.0;
            }
            return bits;
        }
    }
    // Otherwise every phase exactly, and the maxima as each path takes them.
    for (std::int64_t i = 0; i < total; ++i) {
        sqI[i] = phaseOf(sqI[i], waveLen);
        sqR[i] = phaseOf(sqR[i], waveLen);
    }
    const Extent inc = extent(sqI, total, path), ref = extent(sqR, total, path);
    for (std::int64_t i = 0; i < total; ++i) {
        const double delay = floorMod360((sqI[i] - inc.max) + (sqR[i] - ref.max));
        bits[i] = 90.0 < delay && delay <= 270.0;
    }
    return bits;
}

}  // namespace orvanta::ptngen
