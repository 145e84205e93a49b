// VYXCommService: the local communication service.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <string>
#include <utility>
#include <vector>

#include "common/release.hpp"
#include "comm/registry.hpp"
#include "common/checked_cast.hpp"
#include "common/enums.hpp"
#include "common/value_caster.hpp"
#include "orvanta/comm/comm_service.hpp"
#include "orvanta/vornet/cell_status.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::comm::VYXCommService;

namespace {

// A logging configuration names only the logging package's own handlers,
// formatters and filters; anything that would import or call other code (a
// "()" factory, another class, an "ext://" or "cfg://" reference) is refused
// before the configuration is applied. The standard streams are the one kind
// of reference allowed, as plain data of where records go.
void checkLogConfig(const nb::dict& config) {
    nb::module_ logging = nb::module_::import_("logging");
    const std::pair<const char*, nb::object> sections[] = {
        {"handlers", logging.attr("Handler")}, {"formatters", logging.attr("Formatter")}, {"filters", logging.attr("Filter")}};
    // Accepts only a dotted str whose part before the last dot is exactly "logging" or
    // "logging.handlers" and whose last part is a type derived from base. For example,
    // "logging.handlers.RotatingFileHandler" splits into "logging.handlers" and
    // "RotatingFileHandler" and passes under handlers. "StreamHandler" has no dot and fails.
    // "logging.Formatter" fails under handlers because it does not derive from Handler.
    auto ownClass = [&](nb::handle name, nb::handle base) {
        if (!nb::isinstance<nb::str>(name)) return false;
        std::string text = py::utf8(name);
        auto dot = text.rfind('.');
        if (dot == std::string::npos) return false;
        std::string module = text.substr(0, dot);
        if (module != "logging" && module != "logging.handlers") return false;
        // Only the two fixed module names ever reach the import. A missing attribute yields None,
        // which fails PyType_Check instead of raising AttributeError.
        nb::object cls = nb::getattr(nb::module_::import_(module.c_str()), text.substr(dot + 1).c_str(), nb::none());
        // Only a result of exactly 1 counts as a subclass, so an error result of -1 also refuses
        // the name.
        return PyType_Check(cls.ptr()) && PyObject_IsSubclass(cls.ptr(), base.ptr()) == 1;
    };
    for (const auto& [section, base] : sections) {
        // A missing or non-dict section is skipped by this class check, but the tree walk below
        // still visits it.
        if (!config.contains(section)) continue;
        nb::object entries = config[section];
        if (!nb::isinstance<nb::dict>(entries)) continue;
        for (auto [name, entry] : nb::borrow<nb::dict>(entries)) {
            // Entries that are not dicts, or that have no "class", are left to the tree walk,
            // which looks for factories and references in them.
            if (!nb::isinstance<nb::dict>(entry) || !nb::borrow<nb::dict>(entry).contains("class")) continue;
            nb::object cls = entry["class"];
            if (!ownClass(cls, base))
                throw nb::value_error(("logging configuration names a class outside the logging package: " +
                                       nb::cast<std::string>(nb::repr(cls)))
                                          .c_str());
        }
    }
    // The whole tree, for factories and references at any depth. JSON text
    // holds no cycles, and the reader bounded its depth.
    std::vector<nb::object> pending{nb::borrow(config)};
    // An explicit stack gives a depth-first walk with no recursion, so a deep tree costs memory
    // rather than C stack.
    while (!pending.empty()) {
        nb::object v = std::move(pending.back());
        pending.pop_back();
        if (nb::isinstance<nb::dict>(v)) {
            for (auto [key, item] : nb::borrow<nb::dict>(v)) {
                // Only a str key equal to "()" is refused. Other keys are not inspected, but their
                // values are still pushed and walked.
                if (nb::isinstance<nb::str>(key) && PyUnicode_CompareWithASCIIString(key.ptr(), "()") == 0)
                    throw nb::value_error("logging configuration names a factory (\"()\")");
                pending.push_back(nb::borrow(item));
            }
        } else if (nb::isinstance<nb::list>(v)) {
            // Only dicts, lists and str need handling, because json.load with default hooks
            // produces no other containers.
            for (nb::handle item : nb::borrow<nb::list>(v)) pending.push_back(nb::borrow(item));
        } else if (nb::isinstance<nb::str>(v)) {
            std::string text = py::utf8(v);
            if ((text.starts_with("ext://") || text.starts_with("cfg://")) && text != "ext://sys.stdout" &&
                text != "ext://sys.stderr")
                throw nb::value_error(("logging configuration refers to an object: " + text).c_str());
        }
    }
}

// The logging configuration of log_path is read as data (a JSON object in
// the form of logging.config.dictConfig), never as code; loggers that exist
// already keep working.
void applyLogConfig(nb::handle logPath) {
    // Only str or os.PathLike is accepted, so a bytes path raises TypeError here. An error from
    // PyObject_IsInstance (-1) also counts as not a path.
    if (!nb::isinstance<nb::str>(logPath) &&
        PyObject_IsInstance(logPath.ptr(), nb::module_::import_("os").attr("PathLike").ptr()) != 1)
        throw nb::type_error(("log_path must be a path (str or os.PathLike), not " +
                              nb::cast<std::string>(logPath.type().attr("__name__")))
                                 .c_str());
    nb::object json = nb::module_::import_("json");
    nb::object builtins = nb::module_::import_("builtins");
    nb::object file = builtins.attr("open")(logPath, "r", nb::arg("encoding") = "utf-8");
    nb::object config;
    // The file is closed on both paths: a JSON decode error closes it and then rethrows the
    // original exception unchanged.
    try {
        config = json.attr("load")(file);
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    // dictConfig needs a mapping at the top, so a JSON array or scalar is refused before any
    // checking.
    if (!nb::isinstance<nb::dict>(config)) throw nb::value_error("logging configuration must be a JSON object");
    checkLogConfig(nb::borrow<nb::dict>(config));
    // This is set after the check and overrides any value the file gave. The check must come
    // before dictConfig, because applying the configuration is what would import or call the named
    // objects.
    config["disable_existing_loggers"] = false;
    nb::module_::import_("logging.config").attr("dictConfig")(config);
}

// Python passes sendDevice(sn, cmd[, rspType[, user_delay]]). For example, sendDevice(sn, cmd)
// uses RSP_NONE and no delay, and sendDevice(sn, cmd, rsp, None) also leaves the delay empty.
RetType sendDevice(VYXCommService& s, const std::string& sn, nb::args args) {
    if (args.size() < 1 || args.size() > 3)
        throw nb::type_error("sendDevice() takes the command, then optionally the reply kind and the user delay");
    // All Python arguments are converted while the interpreter lock is still held, because none
    // may be touched once it is released below.
    Value cmd = nb::cast<Value>(args[0]);
    RspType rsp = args.size() > 1 ? py::castAs<RspType>(args[1], "rspType", "an _RspType member") : RspType::RSP_NONE;
    std::optional<double> delay;
    if (args.size() > 2 && !args[2].is_none()) delay = py::castAs<double>(args[2], "user_delay", "a number or None");
    // The lock is released only for the core call, and it is taken back when release goes out of
    // scope, before the RetType is converted.
    py::Released release;
    return s.sendDevice(sn, cmd, rsp, delay);
}

void bindCommService(nb::module_& m) {
    py::bindEnum<XVN_STAT>(m);

    using G = py::ReleasedCall;
    nb::class_<VYXCommService>(m, "VYXCommService",
                               "The local communication service: scans the interfaces and holds one connection per "
                               "serial number.")
        .def("__init__",
             [](VYXCommService* self, nb::handle logPath, nb::handle /*disconnect_callback: accepted, not used*/) {
                 // The log configuration is applied before construction, so a bad file raises and
                 // no service object is built. disconnect_callback is never read.
                 if (!logPath.is_none()) applyLogConfig(logPath);
                 new (self) VYXCommService();
             },
             "log_path"_a = nb::none(), "disconnect_callback"_a = nb::none())
        .def_prop_ro_static("_VYXCommService__version", [](nb::handle) { return VYXCommService::kVersion; })
        .def("queryVer", &VYXCommService::queryVer, "The communication service's version: RetData is its text.")
        .def("scanDevices", &VYXCommService::scanDevices, G(), "scanMode"_a = ScanMode::SCAN_NORMAL,
             "interface"_a = DevInterface::LAN,
             "Scans every interface given: RetData lists \"sn,address,dev_type[,DFU]\" entries.")
        .def("getCommState", &VYXCommService::getCommState, G(), "sn"_a,
             "Whether the connection of sn is up: RetData is a bool.")
        .def("getDeviceConn", &VYXCommService::getDeviceConn, G(), "sn"_a,
             "The connection held for sn: RetData is the connection; ERROR_GET_SN when there is none.")
        .def("getDeviceInterface", &VYXCommService::getDeviceInterface, "sn"_a,
             "The interface whose last scan found sn; raises ValueError when none did.")
        .def("connectDevice", &VYXCommService::connectDevice, G(), "sn"_a, "address"_a, "interface"_a,
             "Opens a connection to sn at address over the interface given (closing one held before).")
        .def("disConnDevice", &VYXCommService::disConnDevice, G(), "sn"_a, "Closes the connection of sn.")
        .def("sendDevice", &sendDevice, "sn"_a, "args"_a, "Sends a command through the connection of sn.")
        .def("setConnParam", &VYXCommService::setConnParam, G(), "sn"_a, "timeout"_a.none(),
             "Sets the time-out in seconds of the connection of sn.")
        .def("_getXVNStat", &VYXCommService::getXVNStat, G(), "sn"_a)
        .def("_sendXVNCmd", &VYXCommService::sendXVNCmd, G(), "sn"_a, "cmd"_a)
        .def("_sendPD", &VYXCommService::sendPD, G(), "sn"_a, "cmd"_a)
        .def("_reInitPD", &VYXCommService::reInitPD, G(), "sn"_a)
        // The scanners by kind and the connection table, as Python names the
        // private fields.
        .def_prop_ro("_VYXCommService__scanner",
                     [](const VYXCommService& s) {
                         // A new dict is built on each access, so changing it in Python does not
                         // change the service's scanners.
                         nb::dict d;
                         for (const auto& [kind, scanner] : s.scanners()) d[nb::cast(kind)] = nb::cast(scanner);
                         return d;
                     })
        .def_prop_ro("_VYXCommService__devConn", [](const VYXCommService& s) {
            nb::dict d;
            // getDeviceConn is not const, hence the const_cast. Each connected serial maps to the
            // data field of its RetType, in a new dict on each access.
            for (const auto& sn : s.connectedSerials()) {
                RetType r = const_cast<VYXCommService&>(s).getDeviceConn(sn);
                // The key is built with an explicit length, so a serial holding a NUL byte is kept
                // whole.
                d[nb::str(sn.c_str(), sn.size())] = nb::cast(r.data);
            }
            return d;
        });

    // DevConnection and DevScanner are bound by other binders of this module, so they must already
    // exist when this list is read.
    m.attr("__all__") = nb::make_tuple("DevConnection", "DevScanner", "VYXCommService");
}

// Order 70 places this binder after every connection binder (10 to 50) and scanner binder (55, 60)
// in registry.hpp.
const orvanta::py::comm::RegisterBinder reg(orvanta::py::comm::kBindService, "VYXCommService", bindCommService);

}  // namespace
