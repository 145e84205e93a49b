// DevScanner: the base of the scanners of every interface kind.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "common/release.hpp"
#include "comm/registry.hpp"
#include "common/value_caster.hpp"
#include "orvanta/comm/scanner.hpp"

namespace nb = nanobind;
using orvanta::comm::DevScanner;

namespace {

void bindScannerBase(nb::module_& m) {
    // scan is bound here with the lock released. The two properties look up their values on each
    // access.
    nb::class_<DevScanner>(m, "DevScanner", "The base of the scanners of one interface kind.")
        .def("scan", &DevScanner::scan, orvanta::py::ReleasedCall(),
             "Scans the interface: RetData lists \"sn,address,dev_type[,DFU]\" entries.")
        .def_prop_ro("_recv_queue", [](const DevScanner& s) { return s.recvQueue(); })
        .def_prop_ro("_logger", [](const DevScanner& s) {
            // The Python logger with the core logger's name is fetched on each access.
            return nb::module_::import_("logging").attr("getLogger")(s.logger().name());
        });
}

// Order 55 registers DevScanner before the order-60 scanners that derive from it.
const orvanta::py::comm::RegisterBinder reg(orvanta::py::comm::kBindScannerBase, "DevScanner", bindScannerBase);

}  // namespace
