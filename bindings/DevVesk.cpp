// orvanta.vyxdev.DevVesk: the Vesk converter module over the USB-to-SPI bridge.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <vector>

#include "common/creation_args.hpp"
#include "common/args.hpp"
#include "common/enums.hpp"
#include "common/module.hpp"
#include "device/device_binding.hpp"
#include "orvanta/converter/vesk.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::converter::UDConverter;
using orvanta::converter::Vesk;

namespace {
using PyVesk = orvanta::py::device::PyDevice<Vesk>;

// The command code: an integer, a real cut toward zero.
std::int64_t headerArg(nb::handle h) {
    // The "header" name is passed so that a conversion error can name the argument.
    Value v = py::numberArg(h, "header");
    // An integer passes unchanged; only a real number goes through the truncation below.
    if (v.isInt()) return v.asInt();
    // Truncation cuts toward zero: 3.9 gives 3 and -3.9 gives -3.
    const double d = std::trunc(v.asDouble());
    // NaN and the infinities fail isfinite, and magnitudes above 9.0e18 are refused so that the
    // cast below stays inside the int64 range, which ends near 9.22e18; both cases raise
    // OverflowError.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) throw Failure("OverflowError", "int too big to convert");
    return static_cast<std::int64_t>(d);
}

// The payload: a list of integers and nothing else.
std::vector<std::int64_t> payloadArg(nb::handle h) {
    // Only a list is accepted: a tuple or any other iterable raises a TypeError that names its
    // type.
    if (!PyList_Check(h.ptr())) throw TypeError(std::string("payload must be a list, not ") + Py_TYPE(h.ptr())->tp_name);
    std::vector<std::int64_t> out;
    for (nb::handle item : nb::borrow<nb::list>(h)) {
        Value v = py::numberArg(item, "a payload byte");
        // Unlike the header, a payload item gets no truncation: 1.0 raises a TypeError here. No
        // range is checked here, so 300 or -1 pass through.
        if (!v.isInt()) throw TypeError("a payload byte must be an integer");
        out.push_back(v.asInt());
    }
    // An empty list gives an empty payload.
    return out;
}
}  // namespace

NB_MODULE(DevVesk, m) {
    py::setUpModule();
    m.doc() = "The Vesk up/down converter module: the converter operations and its device type.";
    // Imported before Vesk is bound, because nanobind needs a base class such as UDConverter
    // registered before a class names it as a base.
    nb::module_::import_("orvanta.vyxdev.DevUpDown");

    py::bindEnum<IntRefType>(m);
    py::bindEnum<ExtRefType>(m);

    // The third template argument makes PyVesk the type that Python instances are built as.
    // dynamic_attr gives each instance a __dict__.
    nb::class_<Vesk, UDConverter, PyVesk>(m, "Vesk", nb::dynamic_attr(), "The Vesk converter module.")
        .def("__init__",
             [](nb::pointer_and_handle<Vesk> v, std::string sn, std::string address, std::int64_t devtype,
                std::shared_ptr<Object> connection) {
                 // The device is built in place in v's storage. The connection goes through
                 // connectionArg before it reaches the device.
                 py::device::constructDevice<Vesk, PyVesk>(v, std::move(sn), std::move(address), devtype,
                                                           py::device::connectionArg(connection));
             },
             ORVANTA_CREATION_ARGS)
        .def("__setstate__", [](nb::pointer_and_handle<Vesk> v, nb::dict state) {
            py::device::restoreDevice<Vesk, PyVesk>(v, state);
        })
        .def("_Vesk__genCMD",
             [](Vesk&, nb::handle header, nb::handle payload) {
                 // The name is what Python's name mangling makes of a private __genCMD inside
                 // class Vesk. genCMD is static, so the instance is not used.
                 return py::fromValue(Vesk::genCMD(headerArg(header), payloadArg(payload)));
             },
             "header"_a, "payload"_a.none() = nb::list())
        .def("_Vesk__sendCMDBytes",
             [](Vesk& d, nb::handle header, nb::handle payload) {
                 // Both arguments are converted before the DeviceCall is made, so a bad header or
                 // payload raises before the device is involved.
                 std::int64_t h = headerArg(header);
                 std::vector<std::int64_t> p = payloadArg(payload);
                 py::DeviceCall call(d);
                 return d.sendCMDBytes(h, p);
             },
             "header"_a, "payload"_a.none() = nb::list())
        .def("queryDevType", py::op(&Vesk::queryDevType),
             "The device type the module reports: RetData is an int from 0 to 255.");
}
