// What the three parts of orvanta.OrvantaService's binding share: the host
// the core calls back into (host.cpp), the saved state (saved_state.cpp)
// and the forwarding of service.<operation>(sn, ...) (forwarding.cpp).
// The module table is bindings/OrvantaService.cpp.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <string>

#include "../common/calling_python.hpp"
#include "../common/web_callback.hpp"
#include "orvanta/service/orvanta_service.hpp"

namespace orvanta::servicebind {

namespace nb = nanobind;
using service::OrvantaService;

// The modules the service builds on, looked up by name when used (imported
// already, so a look-up in sys.modules, but through builtins.__import__,
// which a script may replace: guarded). Holding them here for the life of
// the process would keep the whole package (the package holds every
// submodule) alive past the collection that frees modules at exit, to be
// walked by every later one.
inline nb::module_ moduleNamed(const char* name) {
    py::CallingPython py;
    return nb::borrow<nb::module_>(py.import(name));
}

// str(h) as UTF-8: a script's object's own __str__ runs, guarded.
inline std::string text(nb::handle h) {
    py::CallingPython py;
    nb::str s = py.str(h);
    return std::string(s.c_str());
}

// The name an instance attribute of the service is saved under.
inline std::string savedKey(const char* name) { return std::string("_OrvantaService__") + name; }

// A strong reference that may be dropped by the core without the
// interpreter lock.
using PyRef = std::shared_ptr<py::PyCallable>;
inline PyRef ref(nb::handle h) { return std::make_shared<py::PyCallable>(h); }

inline nb::dict instanceDict(nb::handle self) { return nb::borrow<nb::dict>(self.attr("__dict__")); }

// ---- host.cpp ----

// What only the interpreter can give the core: the package version, the
// logging set-up, the device class look-up and printing.
service::Host makeHost();

// The device's Python object that the service holds beside the device in
// its table, made now (and handed to the table) when it holds none yet:
// every later forwarded call and a saved copy of the service see the same
// object. `holder` keeps it alive for the caller.
nb::handle tableDeviceObject(OrvantaService& s, const std::shared_ptr<device::Device>& dev,
                             std::shared_ptr<Object>& holder);

// ---- saved_state.cpp ----

nb::dict getState(nb::handle self);
void setState(nb::handle self, nb::dict state);

// ---- forwarding.cpp ----

// Makes the forwarder type in `m`; once, before the service's class.
void addForwarderType(nb::module_& m);

// service.<name> for a name the service lacks: what the class's
// __getattr__ gives (common/fast_calls.hpp, attributeOwnerSlots). A new
// reference, or nullptr with the error set.
PyObject* forwarderFor(PyObject* self, PyObject* name);

}  // namespace orvanta::servicebind
