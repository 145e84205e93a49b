// orvanta.vyxdev.DevJorn: the Jorn converter board.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "common/creation_args.hpp"
#include "common/args.hpp"
#include "common/module.hpp"
#include "device/device_binding.hpp"
#include "orvanta/converter/jorn.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::converter::Jorn;
using orvanta::converter::UDConverter;

namespace {
using PyJorn = orvanta::py::device::PyDevice<Jorn>;
}

NB_MODULE(DevJorn, m) {
    py::setUpModule();
    m.doc() = "The Jorn up/down converter board: the converter operations, unit serial numbers and LO source.";
    // Importing DevUpDown first registers the UDConverter base, which the class below derives
    // from.
    nb::module_::import_("orvanta.vyxdev.DevUpDown");

    nb::class_<Jorn, UDConverter, PyJorn>(
        m, "Jorn", nb::dynamic_attr(),
        "The Jorn converter board: the converter operations, its units' serial numbers and the LO source.")
        .def("__init__",
             [](nb::pointer_and_handle<Jorn> v, std::string sn, std::string address, std::int64_t devtype,
                std::shared_ptr<Object> connection) {
                 // The creation arguments are read by ORVANTA_CREATION_ARGS; the connection goes
                 // through connectionArg before construction.
                 py::device::constructDevice<Jorn, PyJorn>(v, std::move(sn), std::move(address), devtype,
                                                           py::device::connectionArg(connection));
             },
             ORVANTA_CREATION_ARGS)
        .def("__setstate__", [](nb::pointer_and_handle<Jorn> v, nb::dict state) {
            // Rebuilds a saved Jorn from its pickled state.
            py::device::restoreDevice<Jorn, PyJorn>(v, state);
        })
        .def("querySN",
             [](Jorn& d, nb::handle snType) {
                 // The enum is converted before the device lock is taken, so a bad value raises
                 // first. The default asks for the Hollin unit's serial number.
                 UD_SN_TYPE t = py::enumArg<UD_SN_TYPE>(snType);
                 py::DeviceCall call(d);
                 return d.querySN(t);
             },
             "sn_type"_a.none() = UD_SN_TYPE::HOLLIN_UNIT,
             nb::sig("def querySN(self, sn_type: orvanta.VYXPublic.UD_SN_TYPE | int = "
                     "orvanta.VYXPublic.UD_SN_TYPE.HOLLIN_UNIT) -> orvanta.VYXUtils.RetType"),
             "The serial number of a unit: RetData is its text, or a map of unit name to text when both are asked.")
        .def("getLOConfig",
             [](Jorn& d, nb::handle asInt) {
                 // Any value Python counts as true asks for the number instead of the member.
                 bool i = py::truthArg(asInt);
                 py::DeviceCall call(d);
                 return d.getLOConfig(i);
             },
             "returnIntValue"_a = false, nb::sig("def getLOConfig(self, returnIntValue: bool = False) -> "
                                                 "orvanta.VYXUtils.RetType"),
             "Where the LO comes from: RetData maps \"lo\" to a UD_LO_CONFIG member (its number when returnIntValue).")
        .def("setLOConfig",
             [](Jorn& d, nb::handle config) {
                 // config has no default, so it must be given. The parameter accepts None, which
                 // is handed to enumArg like any other value.
                 UD_LO_CONFIG c = py::enumArg<UD_LO_CONFIG>(config);
                 py::DeviceCall call(d);
                 return d.setLOConfig(c);
             },
             "config"_a.none(), nb::sig("def setLOConfig(self, config: orvanta.VYXPublic.UD_LO_CONFIG | int) -> "
                                 "orvanta.VYXUtils.RetType"),
             "Chooses where the LO comes from (internal, internal and output, external input).");
}
