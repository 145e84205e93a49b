// _USBConn and _USBScanner: converter modules behind the USB-to-SPI bridge.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "common/release.hpp"
#include "comm/registry.hpp"
#include "common/enums.hpp"
#include "common/value_caster.hpp"
#include "orvanta/comm/scanner.hpp"
#include "orvanta/comm/usb_connection.hpp"
#include "orvanta/comm/usb_scanner.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::comm::DevConnection;
using orvanta::comm::DevScanner;
using orvanta::comm::USBConn;
using orvanta::comm::USBScanner;
namespace spi = orvanta::comm::spi;

namespace {

// Returns the Python logger that has the same name as the core logger.
nb::object loggerOf(const log::Logger& l) { return nb::module_::import_("logging").attr("getLogger")(l.name()); }

// A frame may come as bytes or as a bytearray; both reach the core as bytes.
Value frameOf(nb::handle cmd) {
    // The bytearray's contents are copied into a bytes Value. Any other object goes through the
    // Value caster.
    if (PyByteArray_Check(cmd.ptr()))
        return Value::bytes(std::string(PyByteArray_AS_STRING(cmd.ptr()), static_cast<std::size_t>(PyByteArray_GET_SIZE(cmd.ptr()))));
    return nb::cast<Value>(cmd);
}

spi::ByteVector bytesOf(nb::handle b) {
    // The Value's byte string is copied into an spi::ByteVector, one element per byte.
    Value v = frameOf(b);
    const std::string& s = v.asBytes();
    return spi::ByteVector(s.begin(), s.end());
}

void bindUsb(nb::module_& m) {
    py::bindEnum<SPITracSeq>(m, "SPI tranaction flow.");
    py::bindEnum<SPIRet>(m, "SPI return code from device.");

    nb::class_<USBConn, DevConnection>(m, "_USBConn")
        .def(nb::init<std::string>(), "sn"_a = "")
        .def("initConnection", &USBConn::initConnection, py::ReleasedCall())
        .def("getConnAvailable", &USBConn::getConnAvailable)
        .def("setConnTimeout", &USBConn::setConnTimeout, "timeout"_a = nb::none())
        .def(
            "sendCmd",
            [](USBConn& c, nb::handle cmd, RspType rspType, double userDelay) {
                // The frame is converted while the lock is held, and the lock is released only
                // around the core send.
                Value frame = frameOf(cmd);
                py::Released release;
                return c.sendCmd(frame, rspType, userDelay);
            },
            "cmd"_a, "rspType"_a = RspType::RSP_NONE, "user_delay"_a = 0.01)
        .def("closeConnection", &USBConn::closeConnection, py::ReleasedCall())
        .def("_USBConn__checkReadback", &USBConn::checkReadback, "readback"_a, "cmd_id"_a = nb::none())
        .def(
            "_USBConn__dumpBytesArray",
            [](const USBConn& c, nb::handle bytes, SPITracSeq seq) { return c.dumpBytesArray(bytesOf(bytes), seq); },
            "byte_array"_a, "seq"_a = SPITracSeq::SEQ_ORIGINAL)
        .def_prop_ro("_usb_serial", &USBConn::usbSerial)
        .def_prop_ro("_logger", [](const USBConn& c) { return loggerOf(c.logger()); });
}

void bindUsbScanner(nb::module_& m) {
    nb::class_<USBScanner, DevScanner>(m, "_USBScanner")
        .def(nb::init<>())
        .def("scan", &USBScanner::scan, py::ReleasedCall());
}

// The connection registers at order 40, after DevConnection at 10, and the scanner at order 60,
// after DevScanner at 55.
const orvanta::py::comm::RegisterBinder regConn(orvanta::py::comm::kBindUsb, "_USBConn", bindUsb);
const orvanta::py::comm::RegisterBinder regScanner(orvanta::py::comm::kBindScanners, "_USBScanner", bindUsbScanner);

}  // namespace
