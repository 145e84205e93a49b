// The saved state of orvanta.OrvantaService (pickling): the core's state
// under the attribute names a saved copy has always had, the devices as
// their Python objects, and the instance's own attributes.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../common/args.hpp"
#include "../common/checked_cast.hpp"
#include "../common/value_caster.hpp"
#include "service_binding.hpp"

namespace orvanta::servicebind {

namespace {

nb::object loggerObject(const log::Logger& l) {
    // Python's logging is imported when first needed, not with the package.
    nb::module_ pyLogging = nb::module_::import_("logging");
    nb::object logger = pyLogging.attr("getLogger")(l.name());
    if (l.extra().empty()) return logger;
    nb::dict extra;
    for (const auto& [k, v] : l.extra()) extra[nb::str(k.c_str())] = nb::str(v.c_str());
    return pyLogging.attr("LoggerAdapter")(logger, extra);
}

log::Logger loggerFrom(nb::handle obj) {
    if (nb::hasattr(obj, "extra") && nb::hasattr(obj, "logger")) {
        log::Extra extra;
        nb::object fields = obj.attr("extra");
        if (PyDict_Check(fields.ptr())) {
            // The texts are made by the entries' own __str__, which may change
            // the mapping: its items are walked from a list of our own.
            for (nb::handle pair : py::itemsOf(fields)) {
                std::string k = text(PyTuple_GET_ITEM(pair.ptr(), 0));
                extra.emplace_back(std::move(k), text(PyTuple_GET_ITEM(pair.ptr(), 1)));
            }
        }
        return log::Logger(text(obj.attr("logger").attr("name")), std::move(extra));
    }
    return log::Logger(text(obj.attr("name")));
}

bool truth(nb::handle v) { return py::truthArg(v); }

// The (key, value) pairs of a saved map, in a list of our own: reading an
// entry runs the caller's code (__str__, __hash__, __eq__, __bool__,
// __iter__), which may change or empty the map under the walk. Anything but
// a dict holds no entries.
nb::list savedItems(nb::handle map) {
    if (!PyDict_Check(map.ptr())) return nb::list();
    return py::itemsOf(map);
}

}  // namespace

// Saving leaves the running service as it is: its connections keep their
// callback, and the saved copies of the web connections carry none.
nb::dict getState(nb::handle self) {
    OrvantaService& s = nb::cast<OrvantaService&>(self);
    nb::dict devices;
    for (const auto& [sn, dev] : s.devices()) {
        std::shared_ptr<Object> holder;
        nb::object devObj = nb::borrow(tableDeviceObject(s, dev, holder));
        nb::object conn = devObj.attr("connection");
        if (!nb::hasattr(conn, "set_web_callback")) {
            std::string msg = std::string("'") + Py_TYPE(conn.ptr())->tp_name +
                              "' object has no attribute 'set_web_callback'";
            throw nb::attribute_error(msg.c_str());
        }
        devices[nb::str(sn.c_str())] = devObj;
    }
    nb::dict own = instanceDict(self);
    nb::dict state;
    state["running"] = s.running();
    state["version"] = s.version();
    state[savedKey("working_root").c_str()] = py::pathStr(s.workingRoot());
    state[savedKey("files_dir").c_str()] = py::pathStr(s.filesDir());
    state[savedKey("log_dir").c_str()] = py::pathStr(s.logDir());
    state[savedKey("logger").c_str()] = loggerObject(s.logger());
    state["web_client_id"] = s.webClientId() ? nb::object(nb::str(s.webClientId()->c_str())) : nb::none();
    nb::dict scan;
    for (const auto& [sn, rec] : s.scanInfo())
        scan[nb::str(sn.c_str())] = nb::make_tuple(rec.address, rec.devType, rec.dfu);
    state[savedKey("scan_info").c_str()] = scan;
    nb::str dfuKey(savedKey("scan_dfu").c_str());
    state[dfuKey] = own.contains(dfuKey) ? nb::object(own[dfuKey]) : nb::object(nb::dict());
    state[savedKey("deviceList").c_str()] = devices;
    for (auto [k, v] : own)
        if (!state.contains(k)) state[k] = v;
    return state;
}

void setState(nb::handle self, nb::dict state) {
    OrvantaService& s = nb::cast<OrvantaService&>(self);
    OrvantaService::SavedState saved;
    nb::dict own = instanceDict(self);
    own.clear();
    for (nb::handle pair : savedItems(state)) {
        nb::handle k = PyTuple_GET_ITEM(pair.ptr(), 0), v = PyTuple_GET_ITEM(pair.ptr(), 1);
        std::string name = text(k);
        if (name == "running") saved.running = truth(v);
        else if (name == "version") saved.version = text(v);
        else if (name == savedKey("working_root")) saved.workingRoot = py::pathText(v);
        else if (name == savedKey("files_dir")) saved.filesDir = py::pathText(v);
        else if (name == savedKey("log_dir")) saved.logDir = py::pathText(v);
        else if (name == savedKey("logger")) saved.logger = loggerFrom(v);
        else if (name == "web_client_id") saved.webClientId = py::optionalText(v, "web_client_id");
        else if (name == savedKey("scan_info")) {
            service::ScanTable table;
            for (nb::handle entry : savedItems(v)) {
                nb::handle sn = PyTuple_GET_ITEM(entry.ptr(), 0), rec = PyTuple_GET_ITEM(entry.ptr(), 1);
                nb::tuple r = nb::steal<nb::tuple>(PySequence_Tuple(rec.ptr()));
                if (!r.is_valid()) {
                    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
                    PyErr_Clear();
                }
                if (!r.is_valid() || r.size() != 3) throw nb::value_error("a scan record is (address, type, dfu)");
                // One value at a time, in this order: each may run the caller's code.
                std::string serial = text(sn);
                std::string address = text(r[0]);
                const std::int64_t type = py::castAs<std::int64_t>(r[1], "a scan record's type", "int");
                const bool dfu = truth(r[2]);
                table.emplace_back(std::move(serial), service::ScanRecord{std::move(address), type, dfu});
            }
            saved.scanInfo = std::move(table);
        } else if (name == savedKey("deviceList")) {
            std::vector<std::pair<std::string, std::shared_ptr<device::Device>>> devices;
            for (nb::handle entry : savedItems(v)) {
                std::string serial = text(PyTuple_GET_ITEM(entry.ptr(), 0));
                devices.emplace_back(std::move(serial), py::castAs<std::shared_ptr<device::Device>>(
                                                            PyTuple_GET_ITEM(entry.ptr(), 1), "a saved device", "a Device"));
            }
            saved.devices = std::move(devices);
        } else if (name != savedKey("comm")) {
            own[k] = v;
        }
    }
    s.restore(std::move(saved));
}

}  // namespace orvanta::servicebind
