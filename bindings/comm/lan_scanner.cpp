// DevScanner and the LAN scanner _LANScanner.
#include <nanobind/nanobind.h>
#include <nanobind/stl/function.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "common/calling_python.hpp"
#include "common/release.hpp"
#include "common/checked_cast.hpp"
#include "common/value_caster.hpp"
#include "comm/registry.hpp"
#include "orvanta/comm/lan_scanner.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::comm::DevScanner;
using orvanta::comm::LANScanner;
using orvanta::comm::NicAddress;

namespace {

// Test seam: a callable returning (address, up) pairs stands in for the
// host's interface listing; None brings the host's listing back. The scan
// calls it without the interpreter lock, so the wrapper takes it back.
void setNicLister(LANScanner& s, nb::object lister) {
    if (lister.is_none()) {
        s.setNicLister(nullptr);
        return;
    }
    // The Python callable is held through a shared_ptr, so every copy of the std::function shares
    // one reference to it.
    auto shared = std::make_shared<nb::object>(std::move(lister));
    s.setNicLister([shared]() {
        py::CallingPython py;
        std::vector<NicAddress> out;
        nb::list listed = py.list(py.call(*shared));
        for (nb::handle item : listed) {
            nb::tuple t = py::castAs<nb::tuple>(item, "a network interface entry", "a tuple");
            NicAddress nic;
            nic.address = py::castAs<std::string>(t[0], "a network interface address", "str");
            nic.up = py::castAs<std::optional<bool>>(t[1], "a network interface state", "bool or None");
            nic.record = nb::cast<std::string>(py.repr(item));
            out.push_back(std::move(nic));
        }
        return out;
    });
}

void bindScanners(nb::module_& m) {
    // overload_cast picks the scan(ScanMode) overload of LANScanner, which Python calls with
    // scanMode defaulting to SCAN_NORMAL.
    auto lan = nb::class_<LANScanner, DevScanner>(m, "_LANScanner")
        .def(nb::init<>())
        .def("scan", nb::overload_cast<ScanMode>(&LANScanner::scan), py::ReleasedCall(),
             "scanMode"_a = ScanMode::SCAN_NORMAL)
        .def("_LANScanner__getNICs", [](LANScanner& s) {
            std::vector<std::pair<std::string, bool>> nics;
            {
                // getNICs runs without the lock. The dict is built only after the lock is taken
                // back at the end of this block. When an address appears twice, the later entry's
                // state wins.
                py::Released release;
                nics = s.getNICs();
            }
            nb::dict out;
            for (const auto& [address, up] : nics) out[nb::str(address.c_str())] = nb::bool_(up);
            return out;
        })
        .def("_LANScanner__UdpScanning", &LANScanner::udpScanning, py::ReleasedCall(),
             "bindIP"_a, "bindPort"_a, "scanCount"_a)
        .def_prop_ro("_LANScanner__slice", &LANScanner::slice)
        .def("_setNICLister", &setNicLister, "lister"_a.none());

    lan.attr("SRC_PORT") = LANScanner::SRC_PORT;
    nb::list windows;
    // RECV_TIMEOUT is exposed as a two-item list: the first item cast to int, the second kept as a
    // float.
    windows.append(nb::int_(static_cast<int>(LANScanner::RECV_TIMEOUT[0])));
    windows.append(nb::float_(LANScanner::RECV_TIMEOUT[1]));
    lan.attr("RECV_TIMEOUT") = windows;
    lan.attr("BUF_SIZE") = LANScanner::BUF_SIZE;
    // Class constants are copied onto the Python class once, at bind time, so later changes to the
    // core values are not seen.
    lan.attr("broadcast_addr") = nb::make_tuple(LANScanner::BROADCAST_IP, LANScanner::BROADCAST_PORT);
    lan.attr("cmd") = LANScanner::cmd;
}

// Order 60 comes after DevScanner at 55, which _LANScanner names as its base.
const orvanta::py::comm::RegisterBinder reg(orvanta::py::comm::kBindScanners, "scanners", bindScanners);

}  // namespace
