// orvanta.VYXFpga: FpgaTool, the FPGA image updater that scripts create
// beside the service. Every operation that may talk to the instrument or
// read an image runs without the interpreter lock; the lock is taken back
// only to call a connection written in Python and to call the progress
// callback. Progress lines go to the process's standard output from the core.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/calling_python.hpp"
#include "common/release.hpp"
#include "common/checked_cast.hpp"
#include "common/fast_calls.hpp"
#include "common/args.hpp"
#include "common/module.hpp"
#include "common/value_caster.hpp"
#include "common/web_callback.hpp"
#include "interp/interp.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/log_names.hpp"
#include "orvanta/comm/tcp_connection.hpp"
#include "orvanta/fpga/fpga_tool.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::fpga::FpgaTool;

namespace {

std::string typeNameOf(nb::handle v) { return Py_TYPE(v.ptr())->tp_name; }

std::string bytesArg(nb::handle v, const char* name) {
    if (PyBytes_Check(v.ptr()))
        return std::string(PyBytes_AS_STRING(v.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(v.ptr())));
    if (PyByteArray_Check(v.ptr()))
        return std::string(PyByteArray_AS_STRING(v.ptr()), static_cast<std::size_t>(PyByteArray_GET_SIZE(v.ptr())));
    throw TypeError(std::string(name) + " must be bytes, not " + typeNameOf(v));
}

// A connection object written in Python (or any object offering the three
// exchange operations): each call takes the interpreter lock for itself.
class PyLink final : public fpga::Link {
public:
    explicit PyLink(nb::handle conn) : conn_(std::make_shared<py::PyCallable>(conn)) {}

    std::string sendCmd(std::string line) override {
        py::CallingPython py;
        nb::object rspType = py.getAttr(py.import("orvanta.VYXUtils"), nb::str("_RspType"));
        nb::object rsp = py.getAttr(rspType, nb::str("RSP_LIST"));
        nb::object ret = py.callMethod(conn_->get(), "sendCmd", nb::bytes(line.data(), line.size()), rsp);
        nb::object data = py.getAttrOr(ret, nb::str("RetData"), nb::none());
        if (!py.isTrue(data)) return {};
        if (PyBytes_Check(data.ptr())) return bytesArg(data, "RetData");
        return nb::cast<std::string>(py.str(data));
    }
    bool sendRawBytes(std::string_view data) override {
        py::CallingPython py;
        nb::object ok = py.callMethod(conn_->get(), "sendRawBytes", nb::bytes(data.data(), data.size()));
        return py.isTrue(ok);
    }
    std::string recvRawBytes(std::size_t size) override {
        py::CallingPython py;
        nb::object got = py.callMethod(conn_->get(), "recvRawBytes", nb::int_(size));
        if (!PyBytes_Check(got.ptr()))
            throw TypeError("recvRawBytes must return bytes, not " + typeNameOf(got));
        return std::string(PyBytes_AS_STRING(got.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(got.ptr())));
    }
    bool closeConnection() override {
        py::CallingPython py;
        nb::object ok = py.callMethod(conn_->get(), "closeConnection");
        return py.isTrue(ok);
    }

private:
    std::shared_ptr<py::PyCallable> conn_;
};

// The tool as Python sees it: the progress callback is the object's
// `progress_callback` attribute, read at each event. The tool holds it
// itself, so an event reads it without a look-up; the collector sees it
// through the type's traversal (below). The interpreter lock is taken for an
// event only while an object is set there.
class BoundFpgaTool final : public FpgaTool {
public:
    using FpgaTool::FpgaTool;

    // Under the interpreter lock, as is everything below but the test of
    // callbackSet_.
    nb::object callback() const { return callback_.is_valid() ? callback_ : nb::none(); }
    void setCallback(nb::handle callback) {
        callback_ = nb::borrow(callback);
        callbackSet_.store(!callback.is_none(), std::memory_order_release);
    }

    static int traverse(PyObject* self, visitproc visit, void* arg) {
        if (PyObject** dict = py::interp::instanceDictSlot(self)) Py_VISIT(*dict);
        if (nb::inst_ready(self)) Py_VISIT(nb::inst_ptr<BoundFpgaTool>(self)->callback_.ptr());
        Py_VISIT(Py_TYPE(self));
        return 0;
    }
    static int clear(PyObject* self) {
        if (PyObject** dict = py::interp::instanceDictSlot(self)) Py_CLEAR(*dict);
        if (nb::inst_ready(self)) nb::inst_ptr<BoundFpgaTool>(self)->setCallback(nb::none());
        return 0;
    }

protected:
    // Events come from the programming, run inside a py::ReleasedForCallbacks
    // (common/fast_calls.hpp), or from any other operation, which takes the
    // lock the general way.
    void reportProgress(std::string_view stage, std::uint64_t done, std::uint64_t total) override {
        if (!callbackSet_.load(std::memory_order_acquire)) return;
        py::callProgress(callback_, stage, done, total);
    }

private:
    // Empty until set: a tool may be made without the interpreter lock,
    // where no reference count may change.
    nb::object callback_;
    std::atomic<bool> callbackSet_{false};
};

PyType_Slot toolSlots[] = {{Py_tp_traverse, reinterpret_cast<void*>(&BoundFpgaTool::traverse)},
                           {Py_tp_clear, reinterpret_cast<void*>(&BoundFpgaTool::clear)},
                           {0, nullptr}};

// The progress lines go to the process's standard output; what the script
// printed before is written out first.
void flushPythonStdout() {
    nb::handle out = PySys_GetObject("stdout");  // borrowed
    if (!out.is_valid() || out.is_none()) return;
    py::CallingPython py;
    try {
        py.callMethod(out, "flush");
    } catch (nb::python_error&) {
        // Dropped, as a failed flush of the script's stream is no failure of the update.
    }
}

// Python's int() of a number, refusing anything that is not one.
std::int64_t integerArg(nb::handle v, const char* name) {
    PyObject* o = v.ptr();
    if (PyFloat_Check(o)) {
        const double d = PyFloat_AS_DOUBLE(o);
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw Failure("OverflowError", "integer out of range");
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (!PyLong_Check(o) && !PyIndex_Check(o))
        throw TypeError(std::string(name) + " must be a number, not " + typeNameOf(v));
    nb::object n = nb::borrow(v);
    if (!PyLong_Check(o)) {
        py::CallingPython py;
        n = py.index(v);
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (overflow) throw Failure("OverflowError", std::string(name) + " out of range");
    return value;
}

// A command argument: bytes as they are, anything else as its text form.
std::string argumentBytes(nb::handle v) {
    if (PyBytes_Check(v.ptr())) return bytesArg(v, "argument");
    return nb::cast<std::string>(nb::str(v));
}

// A command: text (sent as UTF-8) or bytes.
std::string commandBytes(nb::handle v) {
    if (PyUnicode_Check(v.ptr())) return py::utf8(v);
    return bytesArg(v, "cmd");
}

std::size_t sizeArg(long size) {
    if (size < 0) throw ValueError("negative buffersize in recv");
    return static_cast<std::size_t>(size);
}

nb::object received(const std::string& data, bool decode) {
    if (decode) return nb::str(data.data(), data.size());
    return nb::bytes(data.data(), data.size());
}

// A programming, run without the interpreter lock but for its progress
// callback: a stop kept meanwhile is what the call raises, whatever else
// ended it (a raising callback is its context).
template <class Fn>
auto programming(Fn&& fn) {
    flushPythonStdout();
    try {
        py::ReleasedForCallbacks release;
        return std::forward<Fn>(fn)();
    } catch (nb::python_error& e) {
        e.restore();
        py::raiseStopOverError();
        throw nb::python_error();
    }
}

// An operation run without the interpreter lock.
template <class R, class... A>
auto toolOp(R (FpgaTool::*fn)(A...)) {
    return [fn](BoundFpgaTool& t, A... args) -> R {
        py::Released release;
        return (t.*fn)(std::forward<A>(args)...);
    };
}

// A command operation with one argument, bound as (self, argument).
auto withArgument(std::string (FpgaTool::*fn)(std::string_view)) {
    return [fn](BoundFpgaTool& t, nb::handle arg) {
        const std::string bytes = argumentBytes(arg);
        py::Released release;
        return (t.*fn)(bytes);
    };
}

void construct(BoundFpgaTool* self, nb::handle connection, nb::handle address, nb::handle port, nb::handle key) {
    std::optional<std::string> host = py::optionalText(address, "address");
    const std::int64_t portNumber = integerArg(port, "port");
    std::optional<std::string> imageKey = py::optionalText(key, "key");
    if (!connection.is_none()) {
        std::shared_ptr<fpga::Link> link;
        std::shared_ptr<comm::TcpConnection> tcp;
        // A _TCPConn itself (not a subclass that may change its exchanges)
        // is used directly, without going through the interpreter.
        if (nb::try_cast(connection, tcp) && tcp &&
            connection.type().is(nb::module_::import_("orvanta.VYXCommService").attr("_TCPConn")))
            link = std::make_shared<fpga::TcpLink>(tcp);
        else
            link = std::make_shared<PyLink>(connection);
        new (self) BoundFpgaTool(std::move(link), std::move(imageKey));
        return;
    }
    if (!host) throw ValueError("Either connection or address must be provided");
    // The LAN connection's module is loaded only by a tool that opens its own.
    nb::module_::import_("orvanta.VYXCommService");
    if (portNumber < INT32_MIN || portNumber > INT32_MAX) throw Failure("OverflowError", "port must be 0-65535.");
    // An interrupt kept while the connection is made is raised at Python's
    // next check, just after: raised from here, the tool would count as
    // never made and its open connection would never be closed.
    py::Released release{py::Released::KeepPending{}};
    new (self) BoundFpgaTool(*host, static_cast<int>(portNumber), std::move(imageKey));
}

using ToolClass = nb::class_<BoundFpgaTool>;

// ---- the module's binders ----

void configureLogging(nb::module_& m) {
    nb::object logging = nb::module_::import_("logging");
    nb::list handlers;
    handlers.append(logging.attr("StreamHandler")(nb::module_::import_("sys").attr("stdout")));
    // Not forced: a process whose logging is configured keeps its own.
    logging.attr("basicConfig")("level"_a = logging.attr("INFO"), "handlers"_a = handlers,
                                "format"_a = "%(asctime)s - %(name)s [%(levelname)s] %(message)s");
    m.attr("logger") = logging.attr("getLogger")(log::names::kFpga);
}

void bindConstants(nb::module_& m) {
    m.attr("_RECV_SIZE") = fpga::kRecvSize;
    m.attr("_FPGA_FW_VER_MIN") = fpga::kFpgaFwVerMin;
    m.attr("_FPGA_VER_MIN_DEV32") = fpga::kFpgaVerMinDev32;
    nb::list whitelist;
    for (std::int64_t t : fpga::kDeviceWhitelist) whitelist.append(t);
    m.attr("_DEVICE_WHITELIST") = whitelist;
}

// Construction and the raw exchange of lines.
void bindExchanges(ToolClass& cls) {
    cls
        .def(
            "__init__",
            [](nb::pointer_and_handle<BoundFpgaTool> v, nb::handle connection, nb::handle address, nb::handle port,
               nb::handle key) {
                construct(v.p, connection, address, port, key);
                const bool own = v.p->ownsConnection();
                nb::object conn = own ? nb::cast(v.p->ownConnection()) : nb::borrow(connection);
                py::CallingPython py;
                py.setAttr(v.h, nb::str("_conn"), conn);
                py.setAttr(v.h, nb::str("_owns_conn"), nb::bool_(own));
                v.p->setCallback(nb::none());
            },
            "connection"_a = nb::none(), "address"_a = nb::none(), "port"_a = 5025, "key"_a = nb::none(),
            nb::sig("def __init__(self, connection: object | None = None, address: str | None = None, "
                    "port: int | float = 5025, key: str | None = None) -> None"))
        .def(
            "_getRecv",
            [](BoundFpgaTool& t, bool log_print, long size, bool isdecode) {
                const std::size_t n = sizeArg(size);
                const std::string got = py::released([&] { return t.getRecv(log_print, n, isdecode); });
                return received(got, isdecode);
            },
            "log_print"_a = false, "size"_a = fpga::kRecvSize, "isdecode"_a = true,
            nb::sig("def _getRecv(self, log_print: bool = False, size: int = 1024, isdecode: bool = True) -> str | bytes"))
        .def(
            "_sendCmd",
            [](BoundFpgaTool& t, nb::handle cmd, bool log_print, long size, bool isdecode) {
                const std::string line = commandBytes(cmd);
                const std::size_t n = sizeArg(size);
                const std::string got = py::released([&] { return t.sendCmd(line, log_print, n, isdecode); });
                return received(got, isdecode);
            },
            "cmd"_a, "log_print"_a = false, "size"_a = fpga::kRecvSize, "isdecode"_a = true,
            nb::sig("def _sendCmd(self, cmd: str | bytes, log_print: bool = False, size: int = 1024, "
                    "isdecode: bool = True) -> str | bytes"));
}

// The update's single steps, and the image file's checks.
void bindSteps(ToolClass& cls) {
    cls
        .def("_fpgaCtrlInit", toolOp(&FpgaTool::fpgaCtrlInit))
        .def("_fpgaGetId", toolOp(&FpgaTool::fpgaGetId))
        .def("_fpgaGetVersion", toolOp(&FpgaTool::fpgaGetVersion))
        .def("_fpgaCfgMode", withArgument(&FpgaTool::fpgaCfgMode), "mode"_a)
        .def("_fpgaErase", withArgument(&FpgaTool::fpgaErase), "erase_bits"_a)
        .def("_fpgaRstPagePtr", withArgument(&FpgaTool::fpgaRstPagePtr), "section"_a)
        .def(
            "_fpgaProgram",
            [](BoundFpgaTool& t, nb::handle data_block) {
                const std::string block = bytesArg(data_block, "data_block");
                py::Released release;
                return t.fpgaProgram(block);
            },
            "data_block"_a, nb::sig("def _fpgaProgram(self, data_block: bytes | bytearray) -> bool"))
        .def("_fpgaRead",
             [](BoundFpgaTool& t) {
                 const std::string page = py::released([&] { return t.fpgaRead(); });
                 return nb::bytes(page.data(), page.size());
             })
        .def("_fpgaDone", toolOp(&FpgaTool::fpgaDone))
        .def("_fpgaRefresh", toolOp(&FpgaTool::fpgaRefresh))
        .def("_fpgaGetInfo", toolOp(&FpgaTool::fpgaGetInfo))
        .def("_fpgaGetControlFwVer", toolOp(&FpgaTool::fpgaGetControlFwVer))
        .def("_fpgaGetSerialNumber", toolOp(&FpgaTool::fpgaGetSerialNumber))
        .def(
            "_fpgaProgramFile",
            [](BoundFpgaTool& t, nb::handle image_path, nb::handle device_type) {
                const std::string path = py::strictPath(image_path, "image_path");
                const std::int64_t type = integerArg(device_type, "device_type");
                return programming([&] { return t.fpgaProgramFile(path, type); });
            },
            "image_path"_a.none(), "device_type"_a = 28,
            nb::sig("def _fpgaProgramFile(self, image_path: str, device_type: int | float = 28) -> bool"))
        .def("_checkControlFwVersion", toolOp(&FpgaTool::checkControlFwVersion))
        .def(
            "_checkUpdateFile",
            [](BoundFpgaTool& t, nb::handle image_path) {
                const std::string path = py::strictPath(image_path, "image_path");
                py::Released release;
                return t.checkUpdateFile(path);
            },
            "image_path"_a.none(), nb::sig("def _checkUpdateFile(self, image_path: str) -> bool"))
        .def(
            "_checkFileHeader",
            [](BoundFpgaTool& t, nb::handle image_path, nb::handle device_type) {
                const std::string path = py::strictPath(image_path, "image_path");
                std::optional<std::int64_t> type;
                if (!device_type.is_none()) type = integerArg(device_type, "device_type");
                py::Released release;
                return t.checkFileHeader(path, type);
            },
            "image_path"_a.none(), "device_type"_a = nb::none(),
            nb::sig("def _checkFileHeader(self, image_path: str, device_type: int | float | None = None) -> bool"));
}

// What scripts call: bring-up, the whole update, its progress reports.
void bindOperations(ToolClass& cls) {
    cls
        .def(
            "initFpga",
            [](BoundFpgaTool& t, nb::handle device_type, nb::handle disable_fw_check) {
                const std::int64_t type = integerArg(device_type, "device_type");
                const bool disable = py::truthArg(disable_fw_check);
                py::Released release;
                return t.initFpga(type, disable);
            },
            "device_type"_a.none(), "disable_fw_check"_a.none() = false,
            nb::sig("def initFpga(self, device_type: int | float, disable_fw_check: bool = False) -> "
                    "orvanta.VYXUtils.RetType"),
            "Puts the instrument's FPGA in configuration mode and reads its id and version, checked against the "
            "minimum unless disable_fw_check.")
        .def(
            "set_progress_callback",
            [](BoundFpgaTool& t, nb::handle callback) { t.setCallback(callback); },
            "callback"_a.none(),
            nb::sig("def set_progress_callback(self, callback: typing.Callable[[str, int, int], object] | None) -> "
                    "None"),
            "Sets the callable that receives progress reports (None stops them).")
        .def(
            "processFpgaUpdate",
            [](BoundFpgaTool& t, nb::handle image_path, nb::handle device_type) {
                std::optional<std::string> path;
                if (!image_path.is_none()) path = py::strictPath(image_path, "image_path");
                const std::int64_t type = integerArg(device_type, "device_type");
                return programming([&] { return t.processFpgaUpdate(path, type); });
            },
            "image_path"_a.none() = nb::none(), "device_type"_a = 32,
            nb::sig("def processFpgaUpdate(self, image_path: str | None = None, device_type: int | float = 32) -> "
                    "orvanta.VYXUtils.RetType"),
            "Checks the image file (.bin, or an authenticated .qbin), programs the FPGA (erasing first where the "
            "device type needs it) and reads it back to verify, "
            "reporting progress to the callback.")
        .def("disconnect", toolOp(&FpgaTool::disconnect), "Closes the connection the tool opened itself.")
        .def_prop_rw(
            "progress_callback", [](BoundFpgaTool& t) { return t.callback(); },
            [](BoundFpgaTool& t, nb::handle callback) { t.setCallback(callback); },
            nb::for_getter(nb::sig("def progress_callback(self) -> typing.Callable[[str, int, int], object] | None")),
            nb::for_setter(nb::sig("def progress_callback(self, value: typing.Callable[[str, int, int], object] | None, "
                                   "/) -> None")),
            nb::for_setter(nb::arg("value").none()));
}

}  // namespace

NB_MODULE(VYXFpga, m) {
    py::setUpModule();
    m.doc() = "The FPGA image updater (FpgaTool). Importing it sets up logging (INFO to standard output) unless "
              "the process configured logging before.";
    py::importFoundation();
    configureLogging(m);
    bindConstants(m);

    ToolClass cls(m, "FpgaTool", nb::dynamic_attr(), nb::type_slots(toolSlots), "Updates an instrument's FPGA image.");
    bindExchanges(cls);
    bindSteps(cls);
    bindOperations(cls);
}
