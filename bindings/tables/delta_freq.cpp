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

void bindDeltaFreq(nb::module_& m) {
    nb::class_<UDDeltaFreqTableManager> cls(m, "UDDeltaFreqTableManager");
    cls.def(nb::init<std::string>(), "sn"_a)
        .def("parse", orvanta::py::op(&UDDeltaFreqTableManager::parse))
        .def("getUDDeltaFreq", &UDDeltaFreqTableManager::getUDDeltaFreq);
    constexpr orvanta::py::SignatureRow signatures[] = {
        {"__init__", "(self, sn: str) -> None"}, {"parse", "(self) -> RetType"}, {"getUDDeltaFreq", "(self) -> RetType"}};
    orvanta::py::withSignatures(cls, signatures, m);
}

const orvanta::py::tables::RegisterBinder reg(orvanta::py::tables::kBindDeltaFreq, "UDDeltaFreqTableManager",
                                              bindDeltaFreq);

}  // namespace
