#include "orvanta/ptngen/pattern.hpp"

#include <algorithm>
#include <cmath>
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

// Without equal coordinates (the usual lattice) the order is a product:
// matrix row r is lattice row rowOf[r] and matrix column c lattice column
// colOf[c]. Otherwise element k of a module, in pattern order, is lattice
// column `col[k]` and lattice row `row[k]` (0-based m - 1 and n - 1).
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
        return o;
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

// What the screen of a surface needs, phases in turns: the phase per
// metre, the largest phases (each path's maxima, in turns) and how close to
// a quarter or three quarters of a turn a screened delay must be for the
// element to be computed exactly.
struct Screen {
    double perMetre, topI, topR, margin;
};

// The bits of one run of elements, screened: an element's squared
// distances are (x + y) + z, with x from `xI` / `xR` and y and z shared by
// the run; each phase is taken in single precision as sqrt(squared) / wave
// length, within 1e-7 of the exact phase relative to it, and its place in
// the turn by subtracting the floor, so the delay it gives is off by far
// less than the margin. Elements whose screened delay lies within the
// margin of a quarter (90 degrees) or three quarters (270) of a turn are
// marked (2 or 3) for the exact computation (settleRun); the others get
// their bit. Squares must be finite and below 1e30. True when anything is
// marked.
[[gnu::target_clones("avx2", "default")]] bool screenRun(const double* xI, const double* xR, std::size_t n,
                                                          const double* yz, const Screen& s, std::uint8_t* out) {
    const double yI = yz[0], zI = yz[1], yR = yz[2], zR = yz[3];
    const double perMetre = s.perMetre, topI = s.topI, topR = s.topR, margin = s.margin;
    // Codes made a chunk at a time in lanes as wide as the doubles, then
    // narrowed to bytes: both loops run on vectors.
    constexpr std::size_t kChunk = 256;
    double code[kChunk];
    int marked = 0;
    for (std::size_t at = 0; at < n; at += kChunk) {
        const std::size_t len = std::min(kChunk, n - at);
        const double* xi = xI + at;
        const double* xr = xR + at;
        for (std::size_t i = 0; i < len; ++i) {
            const double sI = (xi[i] + yI) + zI;
            const double sR = (xr[i] + yR) + zR;
            const double pI = static_cast<double>(std::sqrt(static_cast<float>(sI))) * perMetre;
            const double pR = static_cast<double>(std::sqrt(static_cast<float>(sR))) * perMetre;
            const double t = (pI - topI) + (pR - topR);
            const double f = t - std::floor(t);  // exact, in [0, 1)
            const double bit = (0.25 < f) & (f <= 0.75) ? 1.0 : 0.0;
            const double near = (std::fabs(f - 0.25) <= margin) | (std::fabs(f - 0.75) <= margin) ? 2.0 : 0.0;
            code[i] = bit + near;
        }
        std::uint8_t* o = out + at;
        for (std::size_t i = 0; i < len; ++i) {
            const int v = static_cast<int>(code[i]);
            o[i] = static_cast<std::uint8_t>(v);
            marked |= v;
        }
    }
    return (marked & 2) != 0;
}

// The marked elements of a screened run, each from its exact phases.
void settleRun(const double* xI, const double* xR, std::size_t n, const double* yz, double waveLen, double maxI,
               double maxR, std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        if (out[i] < 2) continue;
        const double sI = (xI[i] + yz[0]) + yz[1];
        const double sR = (xR[i] + yz[2]) + yz[3];
        const double delay = floorMod360((phaseOf(sI, waveLen) - maxI) + (phaseOf(sR, waveLen) - maxR));
        out[i] = 90.0 < delay && delay <= 270.0;
    }
}

// The largest of the squares (x + y) + z over every pair of an x from `xs`
// and a y from `ys`: as a correctly rounded sum never falls when a term
// grows, that of the two largest terms. NaN when any term is NaN or
// infinite, or the sum overflows (then nothing is screened); the terms are
// squares, never negative.
double largestSquare(const std::vector<double>& xs, const std::vector<double>& ys, double z) {
    double hx = 0.0, hy = 0.0;
    bool finite = std::isfinite(z);
    for (double v : xs) {
        finite &= std::isfinite(v);
        hx = v > hx ? v : hx;
    }
    for (double v : ys) {
        finite &= std::isfinite(v);
        hy = v > hy ? v : hy;
    }
    const double top = (hx + hy) + z;
    return finite && std::isfinite(top) ? top : std::numeric_limits<double>::quiet_NaN();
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

namespace {

// The squared distances of a surface's elements to the two focal points,
// as separable terms: an element's coordinate along x depends only on its
// module column and lattice column, along y only on its module row and
// lattice row, and z is 0. Made once per surface column and row, with each
// path's rounding, and shared by the elements on them.
struct SurfaceSquares {
    ModuleOrder order;
    std::vector<double> sxI, sxR;  // per surface column, lattice order
    std::vector<double> syI, syR;  // per surface row
    double szI = 0, szR = 0;
    // Matrix column k of a module is lattice column colOf[k]: the x squares
    // in matrix order, so each matrix row is one run of them (product orders).
    std::vector<double> rxI, rxR;
};

SurfaceSquares surfaceSquares(const Config& c, bool plain) {
    SurfaceSquares q;
    // The lattice of one module, millimetres, rounded on both paths.
    const double xShift = static_cast<double>(c.colCnt - 1) / 2.0 * c.dx;
    const double yShift = static_cast<double>(c.rowCnt - 1) / 2.0 * c.dy;
    std::vector<double> latX(c.colCnt), latY(c.rowCnt);
    for (std::int64_t m = 0; m < c.colCnt; ++m) latX[m] = round5(static_cast<double>(m) * c.dx - xShift);
    for (std::int64_t n = 0; n < c.rowCnt; ++n) latY[n] = round5(static_cast<double>(n) * c.dy - yShift);
    for (double v : latX) checkFinite(v, "an element position (element_spacing)");
    for (double v : latY) checkFinite(v, "an element position (element_spacing)");
    q.order = patternOrder(latX, latY);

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
    auto scaled = [plain](double v) { return plain ? round5(v * 0.001) : v * 0.001; };
    auto diff = [plain](double f, double p) { return plain ? round5(f - p) : f - p; };
    q.sxI.resize(c.modulesX * c.colCnt);
    q.sxR.resize(q.sxI.size());
    for (std::int64_t h = 0; h < c.modulesX; ++h) {
        const double xOffset = (static_cast<double>(h) - centerH) * xSize;
        for (std::int64_t m = 0; m < c.colCnt; ++m) {
            const double px = scaled(latX[m] + xOffset);
            const double di = diff(fi.x, px), dr = diff(fr.x, px);
            q.sxI[h * c.colCnt + m] = di * di;
            q.sxR[h * c.colCnt + m] = dr * dr;
        }
    }
    q.syI.resize(c.modulesY * c.rowCnt);
    q.syR.resize(q.syI.size());
    for (std::int64_t v = 0; v < c.modulesY; ++v) {
        const double yOffset = (centerV - static_cast<double>(v)) * ySize;
        for (std::int64_t n = 0; n < c.rowCnt; ++n) {
            const double py = scaled(latY[n] + yOffset);
            const double di = diff(fi.y, py), dr = diff(fr.y, py);
            q.syI[v * c.rowCnt + n] = di * di;
            q.syR[v * c.rowCnt + n] = dr * dr;
        }
    }
    const double pz = scaled(0.0);
    const double dzI = diff(fi.z, pz), dzR = diff(fr.z, pz);
    q.szI = dzI * dzI;
    q.szR = dzR * dzR;

    if (q.order.product) {
        q.rxI.resize(q.sxI.size());
        q.rxR.resize(q.sxR.size());
        for (std::int64_t h = 0; h < c.modulesX; ++h)
            for (std::int64_t k = 0; k < c.colCnt; ++k) {
                q.rxI[h * c.colCnt + k] = q.sxI[h * c.colCnt + q.order.colOf[k]];
                q.rxR[h * c.colCnt + k] = q.sxR[h * c.colCnt + q.order.colOf[k]];
            }
    }
    return q;
}

// Every squared distance, in pattern order (the exact path, and the screen
// of a lattice whose order is no product).
void allSquares(const Config& c, const SurfaceSquares& q, double* sqI, double* sqR) {
    const ModuleOrder& order = q.order;
    std::int64_t e = 0;
    if (order.product) {
        for (std::int64_t v = 0; v < c.modulesY; ++v)
            for (std::int64_t h = 0; h < c.modulesX; ++h)
                for (std::int64_t r = 0; r < c.rowCnt; ++r) {
                    const std::int64_t n = v * c.rowCnt + order.rowOf[r];
                    const double* xI = q.rxI.data() + h * c.colCnt;
                    const double* xR = q.rxR.data() + h * c.colCnt;
                    for (std::int64_t k = 0; k < c.colCnt; ++k, ++e) {
                        sqI[e] = (xI[k] + q.syI[n]) + q.szI;
                        sqR[e] = (xR[k] + q.syR[n]) + q.szR;
                    }
                }
        return;
    }
    const std::int64_t perModule = c.rowCnt * c.colCnt;
    for (std::int64_t v = 0; v < c.modulesY; ++v) {
        const double* yI = q.syI.data() + v * c.rowCnt;
        const double* yR = q.syR.data() + v * c.rowCnt;
        for (std::int64_t h = 0; h < c.modulesX; ++h) {
            const double* xI = q.sxI.data() + h * c.colCnt;
            const double* xR = q.sxR.data() + h * c.colCnt;
            for (std::int64_t k = 0; k < perModule; ++k, ++e) {
                const std::int64_t m = order.col[k], n = order.row[k];
                sqI[e] = (xI[m] + yI[n]) + q.szI;
                sqR[e] = (xR[m] + yR[n]) + q.szR;
            }
        }
    }
}

// The bits screened in single precision, settling only the elements near a
// boundary exactly; false (nothing written) where the screen cannot be
// trusted.
//
// The phase grows with the squared distance (for a positive wave length),
// so on both paths the largest phase is that of the largest square, and
// every sum lies in [-(maxI + maxR), 0]. The screened sums are off by about
// 1e-7 (maxI + maxR) at most, so a margin ten times that (and 1e-9 degrees
// for the rounding of an exact delay moved into [0, 360]) leaves no screened
// bit in doubt; past sums of 1e14 degrees it would span whole turns.
// Screening in single precision also needs a largest square far above the
// single-precision subnormals, whose error the margin then covers.
bool screenedBits(const Config& c, const SurfaceSquares& q, std::int64_t total, std::vector<std::uint8_t>& bits) {
    const double waveLen = c.waveLen;
    const double farI = largestSquare(q.sxI, q.syI, q.szI), farR = largestSquare(q.sxR, q.syR, q.szR);
    if (!(waveLen > 0 && std::isfinite(waveLen) && farI < 1e30 && farR < 1e30 && std::max(farI, farR) >= 1e-30))
        return false;
    const double maxI = phaseOf(farI, waveLen), maxR = phaseOf(farR, waveLen);
    if (!(maxI + maxR < 1e14)) return false;
    const Screen screen{1.0 / waveLen, maxI / 360.0, maxR / 360.0, (1e-6 * (maxI + maxR) + 1e-9) / 360.0};
    auto run = [&](const double* xI, const double* xR, std::int64_t n, const double* yz, std::uint8_t* out) {
        if (screenRun(xI, xR, n, yz, screen, out)) settleRun(xI, xR, n, yz, waveLen, maxI, maxR, out);
    };
    if (q.order.product) {
        // Squares made in the runs themselves, one matrix row each.
        std::uint8_t* out = bits.data();
        for (std::int64_t v = 0; v < c.modulesY; ++v)
            for (std::int64_t h = 0; h < c.modulesX; ++h)
                for (std::int64_t r = 0; r < c.rowCnt; ++r, out += c.colCnt) {
                    const std::int64_t n = v * c.rowCnt + q.order.rowOf[r];
                    const double yz[4] = {q.syI[n], q.szI, q.syR[n], q.szR};
                    run(q.rxI.data() + h * c.colCnt, q.rxR.data() + h * c.colCnt, c.colCnt, yz, out);
                }
        return true;
    }
    // One run of the squares themselves: adding +0 to a square (never -0)
    // leaves it as it is.
    const std::unique_ptr<double[]> sqI(new double[total]), sqR(new double[total]);
    allSquares(c, q, sqI.get(), sqR.get());
    const double yz[4] = {0.0, 0.0, 0.0, 0.0};
    run(sqI.get(), sqR.get(), total, yz, bits.data());
    return true;
}

// Every phase exactly, and the maxima as each path takes them.
void exactBits(const Config& c, const SurfaceSquares& q, std::int64_t total, Path path,
               std::vector<std::uint8_t>& bits) {
    const std::unique_ptr<double[]> squaresI(new double[total]), squaresR(new double[total]);
    double* const sqI = squaresI.get();
    double* const sqR = squaresR.get();
    allSquares(c, q, sqI, sqR);
    for (std::int64_t i = 0; i < total; ++i) {
        sqI[i] = phaseOf(sqI[i], c.waveLen);
        sqR[i] = phaseOf(sqR[i], c.waveLen);
    }
    const Extent inc = extent(sqI, total, path), ref = extent(sqR, total, path);
    for (std::int64_t i = 0; i < total; ++i) {
        const double delay = floorMod360((sqI[i] - inc.max) + (sqR[i] - ref.max));
        bits[i] = 90.0 < delay && delay <= 270.0;
    }
}

}  // namespace

std::vector<std::uint8_t> computeBits(const Config& c, Path path) {
    checkAntennaCounts(c.rowCnt, c.colCnt);
    const std::int64_t perModule = c.rowCnt * c.colCnt;
    checkModuleCounts(c.modulesX, c.modulesY, perModule);
    checkSurfaceHasElements(c, path);
    const SurfaceSquares squares = surfaceSquares(c, path == Path::Plain);
    const std::int64_t total = perModule * c.modulesX * c.modulesY;
    std::vector<std::uint8_t> bits(total);
    if (!screenedBits(c, squares, total, bits)) exactBits(c, squares, total, path, bits);
    return bits;
}

}  // namespace orvanta::ptngen
