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
