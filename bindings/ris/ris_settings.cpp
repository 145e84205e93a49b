// Network settings, find-me and the fast parallel mode.
#include <nanobind/stl/string.h>

#include <cmath>

#include "common/enums.hpp"
#include "ris/ris_binding.hpp"

namespace orvanta::py::ris {

using namespace nb::literals;

namespace {

// An IPMode member as its number, or any number's integer part: the mode's
// range is the controller's to judge.
struct IPModeNumber : py::ObjectParam {
    static constexpr auto TypeName = nb::detail::const_name("orvanta.VYXPublic.IPMode | int");
    std::int64_t get() const {
        IPMode mode;
        if (nb::try_cast<IPMode>(object, mode, false)) return static_cast<std::int64_t>(mode);
        py::Truncated n;
        if (nb::try_cast<py::Truncated>(object, n)) return n.value;
        // A number Truncated did not take: int() of it fails as int() words
        // it, or gives an integer past what a command argument holds.
        if (PyFloat_Check(object.ptr())) {
            const double d = PyFloat_AsDouble(object.ptr());
            if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
            if (std::isinf(d)) throw Failure("OverflowError", "cannot convert float infinity to integer");
        }
        if (PyFloat_Check(object.ptr()) || PyLong_Check(object.ptr())) throw ValueError("ip_mode is out of range");
        throw TypeError(std::string("ip_mode must be an IPMode member or a number, not ") +
                        Py_TYPE(object.ptr())->tp_name);
    }
};

}  // namespace

void bindRisSettings(RisClass& cls) {
    using py::Truncated;
    using py::Truth;
    cls.def("getNetInfo", py::op(&RISController::getNetInfo),
            "The controller's network settings: RetData maps \"mac\", \"ip_mode\", \"ip\", \"static_ip\", "
            "\"subnet_mask\" and the gateway to their values.")
        .def("setIPMode", py::opWith<IPModeNumber>(&RISController::setIPMode), "ip_mode"_a.none(),
             "Sets how the controller gets its address (DHCP or STATIC).")
        .def("setSubnetMsk", py::opWith<StrictText<"mask">>(&RISController::setSubnetMsk), "mask"_a.none(),
             "Sets the subnet mask, given as \"x.x.x.x\".")
        .def("setGateway", py::opWith<StrictText<"gateway">>(&RISController::setGateway), "gateway"_a.none(),
             "Sets the gateway address, given as \"x.x.x.x\".")
        .def("setFindMe", py::opWith<Truth, Truncated>(&RISController::setFindMe), "isEnable"_a.none(),
             "module_number"_a.none(), "Switches the find-me indication of one module on or off.")
        .def("setFastParallelMode", py::opWith<Truth>(&RISController::setFastParallelMode), "toEnable"_a.none(),
             "Switches the fast parallel mode (external SPI control) on or off.")
        .def("getFastParallelMode", py::op(&RISController::getFastParallelMode),
             "Whether the fast parallel mode (external SPI control) is on: RetData is a bool.");
}

}  // namespace orvanta::py::ris
