// UDDeltaFreqTableManager: the converter's delta-frequency table. parse()
// reads a file, so it lets go of the interpreter while it does.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "common/args.hpp"
#include "common/signature.hpp"
#include "orvanta/tables/delta_freq.hpp"
#include "tables/registry.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using orvanta::tables::UDDeltaFreqTableManager;

namespace {

// Binds the class with a constructor that takes the serial number; parse goes through op, which
// wraps the core call the same way as the other table operations.
void bindDeltaFreq(nb::module_& m) {
    nb::class_<UDDeltaFreqTableManager> cls(m, "UDDeltaFreqTableManager",
                                            "The delta-frequency table of one up/down converter, by serial number.");
    cls.def(nb::init<std::string>(), "sn"_a)
        .def("parse", orvanta::py::op(&UDDeltaFreqTableManager::parse))
        .def("getUDDeltaFreq", &UDDeltaFreqTableManager::getUDDeltaFreq);
    // Each row pairs a bound name with its text; the __init__ row carries no text.
    constexpr orvanta::py::SignatureRow signatures[] = {
        {"__init__"},
        {"parse", "Reads the converter's delta-frequency file; RetData is None."},
        {"getUDDeltaFreq", "The delta frequency the last successful parse found (0 when none did): RetData is an int."}};
    orvanta::py::withSignatures(cls, "delta_freq_ops", signatures, m);
}

// Registered at 60, so it is bound after the enumerations, the shared error and the stores ranked
// before it.
const orvanta::py::tables::RegisterBinder reg(orvanta::py::tables::kBindDeltaFreq, "UDDeltaFreqTableManager",
                                              bindDeltaFreq);

}  // namespace
