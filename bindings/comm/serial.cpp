// _ComPortConn and _ComPortScanner: the serial-port connection and the
// power-detector discovery. Both block on the port, so the interpreter lock
// is released around every call that touches it.
#include <nanobind/nanobind.h>
#include <nanobind/stl/function.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include "common/release.hpp"
#include "common/sequence_snapshot.hpp"
#include "common/value_caster.hpp"
#include "comm/registry.hpp"
#include "orvanta/comm/serial_connection.hpp"
#include "orvanta/comm/serial_scanner.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::comm::ComPortConn;
using orvanta::comm::ComPortScanner;
using orvanta::comm::DevConnection;
using orvanta::comm::DevScanner;
using orvanta::comm::PortInfo;

namespace {

using PortTuple = std::tuple<std::string, std::string, std::string>;

// Each PortInfo becomes a (device, description, hwid) tuple, in the same order as the input.
std::vector<PortTuple> toTuples(const std::vector<PortInfo>& ports) {
    std::vector<PortTuple> out;
    for (const auto& p : ports) out.emplace_back(p.device, p.description, p.hwid);
    return out;
}

void bindSerial(nb::module_& m) {
    // Order 30 puts _ComPortConn after DevConnection at 10, which it names as its base.
    // getConnAvailable and setConnTimeout are bound without releasing the lock.
    nb::class_<ComPortConn, DevConnection>(m, "_ComPortConn")
        .def(nb::init<std::optional<std::string>>(), "devPort"_a = nb::none())
        .def("initConnection", nb::overload_cast<bool>(&ComPortConn::initConnection),
             py::ReleasedCall(), "reboot"_a = false)
        .def("getConnAvailable", &ComPortConn::getConnAvailable)
        .def("setConnTimeout", &ComPortConn::setConnTimeout, "timeout"_a = nb::none())
        .def("sendCmd", &ComPortConn::sendCmd, py::ReleasedCall(), "cmd"_a,
             "rspType"_a = RspType::RSP_NONE, "user_delay"_a = 0.01)
        .def("closeConnection", &ComPortConn::closeConnection, py::ReleasedCall())
        .def_prop_ro("_DEVPORT", &ComPortConn::devPort)
        .def_prop_ro("_BAUDRATE", [](const ComPortConn&) { return ComPortConn::kBaudrate; })
        .def_prop_ro("_port_timeout", &ComPortConn::portTimeout);
}

void bindScanner(nb::module_& m) {
    nb::class_<ComPortScanner, DevScanner>(m, "_ComPortScanner")
        .def(nb::init<>())
        .def("scan", &ComPortScanner::scan, py::ReleasedCall())
        // Test seam: a fixed port list of (device, description, hwid); None
        // restores the sysfs lister.
        .def(
            "_set_port_lister",
            [](ComPortScanner& s, std::optional<py::SequenceSnapshot<PortTuple>> ports) {
                // An empty std::function is passed to clear the fixed list.
                if (!ports) return s.setPortLister({});
                // The snapshot is copied into a vector captured by value, so every later scan gets
                // the same ports whatever happens to the Python sequence.
                std::vector<PortInfo> fixed;
                for (const auto& [dev, desc, hwid] : ports->value) fixed.push_back({dev, desc, hwid});
                s.setPortLister([fixed] { return fixed; });
            },
            "ports"_a.none())
        .def_static(
            "_list_ports", [](const std::string& root) { return toTuples(comm::listSerialPorts(root)); },
            py::ReleasedCall(), "sys_root"_a = "/");
}

const orvanta::py::comm::RegisterBinder regConn(orvanta::py::comm::kBindSerial, "_ComPortConn", bindSerial);
// The scanner registers at order 60, after DevScanner at 55, while the connection above registers
// at 30.
const orvanta::py::comm::RegisterBinder regScanner(orvanta::py::comm::kBindScanners, "_ComPortScanner", bindScanner);

}  // namespace
