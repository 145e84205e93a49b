// orvanta.vyxdev.DevPowerDetector: the power detector on a serial port.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "common/args.hpp"
#include "common/module.hpp"
#include "common/value_caster.hpp"
#include "device/device_binding.hpp"
#include "orvanta/detector/power_detector.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::detector::PD;

namespace {

using PyPD = orvanta::py::device::PyDevice<PD>;

// A key-value map and nothing else: no list of pairs, no None.
Value configArg(nb::handle config) {
    // PyDict_Check accepts dict and its subclasses. Anything else, including the None the binding
    // lets through, raises a TypeError naming the actual type; for example, a list gives "... must
    // be dict, not list".
    if (!PyDict_Check(config.ptr()))
        throw TypeError(std::string("setCaliConfig() argument 'config' must be dict, not ") +
                        Py_TYPE(config.ptr())->tp_name);
    return py::toValue(config);
}

}  // namespace

NB_MODULE(DevPowerDetector, m) {
    py::setUpModule();
    m.doc() = "The power detector on a serial port: voltage (mV) and power (dBm) readings at a frequency (GHz), "
              "calibration configuration.";
    py::importFoundation();
    // Imported only for its side effect: it registers device::Device, which nanobind needs before
    // PD can name it as base.
    nb::module_::import_("orvanta.vyxdev.device");

    nb::class_<PD, device::Device, PyPD>(m, "PD", nb::dynamic_attr(), "A power detector on a serial port.")
        // Four values by position only: keywords are refused by the call itself.
        .def("__init__",
             [](nb::pointer_and_handle<PD> v, nb::args args) {
                 // Only the number of positional values is checked here. Each value is then cast
                 // with its own error naming the parameter, and the fourth may be a connection or
                 // None.
                 if (args.size() != 4) throw ValueError("PD init requires 4 parameters: sn, address, devtype, connection");
                 py::device::constructDevice<PD, PyPD>(
                     v, py::castAs<std::string>(args[0], "sn", "str"), py::castAs<std::string>(args[1], "address", "str"),
                     py::castAs<std::int64_t>(args[2], "devtype", "int"),
                     py::device::connectionArg(
                         py::castAs<std::shared_ptr<Object>>(args[3], "connection", "a connection or None")));
             },
             "args"_a)
        .def("_PD__genCmd", py::op(&PD::genCmd), "cmdId"_a, "data"_a.none() = "")
        .def("getVoltageValue", py::op(&PD::getVoltageValue), "freq"_a.none(),
             nb::sig("def getVoltageValue(self, freq: float) -> orvanta.VYXUtils.RetType"),
             "Reads the detector at a frequency in GHz: RetData is the voltage in mV.")
        .def("getPowerValue", py::op(&PD::getPowerValue), "freq"_a.none(),
             nb::sig("def getPowerValue(self, freq: float) -> orvanta.VYXUtils.RetType"),
             "Reads the detector at a frequency in GHz: RetData is the power in dBm.")
        .def("_PD__getPDValue", py::op(&PD::getPDValue), "cmd_id"_a, "freq"_a.none())
        .def("setCaliConfig",
             [](PD& d, nb::handle config) {
                 // The dict check and conversion happen before the DeviceCall object exists, so a
                 // wrong config raises before any device work starts.
                 Value c = configArg(config);
                 py::DeviceCall call(d);
                 return d.setCaliConfig(c);
             },
             "config"_a.none(), nb::sig("def setCaliConfig(self, config: dict[str, dict[str, float]]) -> "
                                        "orvanta.VYXUtils.RetType"),
             "Sends calibration points to the detector and keeps them (sent again after a reconnect). config maps a "
             "frequency label, a number of GHz followed by \"GHz\" (\"28GHz\"), to its low and high point: "
             "{\"lowPower\": dBm, \"lowVolt\": mV, \"highPower\": dBm, \"highVolt\": mV}. A label given replaces "
             "its kept entry whole; labels and entries reach the detector unchecked. RetData is None.")
        .def("_PD__recoverInitAndCali", py::op(&PD::recoverInitAndCali))
        .def("_PD__reCaliConfig", py::op(&PD::reCaliConfig))
        .def_prop_rw(
            "_PD__cali_cache", py::getter(&PD::caliCache),
            [](PD& d, nb::handle cache) {
                // The cache setter keeps the same dict-only rule as setCaliConfig, then stores the
                // converted map inside onDevice.
                if (!PyDict_Check(cache.ptr())) throw TypeError("the calibration cache must be a dict");
                Value c = py::toValue(cache);
                py::onDevice(d, [&] { d.setCaliCache(std::move(c)); });
            },
            nb::arg("value").none())
        .def("__setstate__", [](nb::pointer_and_handle<PD> v, nb::dict state) {
            // Rebuilds a detector from pickled or copied state instead of calling __init__.
            py::device::restoreDevice<PD, PyPD>(v, state);
        });
}
