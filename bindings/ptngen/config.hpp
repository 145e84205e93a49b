// orvanta.ptngen: reading the caller's configuration map and running the
// computation on it. The map is outside data: every entry is read with the
// host's own item access and unpacking, in the order the computation first
// needs it, so the first faulty entry is the one reported, and every check
// is made before any work.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <vector>

#include "orvanta/ptngen/pattern.hpp"

namespace orvanta::py::ptngen {

namespace nb = nanobind;

// The configuration keys with their units, as calc's docstring and
// orvanta-ptngen --help list them (the parser keeps the lines).
inline constexpr const char* kConfigKeys =
    "ptn_config, the map the pattern computation reads (the command line makes it from its options):\n"
    "  \"freq_hz\"          operating frequency in Hz (--freq, given in GHz)\n"
    "  \"incident\"         {\"angle\": (theta, phi) in degrees, \"distance\": in metres}: the feed's focal point;\n"
    "                     theta from the surface normal, phi around it from the x axis, the distance from\n"
    "                     the surface centre (--inc, the first --feed value)\n"
    "  \"reflection\"       the same for the reflection's (target's) focal point (--ref, the second --feed value)\n"
    "  \"element_spacing\"  (dx, dy) in millimetres: pitch between element columns (along x) and rows (along y)\n"
    "  \"antenna_size\"     (rows, columns) of elements in one module\n"
    "  \"module_mn\"        (m, n): m modules per row (along x) first, then n rows of modules (along y)\n"
    "                     (--module_mn m n); swapped, they describe another surface\n"
    "  \"edge_gap_size\"    (L, R, U, D) in millimetres: the gaps at a module's left, right, upper and lower edge;\n"
    "                     L and R widen the module pitch along x, U and D along y (--edge_gap_size)\n"
    "Other keys are ignored. The result holds one 0/1 matrix per module: the rows of modules from the top\n"
    "(largest y), each from the left, so matrix i is row i // m, column i % m; in a matrix, row 0 is the top\n"
    "row of elements and column 0 the leftmost.";

// A real number of the configuration (TypeError for a non-number,
// ValueError for a non-finite one).
double number(nb::handle v, const char* what);

// The configuration as the computation on `path` reads it; raises what the
// first faulty entry raises.
orvanta::ptngen::Config readConfig(nb::handle ptnConfig, orvanta::ptngen::Path path);

// The libraries each path loads by name, then the configuration, then the
// bits of the whole surface (computed without the interpreter lock).
std::vector<std::uint8_t> bitsOf(nb::handle ptnConfig, bool usingNumpy, bool plot,
                                 orvanta::ptngen::Config* readBack = nullptr);

// calc's work: the bits cut into one row-by-row matrix of ints per module.
nb::object calc(nb::handle ptnConfig, nb::handle usingNumpy, nb::handle plot);

// The developer command line; argv defaults to sys.argv[1:].
nb::object main(nb::handle argv);

}  // namespace orvanta::py::ptngen
