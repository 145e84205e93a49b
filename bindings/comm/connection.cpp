// DevConnection: the connection interface, open to Python subclasses.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/trampoline.h>

#include "common/value_caster.hpp"
#include "comm/registry.hpp"
#include "orvanta/comm/dev_connection.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::comm::DevConnection;

namespace {

struct PyDevConnection : DevConnection {
    NB_TRAMPOLINE(DevConnection, 5);
    bool initConnection() override { NB_OVERRIDE_PURE(initConnection); }
    std::optional<bool> getConnAvailable() override { NB_OVERRIDE_PURE(getConnAvailable); }
    void setConnTimeout(std::optional<double> timeout) override { NB_OVERRIDE_PURE(setConnTimeout, timeout); }
    RetType sendCmd(const Value& cmd, RspType rspType, double userDelay) override {
        NB_OVERRIDE_PURE(sendCmd, cmd, rspType, userDelay);
    }
    bool closeConnection() override { NB_OVERRIDE_PURE(closeConnection); }
};

void bindConnection(nb::module_& m) {
    nb::class_<DevConnection, Object, PyDevConnection>(m, "DevConnection")
        .def(nb::init<>())
        .def("initConnection", &DevConnection::initConnection)
        .def("getConnAvailable", &DevConnection::getConnAvailable, "Check connection is ready or not.")
        .def("setConnTimeout", &DevConnection::setConnTimeout, "timeout"_a = nb::none())
        .def("sendCmd", &DevConnection::sendCmd, nb::call_guard<nb::gil_scoped_release>(), "cmd"_a,
             "rspType"_a = RspType::RSP_NONE, "user_delay"_a = 0.01)
        .def("closeConnection", &DevConnection::closeConnection)
        .def_prop_ro("_logger", [](const DevConnection& c) {
            return nb::module_::import_("logging").attr("getLogger")(c.logger().name());
        });
}

const orvanta::py::comm::RegisterBinder reg(orvanta::py::comm::kBindConnectionBase, "DevConnection", bindConnection);

}  // namespace
