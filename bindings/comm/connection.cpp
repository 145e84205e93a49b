// DevConnection: the connection interface, open to Python subclasses.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/trampoline.h>

#include "common/exit_guard.hpp"
#include "common/interrupts.hpp"
#include "common/release.hpp"
#include "common/override.hpp"
#include "common/value_caster.hpp"
#include "comm/registry.hpp"
#include "orvanta/comm/dev_connection.hpp"
#include "orvanta/comm/waits.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::comm::DevConnection;

namespace {

struct PyDevConnection : DevConnection {
    NB_TRAMPOLINE(DevConnection, 5);
    bool initConnection() override { ORVANTA_OVERRIDE_PURE_NAME("initConnection", "bool", initConnection); }
    std::optional<bool> getConnAvailable() override {
        ORVANTA_OVERRIDE_PURE_NAME("getConnAvailable", "bool or None", getConnAvailable);
    }
    void setConnTimeout(std::optional<double> timeout) override {
        ORVANTA_OVERRIDE_PURE_NAME("setConnTimeout", "None", setConnTimeout, timeout);
    }
    // What stops a call (KeyboardInterrupt, SystemExit, a signal handler's
    // exception) raised in the connection's own code is the caller's, as
    // over the LAN: the hook's call keeps it and throws comm::Interrupted, so
    // the exchange ends as a stopped one, which no family code takes for a
    // failure of the connection.
    RetType exchangeCmd(const Value& cmd, RspType rspType, double userDelay) override {
        ORVANTA_OVERRIDE_PURE_NAME("sendCmd", "RetType", exchangeCmd, cmd, rspType, userDelay);
    }
    bool closeConnection() override { ORVANTA_OVERRIDE_PURE_NAME("closeConnection", "bool", closeConnection); }
};

constexpr const char* kOperations[] = {"closeConnection", "getConnAvailable", "initConnection", "sendCmd",
                                       "setConnTimeout"};

// A connection that leaves an operation to the base would fail only when that
// operation is first called; refuse it at creation, as an abstract class does.
void checkOverridden(nb::handle self, nb::handle base) {
    nb::handle cls = self.type();
    std::string missing;
    for (const char* name : kOperations) {
        if (nb::getattr(cls, name).is(nb::getattr(base, name))) {
            if (!missing.empty()) missing += ", ";
            missing += name;
        }
    }
    if (!missing.empty()) {
        std::string clsName = nb::cast<std::string>(cls.attr("__name__"));
        throw nb::type_error(("Can't instantiate abstract class " + clsName + " with abstract methods " + missing).c_str());
    }
}

void bindConnection(nb::module_& m) {
    using Release = py::ReleasedCall;
    auto cls = nb::class_<DevConnection, Object, PyDevConnection>(
        m, "DevConnection", "The base of every connection to an instrument: open, send a command, close.");
    nb::handle base = cls;
    cls.def("__init__",
            [base](nb::pointer_and_handle<DevConnection> self) {
                checkOverridden(self.h, base);
                new (static_cast<void*>(self.p)) PyDevConnection();  // raw storage: no downcast before construction
            })
        .def("initConnection", &DevConnection::initConnection, Release(), "Opens the connection: True when it is up.")
        .def("getConnAvailable", &DevConnection::getConnAvailable, Release(), "Check connection is ready or not.")
        .def("setConnTimeout", &DevConnection::setConnTimeout, Release(), "timeout"_a = nb::none(),
             "Sets the time-out in seconds (None: the default).")
        .def("sendCmd", &DevConnection::sendCmd, Release(), "cmd"_a, "rspType"_a = RspType::RSP_NONE,
             "user_delay"_a = 0.01,
             "Sends one command and reads the reply as rspType says; user_delay is a pause in seconds.")
        .def("closeConnection", &DevConnection::closeConnection, Release(),
             "Closes the connection: True when it is closed.")
        .def_prop_ro("_logger", [](const DevConnection& c) {
            return nb::module_::import_("logging").attr("getLogger")(c.logger().name());
        });
}

const orvanta::py::comm::RegisterBinder reg(orvanta::py::comm::kBindConnectionBase, "DevConnection", bindConnection);

}  // namespace
