// orvanta.OrvantaService: the service object scripts create. The core does
// the work; this file supplies what only the interpreter can do (the
// package version, the logging set-up, the device class look-up by module
// and name, printing) and the forwarding of every other name to a device.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/calling_python.hpp"
#include "common/checked_cast.hpp"
#include "common/direct_calls.hpp"
#include "common/fast_calls.hpp"
#include "common/args.hpp"
#include "common/module.hpp"
#include "common/value_caster.hpp"
#include "common/web_callback.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/device/family.hpp"
#include "orvanta/service/orvanta_service.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::service::OrvantaService;

namespace {

constexpr const char* kPrefix = "_OrvantaService__";
constexpr const char* kLoadFailed =
    "[OrvantaService] lib exist but some packages loading failed, please check pip install -r requirements.txt";

// The modules the service builds on, looked up by name when used (a look-up
// in sys.modules). Holding them here for the life of the process would keep
// the whole package (the package holds every submodule) alive past the
// collection that frees modules at exit, to be walked by every later one.
nb::module_ moduleNamed(const char* name) { return nb::module_::import_(name); }

std::string key(const char* name) { return std::string(kPrefix) + name; }

std::string text(nb::handle h) {
    nb::str s = nb::str(h);
    return std::string(s.c_str());
}

// A strong reference that may be dropped by the core without the
// interpreter lock.
using PyRef = std::shared_ptr<py::PyCallable>;
PyRef ref(nb::handle h) { return std::make_shared<py::PyCallable>(h); }

service::DeviceClass lookUpClass(std::int64_t devType) {
    py::CallingPython gil;
    nb::object info = moduleNamed("orvanta.vyxdev.device").attr("getDevClassInfo")(devType);
    nb::object seq = nb::steal(PySequence_Tuple(info.ptr()));
    if (!seq.is_valid()) throw nb::python_error();
    if (PyTuple_GET_SIZE(seq.ptr()) != 2) throw nb::value_error("getDevClassInfo must give (module, class name)");
    nb::handle module = PyTuple_GET_ITEM(seq.ptr(), 0), name = PyTuple_GET_ITEM(seq.ptr(), 1);
    service::DeviceClass cls;
    cls.className = text(name);
    cls.moduleText = text(module);
    PyRef moduleRef = ref(module), nameRef = ref(name);
    cls.moduleNames = [moduleRef] {
        py::CallingPython g;
        return text(nb::steal(PyObject_Dir(moduleRef->get().ptr())));
    };
    cls.construct = [moduleRef, nameRef](const std::string& sn, const std::string& address, std::int64_t type,
                                         std::shared_ptr<comm::DevConnection> conn) {
        py::CallingPython g;
        nb::object devClass = nb::getattr(moduleRef->get(), nameRef->get());
        nb::object obj = devClass(sn, address, type, nb::cast(std::static_pointer_cast<Object>(conn)));
        return py::castAs<std::shared_ptr<device::Device>>(obj, "the registered device class's object", "a Device");
    };
    return cls;
}

service::Host makeHost() {
    service::Host host;
    host.version = nb::cast<std::string>(moduleNamed("orvanta").attr("__version__"));
    host.applyLogging = [] {
        py::CallingPython gil;
        moduleNamed("orvanta.VYXLogging").attr("VYXLogging")().attr("applyLogger")();
    };
    host.lookUpClass = &lookUpClass;
    host.print = [](const std::string& line) {
        py::CallingPython gil;
        moduleNamed("builtins").attr("print")(line);
    };
    return host;
}

// ---- saved state ------------------------------------------------------------------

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

// The device's own Python object. A device built in the core is seen as its
// family's class, which the family's module registers: imported before the
// first cast (a family without a module is seen as its base class). Made
// once per device in the table (keptObject), not per forwarded call.
nb::object deviceObject(const std::shared_ptr<device::Device>& dev) {
    nb::object obj = nb::find(dev.get());
    if (obj.is_valid()) return obj;
    const device::Device& d = *dev;
    if (NB_CALL(nb_type_lookup)(NB_CTX, &typeid(d))) return nb::cast(dev);
    if (const device::Family* family = device::familyOf(dev->devtype()); family && family->factory) {
        try {
            nb::module_::import_(std::string(family->module).c_str());
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        }
    }
    return nb::cast(dev);
}

// The device's Python object as the service keeps it beside the device
// while the device is in its table (`known`, when the core gave one back
// with the device), else made now and kept: every later forwarded call and
// a saved copy of the service see the same object, and a factory-built
// device's object is not made again per call. `kept` holds it for the
// caller.
nb::handle keptObject(OrvantaService& s, const std::shared_ptr<device::Device>& dev,
                      const std::shared_ptr<Object>& known, std::shared_ptr<Object>& kept) {
    if (known && known->foreignHandle()) {
        kept = known;
    } else {
        nb::object made = deviceObject(dev);
        kept = s.keepHostObject(dev, py::holdingObject(made));
    }
    return static_cast<PyObject*>(kept->foreignHandle());
}

nb::dict instanceDict(nb::handle self) { return nb::borrow<nb::dict>(self.attr("__dict__")); }

// Saving leaves the running service as it is: its connections keep their
// callback, and the saved copies of the web connections carry none.
nb::dict getState(nb::handle self) {
    OrvantaService& s = nb::cast<OrvantaService&>(self);
    nb::dict devices;
    for (const auto& [sn, dev] : s.devices()) {
        std::shared_ptr<Object> kept;
        nb::object devObj = nb::borrow(keptObject(s, dev, nullptr, kept));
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
    state[key("working_root").c_str()] = s.workingRoot();
    state[key("files_dir").c_str()] = s.filesDir();
    state[key("log_dir").c_str()] = s.logDir();
    state[key("logger").c_str()] = loggerObject(s.logger());
    state["web_client_id"] = s.webClientId() ? nb::object(nb::str(s.webClientId()->c_str())) : nb::none();
    nb::dict scan;
    for (const auto& [sn, rec] : s.scanInfo())
        scan[nb::str(sn.c_str())] = nb::make_tuple(rec.address, rec.devType, rec.dfu);
    state[key("scan_info").c_str()] = scan;
    nb::str dfuKey(key("scan_dfu").c_str());
    state[dfuKey] = own.contains(dfuKey) ? nb::object(own[dfuKey]) : nb::object(nb::dict());
    state[key("deviceList").c_str()] = devices;
    for (auto [k, v] : own)
        if (!state.contains(k)) state[k] = v;
    return state;
}

bool truth(nb::handle v) {
    const int t = PyObject_IsTrue(v.ptr());
    if (t < 0) throw nb::python_error();
    return t == 1;
}

// The (key, value) pairs of a saved map, in a list of our own: reading an
// entry runs the caller's code (__str__, __hash__, __eq__, __bool__,
// __iter__), which may change or empty the map under the walk. Anything but
// a dict holds no entries.
nb::list savedItems(nb::handle map) {
    if (!PyDict_Check(map.ptr())) return nb::list();
    return py::itemsOf(map);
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
        else if (name == key("working_root")) saved.workingRoot = py::pathText(v);
        else if (name == key("files_dir")) saved.filesDir = py::pathText(v);
        else if (name == key("log_dir")) saved.logDir = py::pathText(v);
        else if (name == key("logger")) saved.logger = loggerFrom(v);
        else if (name == "web_client_id") saved.webClientId = py::optionalText(v, "web_client_id");
        else if (name == key("scan_info")) {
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
        } else if (name == key("deviceList")) {
            std::vector<std::pair<std::string, std::shared_ptr<device::Device>>> devices;
            for (nb::handle entry : savedItems(v)) {
                std::string serial = text(PyTuple_GET_ITEM(entry.ptr(), 0));
                devices.emplace_back(std::move(serial), py::castAs<std::shared_ptr<device::Device>>(
                                                            PyTuple_GET_ITEM(entry.ptr(), 1), "a saved device", "a Device"));
            }
            saved.devices = std::move(devices);
        } else if (name != key("comm")) {
            own[k] = v;
        }
    }
    s.restore(std::move(saved));
}

// ---- forwarding ---------------------------------------------------------------------

// What service.<name> gives for a name the service does not have: a
// forwarder (common/fast_calls.hpp) that finds the device by serial number
// and calls its <name>. A new one for every look-up.
nb::handle forwarderType;

nb::object argsText(PyObject* const* args, Py_ssize_t n, PyObject* kwnames) {
    nb::object positional = nb::steal(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(positional.ptr(), i, Py_NewRef(args[i]));
    nb::dict keywords;
    const Py_ssize_t k = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < k; ++i) keywords[PyTuple_GET_ITEM(kwnames, i)] = nb::handle(args[n + i]);
    return nb::make_tuple(nb::repr(positional), nb::repr(keywords));
}

// The device's operation `name` as the interpreter's own method call finds
// it: a function of its class (a method descriptor) that no attribute of the
// instance hides comes back with `unbound` set, to be called with the device
// in front, so no bound method is made and dropped on every forwarded call.
// Anything else is what the attribute look-up gives. A new reference, or
// nullptr with the look-up's error set.
#if PY_VERSION_HEX >= 0x030D0000
PyObject* typeEntry(PyTypeObject* type, PyObject* name) { return _PyType_LookupRef(type, name); }
#else
PyObject* typeEntry(PyTypeObject* type, PyObject* name) { return Py_XNewRef(_PyType_Lookup(type, name)); }
#endif

// Whether an attribute the class or the instance has is found as the generic
// look-up finds it: so with the generic slot, and with the slot the Device's
// __getattr__ (its keyed commands) puts in place, which asks __getattr__ only
// for a name found nowhere, as long as no class replaced __getattribute__.
bool findsAttributesGenerically(PyTypeObject* type) {
    if (type->tp_getattro == PyObject_GenericGetAttr) return true;
    // The Device's slot, read once the class exists (a class that changes
    // its slot later no longer matches it, and takes the look-up).
    static getattrofunc deviceSlot = nullptr;
    if (!deviceSlot) {
        auto* base = reinterpret_cast<PyTypeObject*>(nb::type<device::Device>().ptr());
        if (base) deviceSlot = base->tp_getattro;
    }
    if (!deviceSlot || type->tp_getattro != deviceSlot) return false;
    // object's own __getattribute__, which nothing can replace.
    static PyObject* const getattribute = PyUnicode_InternFromString("__getattribute__");
    static PyObject* const generic = getattribute ? typeEntry(&PyBaseObject_Type, getattribute) : nullptr;
    if (!getattribute || !generic) {
        PyErr_Clear();
        return false;
    }
    PyObject* own = typeEntry(type, getattribute);
    const bool same = own == generic;
    Py_XDECREF(own);
    return same;
}

unsigned int versionTag(PyTypeObject* type) {
    return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
}

// The class side of deviceOperation: the method descriptor the type's MRO
// has for `name` when the type finds attributes generically, else nullptr
// (the attribute look-up answers then). A new reference.
//
// The answers for the last (type, name) pairs asked are kept with the
// type's version tag: the interpreter gives a type a new tag whenever it or
// a class of its MRO changes (assigning __getattribute__ or __getattr__
// included, which is what replaces the slot) and never gives a tag twice, so
// while the type's tag is the one kept the answer holds. Names and entries
// are held, so a pointer met again is the same object. Under the interpreter
// lock.
struct KeptOperation {
    PyTypeObject* type = nullptr;
    unsigned int version = 0;
    PyObject* name = nullptr;    // strong
    PyObject* method = nullptr;  // strong, or nullptr
};
constexpr std::size_t kKeptOperations = 8;
KeptOperation keptOperations[kKeptOperations];

PyObject* classOperation(PyTypeObject* type, PyObject* name) {
    const unsigned int version = versionTag(type);
    KeptOperation& kept = keptOperations[(reinterpret_cast<std::uintptr_t>(name) >> 4) % kKeptOperations];
    if (version != 0 && kept.version == version && kept.type == type && kept.name == name)
        return Py_XNewRef(kept.method);
    PyObject* method = nullptr;
    if (findsAttributesGenerically(type)) {
        method = typeEntry(type, name);
        if (method && !PyType_HasFeature(Py_TYPE(method), Py_TPFLAGS_METHOD_DESCRIPTOR)) Py_CLEAR(method);
    }
    // Kept only for a plain str (a subclass may compare in its own way) and
    // when the look-up left the type as it was; what the entry held is let go
    // once the new answer is in place.
    if (version != 0 && PyUnicode_CheckExact(name) && versionTag(type) == version) {
        PyObject* oldName = kept.name;
        PyObject* oldMethod = kept.method;
        kept = {type, version, Py_NewRef(name), Py_XNewRef(method)};
        Py_XDECREF(oldName);
        Py_XDECREF(oldMethod);
    }
    return method;
}

PyObject* deviceOperation(PyObject* device, PyObject* name, bool& unbound) {
    unbound = false;
    PyTypeObject* type = Py_TYPE(device);
    if (PyObject* found = classOperation(type, name)) {
        // An instance attribute of that name comes first, as it does for
        // a look-up (only data descriptors go before it, and a method
        // descriptor is none).
        PyObject* hidden = nullptr;
        if (PyObject** slot = py::instanceDictSlot(device)) {
            // Read in place, at the fixed offset a device bound with a dict
            // has it (the interpreter lets only a dict be assigned there).
            PyObject* dict = *slot;
            if (dict && PyDict_GET_SIZE(dict) != 0) {
                Py_INCREF(dict);  // comparing keys may run a key's __eq__
                hidden = PyDict_GetItemWithError(dict, name);
                Py_DECREF(dict);
                if (!hidden && PyErr_Occurred()) {
                    Py_DECREF(found);
                    return nullptr;
                }
            }
        } else if (type->tp_dictoffset != 0) {
            PyObject* dict = PyObject_GenericGetDict(device, nullptr);
            if (!dict) {
                Py_DECREF(found);
                return nullptr;
            }
            if (PyDict_GET_SIZE(dict) != 0) hidden = PyDict_GetItemWithError(dict, name);
            Py_DECREF(dict);
            if (!hidden && PyErr_Occurred()) {
                Py_DECREF(found);
                return nullptr;
            }
        }
        if (!hidden) {
            unbound = true;
            return found;
        }
        Py_DECREF(found);
    }
    return PyObject_GetAttr(device, name);
}

// The attribute call of a forwarded operation; where it goes, the core
// decides. Arguments come as a vectorcall gives them and are never written.
nb::object forward(nb::handle service, nb::handle opName, PyObject* const* args, std::size_t nargsf,
                   PyObject* kwnames) {
    OrvantaService& s = *nb::inst_ptr<OrvantaService>(service);
    const std::string_view name = py::utf8View(opName.ptr());
    const Py_ssize_t n = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t k = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (s.logger().enabled(log::DEBUG)) {
        nb::object shown = argsText(args, n, kwnames);
        s.logger().debug("Calling func: '{}()' with {} and {}", name, text(shown[0]), text(shown[1]));
    }
    try {
        PyObject* sn = n > 0 ? args[0] : nullptr;
        Py_ssize_t snAt = -1;  // the keyword sn among kwnames
        for (Py_ssize_t i = 0; i < k; ++i) {
            int same = PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, i), "sn");
            if (same == 0) snAt = i;
        }
        if (snAt >= 0) sn = args[n + snAt];

        OrvantaService::ForwardSn key;
        std::string shown;
        key.given = sn != nullptr;
        if (sn) {
            // A str is true when it is not empty (a subclass may say otherwise).
            const int truth = PyUnicode_CheckExact(sn) && PyUnicode_IS_READY(sn) ? PyUnicode_GET_LENGTH(sn) != 0
                                                                                : PyObject_IsTrue(sn);
            if (truth < 0) throw nb::python_error();
            key.isTrue = truth == 1;
            key.isText = PyUnicode_Check(sn);
            if (key.isText) {
                key.text = py::utf8View(sn);
            } else if (key.isTrue) {
                if (PyObject_Hash(sn) == -1) throw nb::python_error();  // a key the table could never hold
                shown = text(sn);
                key.text = shown;
            }
        }
        auto routed = s.route(key);
        if (auto* refusal = std::get_if<RetType>(&routed)) return nb::cast(std::move(*refusal));
        const auto& found = std::get<OrvantaService::Routed>(routed);
        // The device's object, held for the call by the routing's own
        // reference when the service kept one, else by `kept`.
        std::shared_ptr<Object> kept;
        void* known = found.hostObject ? found.hostObject->foreignHandle() : nullptr;
        nb::handle devObj =
            known ? nb::handle(static_cast<PyObject*>(known)) : keptObject(s, found.device, nullptr, kept);
        bool unbound = false;
        PyObject* op = deviceOperation(devObj.ptr(), opName.ptr(), unbound);
        if (!op) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
            PyErr_Clear();
            return nb::cast(s.forwardNoOperation(name));
        }
        nb::object method = nb::steal(op);
        const Py_ssize_t rest = n > 0 ? n - 1 : 0;
        PyObject* result = nullptr;
        // An operation bound with a direct entry runs from here when the call
        // is one the entry takes as the dispatcher would
        // (common/direct_calls.hpp); with no keyword but the serial number,
        // the arguments after the first are the caller's own, in place.
        const bool keywords = k > (snAt < 0 ? 0 : 1);
        if (const py::DirectOp* direct = unbound && !keywords ? py::directOp(method.ptr()) : nullptr;
            direct && direct->call(*direct, devObj.ptr(), args + 1, static_cast<std::size_t>(rest), result)) {
            if (!result) throw nb::python_error();
            return nb::steal(result);
        }
        // The serial number is not forwarded; the other arguments are, in
        // their order, in an array of our own with one slot in front: the
        // device for an unbound operation, else free, and a bound method
        // puts its object there for the call instead of copying the
        // arguments into a new array.
        const Py_ssize_t given = rest + (snAt < 0 ? k : k - 1);
        constexpr Py_ssize_t kOnStack = 16;
        PyObject* small[kOnStack + 1];
        std::vector<PyObject*> large;
        PyObject** stack = small;
        if (given > kOnStack) {
            large.resize(static_cast<std::size_t>(given) + 1);
            stack = large.data();
        }
        for (Py_ssize_t i = 0; i < rest; ++i) stack[1 + i] = args[1 + i];
        nb::object names;
        if (snAt < 0) {
            for (Py_ssize_t i = 0; i < k; ++i) stack[1 + rest + i] = args[n + i];
        } else if (k > 1) {
            names = nb::steal(PyTuple_New(k - 1));
            if (!names.is_valid()) throw nb::python_error();
            for (Py_ssize_t i = 0, j = 0; i < k; ++i) {
                if (i == snAt) continue;
                PyTuple_SET_ITEM(names.ptr(), j, Py_NewRef(PyTuple_GET_ITEM(kwnames, i)));
                stack[1 + rest + j++] = args[n + i];
            }
        }
        PyObject* forwardedNames = snAt < 0 ? kwnames : names.ptr();
        if (unbound) {
            stack[0] = devObj.ptr();
            result = PyObject_Vectorcall(method.ptr(), stack, static_cast<std::size_t>(rest) + 1, forwardedNames);
        } else {
            result = PyObject_Vectorcall(method.ptr(), stack + 1,
                                         static_cast<std::size_t>(rest) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                         forwardedNames);
        }
        if (!result) throw nb::python_error();
        return nb::steal(result);
    } catch (nb::python_error& e) {
        // Interrupts and exit requests are no failure of the operation.
        if (!e.matches(PyExc_Exception)) throw;
        return nb::cast(s.forwardException(name, e));
    } catch (const std::exception& e) {
        return nb::cast(s.forwardException(name, e));
    }
}

PyObject* forwardCall(PyObject* service, PyObject* name, PyObject* const* args, std::size_t nargsf,
                      PyObject* kwnames) {
    try {
        return forward(service, name, args, nargsf, kwnames).release().ptr();
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

// service.<name> for a name the service lacks: what the class's
// __getattr__ gives, and what its attribute slot gives directly for a name
// found nowhere (common/fast_calls.hpp, attributeOwnerSlots). A new
// reference, or nullptr with the error set.
PyObject* forwarderFor(PyObject* self, PyObject* name) {
    try {
        py::refuseDunder(self, name);
        // A subclass that skipped the base constructor has no core to forward through.
        if (!nb::inst_ready(self)) {
            PyErr_SetString(PyExc_TypeError, "OrvantaService.__init__() was not called");
            return nullptr;
        }
        return py::forwarderFor(forwarderType, self, name).release().ptr();
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const nb::builtin_exception& e) {
        PyErr_SetString(e.type() == nb::exception_type::type_error ? PyExc_TypeError : PyExc_RuntimeError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

// ---- argument conversions ------------------------------------------------------------

std::int64_t devTypeArg(nb::handle v) {
    nb::object n;
    if (PyFloat_Check(v.ptr())) n = nb::steal(PyNumber_Long(v.ptr()));
    else if (PyIndex_Check(v.ptr())) n = nb::steal(PyNumber_Index(v.ptr()));
    else throw TypeError(std::string("dev_type must be a number, not ") + Py_TYPE(v.ptr())->tp_name);
    if (!n.is_valid()) throw nb::python_error();
    return py::castAs<std::int64_t>(n, "dev_type", "a number");
}

DevInterface interfaceArg(nb::handle v) {
    DevInterface i;
    if (nb::try_cast<DevInterface>(v, i)) return i;
    return nb::cast<DevInterface>(moduleNamed("orvanta.VYXPublic").attr("DevInterface")(v));
}

void importModules(nb::module_& m) {
    const char* names[] = {"orvanta",         "orvanta.VYXCommService", "orvanta.vyxdev.device",
                           "orvanta.VYXLogging", "orvanta.VYXPublic",   "orvanta.VYXUtils"};
    try {
        for (const char* name : names) moduleNamed(name);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        // The host application keeps running: the failure is reported and
        // raised, never ended with the process.
        nb::module_ builtins = nb::module_::import_("builtins");
        builtins.attr("print")(kLoadFailed);
        nb::module_::import_("traceback").attr("print_exception")(e.value());
        nb::object err = nb::steal(PyObject_CallFunction(PyExc_ImportError, "s", kLoadFailed));
        PyException_SetCause(err.ptr(), e.value().inc_ref().ptr());
        PyErr_SetObject(PyExc_ImportError, err.ptr());
        throw nb::python_error();
    }
    (void)m;
}

}  // namespace

NB_MODULE(OrvantaService, m) {
    orvanta::py::setUpModule();
    m.doc() = "The service a script creates: it scans, initialises instruments by serial number and forwards "
              "service.<operation>(sn, ...) to them; every call answers with a RetType.";
    importModules(m);

    forwarderType = py::makeForwarderType(m, "_Forward", "A device operation reached through the service by serial number.",
                                          "forwarded operation", &forwardCall);

    nb::class_<OrvantaService>(m, "OrvantaService", nb::dynamic_attr(),
                               nb::type_slots(py::attributeOwnerSlots<&forwarderFor>()),
                               "The entry point: scan, initialise, operate. Any other attribute is a device "
                               "operation, called as service.<operation>(sn, ...), that answers with a RetType.")
        .def(
            "__init__",
            [](nb::pointer_and_handle<OrvantaService> self, nb::handle webCallback, nb::handle webClientId,
               nb::handle workingRoot) {
                std::optional<std::string> id = py::optionalText(webClientId, "web_client_id");
                std::optional<std::string> root;
                if (!workingRoot.is_none()) root = py::pathText(workingRoot);
                new (self.p) OrvantaService(makeHost(), py::toWebCallback(webCallback), std::move(id), std::move(root));
                instanceDict(self.h)[key("scan_dfu").c_str()] = nb::dict();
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
        .def("__dealloc__", [](OrvantaService& s) { s.dealloc(); })
        .def_prop_ro("running", &OrvantaService::running)
        .def_prop_ro("version", &OrvantaService::version)
        .def_prop_ro("web_client_id", &OrvantaService::webClientId)
        .def("_createDirectory", [](OrvantaService& s, nb::handle d) { return s.createDirectory(py::pathText(d)); },
             "directory"_a)
        .def("queryOrvantaVer", &OrvantaService::queryOrvantaVer,
             "The package's version: RetData is the version text.")
        .def("_setWebCallback",
             [](OrvantaService& s, nb::handle cb) { s.setWebCallback(py::toWebCallback(cb)); },
             "web_callback"_a.none())
        .def(
            "setRootDirectory",
            [](OrvantaService& s, nb::handle baseDir, nb::handle filesName, nb::handle logName) {
                std::optional<std::string> base;
                std::string files, logs;
                try {
                    if (!baseDir.is_none()) base = py::pathText(baseDir);
                    files = py::pathText(filesName);
                    logs = py::pathText(logName);
                } catch (nb::python_error& e) {
                    if (!e.matches(PyExc_Exception)) throw;
                    return s.rootDirectoryError(text(e.value()));
                } catch (const std::exception& e) {
                    return s.rootDirectoryError(e.what());
                }
                return s.setRootDirectory(base, files, logs);
            },
            "base_dir"_a.none() = nb::none(), "files_dir_name"_a.none() = "files",
            "log_dir_name"_a.none() = "orvanta_log",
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
                if (!PyList_Check(keepDevs.ptr()))
                    throw TypeError(std::string("keepDevs must be a list, not ") + Py_TYPE(keepDevs.ptr())->tp_name);
                std::vector<std::string> keep;
                for (nb::handle k : keepDevs)
                    if (PyUnicode_Check(k.ptr())) keep.push_back(py::utf8(k));
                int withCallback = PyObject_IsTrue(callback.ptr());
                if (withCallback < 0) throw nb::python_error();
                service::ScanFunction scan;
                if (withCallback) {
                    PyRef fn = ref(callback);
                    scan = [fn](ScanMode mode, DevInterface i) {
                        py::CallingPython gil;
                        nb::object ret = fn->get()(nb::cast(mode), nb::cast(i));
                        return py::castAs<std::shared_ptr<RetType>>(ret, "callback()'s result", "RetType");
                    };
                }
                DevInterface i = interfaceArg(interface);
                std::shared_ptr<RetType> ret;
                {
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
                if (!nb::try_cast<ScanFilter>(filter, f)) f = ScanFilter::ALL;
                return s.getScanInfo(py::optionalText(sn, "sn"), f);
            },
            "sn"_a.none() = nb::none(), "filter"_a.none() = ScanFilter::ALL,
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
                int c = PyObject_IsTrue(custom.ptr());
                if (c < 0) throw nb::python_error();
                py::Released release;
                return s.initDev(serial, addr, type, c == 1);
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
                 return s.DeInitDev(serial);
             },
             "sn"_a.none(), nb::sig("def DeInitDev(self, sn: str) -> orvanta.VYXUtils.RetType"),
             "Drops the device of sn from the service (in web mode the host is told); its connection stays "
             "open until sn is connected again.")
        .def("getDeviceConnection",
             [](const OrvantaService& s, nb::handle sn) { return s.getDeviceConnection(py::strictText(sn, "sn")); },
             "sn"_a.none(), nb::sig("def getDeviceConnection(self, sn: str) -> orvanta.VYXUtils.RetType"),
             "The connection the device of sn uses: RetData is the connection object.")
        .def(
            "_parseScanedResult",
            [](OrvantaService& s, nb::list devList) {
                Value::List entries;
                for (nb::handle e : py::itemsOf(devList)) entries.push_back(py::toValue(e));
                service::ScanTable table = s.parseScanedResult(entries);
                devList.clear();
                for (const Value& e : entries) devList.append(py::fromValue(e));
                nb::dict out;
                for (const auto& [sn, rec] : table)
                    out[nb::str(sn.c_str())] = nb::make_tuple(rec.address, rec.devType, rec.dfu);
                return out;
            },
            "dev_list"_a)
        .def(
            "_testDoc",
            [](OrvantaService&, nb::handle sn, nb::handle args) {
                if (!PyUnicode_Check(sn.ptr())) throw TypeError("sn must be str");
                if (!PyTuple_Check(args.ptr())) throw TypeError("args must be tuple");
                return DevInterface::LAN;
            },
            "sn"_a.none(), "args"_a.none());

    nb::list all;
    all.append("OrvantaService");
    m.attr("__all__") = all;
}
