// orvanta.VYXLogging: the package's logging set-up. applyLogger() gives the
// package's named loggers one file handler in the log directory; applying it
// again (every service does, a restored one too) replaces that handler
// instead of adding another, and leaves every other logger and handler of the
// process alone.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "common/module.hpp"
#include "orvanta/base/log_names.hpp"
#include "orvanta/base/utils.hpp"

namespace nb = nanobind;

namespace {

constexpr const char* kHandlerName = "orvanta";
constexpr const char* kFormat = "%(asctime)s - %(name)s [%(levelname)s] %(message)s";
// The service's web-mode logger adds the client id as `user`.
constexpr const char* kJsonFormat = "%(asctime)s - %(name)s [%(levelname)s] [%(user)s] %(message)s";
constexpr const char* kLogFile = "orvanta.log";


struct VYXLogging {};

void dropOurHandlers(nb::handle logger) {
    // A copy: removing from the logger's own list while walking it skips handlers.
    nb::object handlers = nb::steal(PySequence_List(logger.attr("handlers").ptr()));
    if (!handlers.is_valid()) throw nb::python_error();
    for (nb::handle h : handlers) {
        nb::object name = h.attr("get_name")();
        if (PyUnicode_Check(name.ptr()) && PyUnicode_CompareWithASCIIString(name.ptr(), kHandlerName) == 0) {
            logger.attr("removeHandler")(h);
            h.attr("close")();
        }
    }
}

void attach(nb::handle logging, const char* loggerName, nb::handle handler) {
    nb::object logger = logging.attr("getLogger")(loggerName);
    dropOurHandlers(logger);
    if (!handler.is_none()) logger.attr("addHandler")(handler);
    if (nb::cast<int>(logger.attr("level")) == 0) logger.attr("setLevel")(logging.attr("INFO"));
}

nb::object makeHandler(nb::handle logging, const std::string& path, nb::object formatter) {
    if (path.empty()) return nb::none();
    nb::object h = logging.attr("FileHandler")(path, nb::arg("encoding") = "utf-8", nb::arg("delay") = true);
    h.attr("set_name")(kHandlerName);
    h.attr("setFormatter")(formatter);
    return h;
}

void applyLogger(VYXLogging&) {
    nb::object logging = nb::module_::import_("logging");
    std::string dir = orvanta::utils::getLogDir();
    std::string path = dir.empty() ? std::string() : dir + "/" + kLogFile;

    nb::object plain = makeHandler(logging, path, logging.attr("Formatter")(kFormat));
    for (const char* name : orvanta::log::names::kParents) attach(logging, name, plain);

    nb::dict defaults;
    defaults["user"] = "-";
    nb::object json = makeHandler(logging, path, logging.attr("Formatter")(kJsonFormat, nb::arg("defaults") = defaults));
    attach(logging, orvanta::log::names::kServiceJson, json);
}

}  // namespace

NB_MODULE(VYXLogging, m) {
    orvanta::py::setUpModule();
    nb::module_::import_("orvanta.VYXUtils");
    nb::class_<VYXLogging>(m, "VYXLogging", "Logging set-up of the package.")
        .def(nb::init<>())
        .def("applyLogger", &applyLogger, "Applies the package's logging configuration (repeatable).");
}
