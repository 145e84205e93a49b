// orvanta.vyxdev.VYXTableManager: the table stores (calibration, antenna kit,
// delta frequency, beam pattern), their enumerations and the web-mode table
// database adapter. Each store binds itself from a file in bindings/tables/,
// with its order from tables/registry.hpp.
#include <nanobind/nanobind.h>

#include "tables/registry.hpp"
#include "common/module.hpp"

NB_MODULE(VYXTableManager, m) {
    orvanta::py::setUpModule();
    m.doc() = "The table stores of the beamformers: calibration, antenna kits, beam patterns, and the "
              "up/down converters' delta frequency; in web mode they read the table database.";
    orvanta::py::importFoundation();
    orvanta::py::bindAll<orvanta::py::tables::Module>(m);
}
