// orvanta.OrvantaService: the service object scripts create. The core does
// the work; this binding supplies what only the interpreter can do (the
// package version, the logging set-up, the device class look-up by module
// and name, printing: service/host.cpp), the saved state
// (service/saved_state.cpp) and the forwarding of every other name to a
// device (service/forwarding.cpp). This file is the module's table.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/calling_python.hpp"
#include "common/checked_cast.hpp"
#include "common/fast_calls.hpp"
#include "common/args.hpp"
#include "common/module.hpp"
#include "common/interrupts.hpp"
#include "common/release.hpp"
#include "common/value_caster.hpp"
#include "common/web_callback.hpp"
#include "orvanta/base/errors.hpp"
#include "service/service_binding.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::service::OrvantaService;
using namespace orvanta::servicebind;

namespace {

// This text is both printed and raised as the ImportError when a dependency module is missing.
constexpr const char* kLoadFailed =
    "[OrvantaService] lib exist but some packages loading failed, please check pip install -r requirements.txt";

// ---- argument conversions ------------------------------------------------------------

std::int64_t devTypeArg(nb::handle v) {
    // Anything with __index__ (int, bool, int-like types) converts directly, with a checked cast
    // that raises if the value does not fit in int64.
    if (PyIndex_Check(v.ptr())) return py::castAs<std::int64_t>(v, "dev_type", "a number");
    // Apart from index types, only a float gets past this point; a str, for example, raises a
    // TypeError that names its type.
    if (!PyFloat_Check(v.ptr())) throw TypeError(std::string("dev_type must be a number, not ") + Py_TYPE(v.ptr())->tp_name);
    // Truncated as int() truncates a float: from its own value.
    nb::object n = nb::steal(PyLong_FromDouble(PyFloat_AS_DOUBLE(v.ptr())));
    // PyLong_FromDouble fails on NaN or an infinity and leaves the Python error pending, which is
    // raised as it is. For example, 7.9 becomes 7 and -7.9 becomes -7.
    if (!n.is_valid()) throw nb::python_error();
    return py::castAs<std::int64_t>(n, "dev_type", "a number");
}

// Three routes are tried in turn: a member of the bound enumeration, a nanobind cast, and finally
// a call to the Python DevInterface class with the value, such as an int.
DevInterface interfaceArg(nb::handle v) {
    if (auto own = py::ownMember<DevInterface>(v)) return *own;
    DevInterface i;
    if (nb::try_cast<DevInterface>(v, i)) return i;
    py::CallingPython py;
    nb::object member = py.callMethod(py.import("orvanta.VYXPublic"), "DevInterface", v);
    // The enumeration's own call gives one of its members, read without the
    // enum module's Python code; anything else came from a class a script
    // put in its place.
    if (auto own = py::ownMember<DevInterface>(member)) return *own;
    throw TypeError(std::string("DevInterface() must give a DevInterface, not ") + Py_TYPE(member.ptr())->tp_name);
}

void importModules(nb::module_& m) {
    const char* names[] = {"orvanta",         "orvanta.VYXCommService", "orvanta.vyxdev.device",
                           "orvanta.VYXLogging", "orvanta.VYXPublic",   "orvanta.VYXUtils"};
    try {
        try {
            // Each module is imported by name in order; the first one that fails stops the loop.
            for (const char* name : names) moduleNamed(name);
        } catch (const base::Interrupted&) {
            // A stop while a module loads: raised as the import's own error,
            // which the failed initialisation chains.
            py::raisePendingInterrupt();
            // The stop is rethrown as it is. The outer handler catches only python_error, so an
            // Interrupted passes straight through.
            throw;
        }
    } catch (nb::python_error& e) {
        // Only a missing module gets the report below; any other import failure propagates
        // unchanged.
        if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        // The host application keeps running: the failure is reported and
        // raised, never ended with the process.
        py::CallingPython py;
        py.callMethod(py.import("builtins"), "print", kLoadFailed);
        // The original error's traceback is printed after the message.
        py.callMethod(py.import("traceback"), "print_exception", e.value());
        // The new ImportError carries the same message. PyException_SetCause steals a reference,
        // hence the inc_ref, and makes the original error the __cause__.
        nb::object err = py.call(PyExc_ImportError, kLoadFailed);
        PyException_SetCause(err.ptr(), e.value().inc_ref().ptr());
        PyErr_SetObject(PyExc_ImportError, err.ptr());
        // The python_error picks up the ImportError just set, so the module's initialisation fails
        // with it, chained to the ModuleNotFoundError.
        throw nb::python_error();
    }
    (void)m;
}

// For the calls that log while holding the interpreter lock.
constexpr nb::call_guard<py::RaisePending> raisePending{};

}  // namespace

NB_MODULE(OrvantaService, m) {
    orvanta::py::setUpModule();
    m.doc() = "The service a script creates: it scans, initialises instruments by serial number and forwards "
              "service.<operation>(sn, ...) to them; a call answers what the device operation answers (a RetType but "
              "for hexPatternToIntMatrix's matrix and the Pellin's get_disabled_methods and is_method_disabled), or "
              "a RetType when it cannot reach the operation.";
    // Dependencies are imported before any type is bound, so a missing one fails the import before
    // anything is registered.
    importModules(m);

    // The forwarder type is added before the class whose type slots are built on forwarderFor.
    addForwarderType(m);

    // The slots from attributeOwnerSlots, together with useOwnGetattr at the end, route any name
    // the class does not define to forwarderFor.
    nb::class_<OrvantaService>(m, "OrvantaService", nb::dynamic_attr(),
                               nb::type_slots(py::attributeOwnerSlots<&forwarderFor>()),
                               "The entry point: scan, initialise, operate. Any other attribute is a device "
                               "operation, called as service.<operation>(sn, ...): it answers what the device operation answers (a "
                               "RetType but for hexPatternToIntMatrix's matrix and the Pellin's "
                               "get_disabled_methods and is_method_disabled), or a RetType when the serial number "
                               "names no device or the call fails.")
        .def(
            "__init__",
            [](nb::pointer_and_handle<OrvantaService> self, nb::handle webCallback, nb::handle webClientId,
               nb::handle workingRoot) {
                // None gives no id; any other value must convert to text, and the error names
                // web_client_id.
                std::optional<std::string> id = py::optionalText(webClientId, "web_client_id");
                std::optional<std::string> root;
                // A None root stays empty, and the core then uses the current folder as the
                // docstring describes.
                if (!workingRoot.is_none()) root = py::pathText(workingRoot);
                // The service is constructed in place in the storage nanobind set aside for self.
                new (self.p) OrvantaService(makeHost(), py::toWebCallback(webCallback), std::move(id), std::move(root));
                // Once the object exists, its instance dictionary gets an empty dict under the
                // saved key for "scan_dfu"; dynamic_attr provides that dictionary.
                instanceDict(self.h)[savedKey("scan_dfu").c_str()] = nb::dict();
            },
            "web_callback"_a.none() = nb::none(), "web_client_id"_a.none() = nb::none(),
            "working_root"_a.none() = nb::none(),
            nb::sig("def __init__(self, web_callback: collections.abc.Callable[..., object] | None = None, "
                    "web_client_id: str | None = None, working_root: str | os.PathLike[str] | None = None) -> None"),
            "Starts the service: the working root (the current folder unless given) with its \"files\" and "
            "\"orvanta_log\" folders, logging and communication; web mode with a web callback and a client id.")
        .def("__reduce__",
             [](nb::handle self) { return nb::make_tuple(self.type(), nb::tuple(), getState(self)); })
        .def("__getstate__", &getState)
        .def("__setstate__", &setState, "state"_a)
        .def("__dealloc__", [](OrvantaService& s) { s.dealloc(); }, raisePending)
        .def_prop_ro("running", &OrvantaService::running)
        .def_prop_ro("version", &OrvantaService::version)
        .def_prop_ro("web_client_id", &OrvantaService::webClientId)
        .def("_createDirectory", [](OrvantaService& s, nb::handle d) { return s.createDirectory(py::pathBytes(d)); },
             "directory"_a, raisePending)
        .def("queryOrvantaVer", &OrvantaService::queryOrvantaVer,
             "The package's version: RetData is the version text.")
        .def("_setWebCallback",
             [](OrvantaService& s, nb::handle cb) { s.setWebCallback(py::toWebCallback(cb)); },
             "web_callback"_a.none(), raisePending)
        .def(
            "setRootDirectory",
            [](OrvantaService& s, nb::handle baseDir, nb::handle filesName, nb::handle logName) {
                std::optional<std::string> base;
                std::string files, logs;
                // Path conversions that fail do not raise: they become the RetType from
                // rootDirectoryError.
                try {
                    if (!baseDir.is_none()) base = py::pathText(baseDir);
                    files = py::pathText(filesName);
                    logs = py::pathText(logName);
                } catch (nb::python_error& e) {
                    // matches accepts any subclass of Exception. BaseException-only errors such as
                    // SystemExit are rethrown.
                    if (!e.matches(PyExc_Exception)) throw;
                    return s.rootDirectoryError(text(e.value()));
                } catch (const base::Interrupted&) {
                    // A path's own code raised a stop: the call's, never its answer.
                    throw;
                } catch (const std::exception& e) {
                    return s.rootDirectoryError(e.what());
                }
                // A base of nullopt, which comes from base_dir=None, is passed through to the core
                // as it is.
                return s.setRootDirectory(base, files, logs);
            },
            "base_dir"_a.none() = nb::none(), "files_dir_name"_a.none() = "files",
            "log_dir_name"_a.none() = "orvanta_log", raisePending,
            nb::sig("def setRootDirectory(self, base_dir: str | os.PathLike[str] | None = None, "
                    "files_dir_name: str | os.PathLike[str] = 'files', "
                    "log_dir_name: str | os.PathLike[str] = 'orvanta_log') -> orvanta.VYXUtils.RetType"),
            "Moves the working root and its table-file and log folders (created when missing); RetData as "
            "getRootDirectory's.")
        .def("getRootDirectory", &OrvantaService::getRootDirectory,
             "The folders in use: RetData maps \"root_directory\", \"files_dir\" and \"log_dir\" to their paths.")
        .def(
            "scanDevices",
            [](OrvantaService& s, nb::handle interface, nb::handle callback, nb::handle keepDevs) -> nb::object {
                // keepDevs must be a list. Entries that are not str are skipped without an error.
                if (!PyList_Check(keepDevs.ptr()))
                    throw TypeError(std::string("keepDevs must be a list, not ") + Py_TYPE(keepDevs.ptr())->tp_name);
                std::vector<std::string> keep;
                for (nb::handle k : py::itemsOf(keepDevs))
                    if (PyUnicode_Check(k.ptr())) keep.push_back(py::utf8(k));
                bool withCallback = false;
                {
                    py::CallingPython py;
                    // The callback is tested with Python's truth rules, so None or any other falsy
                    // object means no callback.
                    withCallback = py.isTrue(callback);
                }
                // With no callback, scan stays an empty function.
                service::ScanFunction scan;
                if (withCallback) {
                    // The reference from ref is captured by value, so the callback stays held for
                    // as long as any copy of scan exists.
                    PyRef fn = ref(callback);
                    scan = [fn](ScanMode mode, DevInterface i) {
                        // scan runs inside scanDevices while the lock is released, so each call
                        // takes the interpreter back for itself.
                        py::CallingPython py;
                        nb::object ret = py.call(fn->get(), mode, i);
                        // A callback result that is not a RetType raises a conversion error naming
                        // "callback()'s result".
                        return py::castAs<std::shared_ptr<RetType>>(ret, "callback()'s result", "RetType");
                    };
                }
                // The interface is converted before the lock is released, because interfaceArg may
                // call the Python DevInterface class.
                DevInterface i = interfaceArg(interface);
                std::shared_ptr<RetType> ret;
                {
                    // The lock is released only for the scan. It is held again before nb::cast
                    // builds the result.
                    py::Released release;
                    ret = s.scanDevices(i, scan, keep);
                }
                return nb::cast(ret);
            },
            "interface"_a.none() = DevInterface::LAN, "callback"_a.none() = nb::none(),
            "keepDevs"_a.none() = nb::list(),
            nb::sig("def scanDevices(self, interface: orvanta.VYXPublic.DevInterface | int = "
                    "orvanta.VYXPublic.DevInterface.LAN, callback: collections.abc.Callable[[orvanta.VYXUtils.ScanMode, "
                    "orvanta.VYXPublic.DevInterface], orvanta.VYXUtils.RetType] | None = None, "
                    "keepDevs: list[str] = []) -> orvanta.VYXUtils.RetType"),
            "Drops the devices initialised so far (but keepDevs when a callback is given), scans the interfaces "
            "given and keeps what it found for initDev; RetData lists \"sn,address,dev_type[,DFU]\" entries.")
        .def(
            "getScanInfo",
            [](const OrvantaService& s, nb::handle sn, nb::handle filter) {
                ScanFilter f = ScanFilter::ALL;
                // A filter that cannot convert (None, a str) silently means ALL, and f is set
                // again in case the failed cast touched it.
                if (!nb::try_cast<ScanFilter>(filter, f)) f = ScanFilter::ALL;
                // With sn None, the whole scan table is queried.
                return s.getScanInfo(py::optionalText(sn, "sn"), f);
            },
            "sn"_a.none() = nb::none(), "filter"_a.none() = ScanFilter::ALL, raisePending,
            nb::sig("def getScanInfo(self, sn: str | None = None, filter: orvanta.VYXPublic.ScanFilter = "
                    "orvanta.VYXPublic.ScanFilter.ALL) -> orvanta.VYXUtils.RetType"),
            "The last scan's findings, of one serial number or filtered by DFU state: RetData maps serial number to "
            "(address, device type, DFU flag).")
        .def(
            "initDev",
            [](OrvantaService& s, nb::handle sn, nb::handle address, nb::handle devType, nb::handle custom) {
                std::string serial = py::strictText(sn, "sn");
                std::string addr = py::strictText(address, "address");
                std::int64_t type = devTypeArg(devType);
                const bool c = py::truthArg(custom);
                // All three arguments have been converted under the lock; it is released only
                // while initDev talks to the instrument.
                py::Released release;
                return s.initDev(serial, addr, type, c);
            },
            "sn"_a.none(), "address"_a.none() = "", "dev_type"_a.none() = -1,
            "is_custom_calibration"_a.none() = false,
            nb::sig("def initDev(self, sn: str, address: str = '', dev_type: int = -1, "
                    "is_custom_calibration: bool = False) -> orvanta.VYXUtils.RetType"),
            "Connects to the instrument and brings it up: by the scan's record of sn, or directly by address and "
            "device type; afterwards service.<operation>(sn, ...) reaches it.")
        .def("DeInitDev",
             [](OrvantaService& s, nb::handle sn) {
                 std::string serial = py::strictText(sn, "sn");
                 py::Released release;
                 // The lock is released only for the device call, after sn is converted.
                 return s.DeInitDev(serial);
             },
             "sn"_a.none(), nb::sig("def DeInitDev(self, sn: str) -> orvanta.VYXUtils.RetType"),
             "Drops the device of sn from the service (in web mode the host is told); its connection stays "
             "open until sn is connected again.")
        .def("getDeviceConnection",
             [](const OrvantaService& s, nb::handle sn) { return s.getDeviceConnection(py::strictText(sn, "sn")); },
             "sn"_a.none(), raisePending, nb::sig("def getDeviceConnection(self, sn: str) -> orvanta.VYXUtils.RetType"),
             "The connection the device of sn uses: RetData is the connection object.")
        .def(
            "_parseScanedResult",
            [](OrvantaService& s, nb::list devList) {
                Value::List entries;
                // Each entry becomes a Value before the core parses the list.
                for (nb::handle e : py::itemsOf(devList)) entries.push_back(py::toValue(e));
                service::ScanTable table = s.parseScanedResult(entries);
                // The caller's own list object is emptied and refilled from entries, so any change
                // parseScanedResult makes to them shows up in that list.
                devList.clear();
                for (const Value& e : entries) devList.append(py::fromValue(e));
                nb::dict out;
                for (const auto& [sn, rec] : table)
                    out[nb::str(sn.c_str())] = nb::make_tuple(rec.address, rec.devType, rec.dfu);
                return out;
            },
            "dev_list"_a, raisePending)
        .def(
            "_testDoc",
            [](OrvantaService&, nb::handle sn, nb::handle args) {
                if (!PyUnicode_Check(sn.ptr())) throw TypeError("sn must be str");
                if (!PyTuple_Check(args.ptr())) throw TypeError("args must be tuple");
                // Once both type checks pass, the answer is always LAN.
                return DevInterface::LAN;
            },
            "sn"_a.none(), "args"_a.none());
    // Applied after every method above is defined on the class.
    py::useOwnGetattr(m.attr("OrvantaService"));

    nb::list all;
    all.append("OrvantaService");
    // A star import of the module gives only OrvantaService.
    m.attr("__all__") = all;
}
