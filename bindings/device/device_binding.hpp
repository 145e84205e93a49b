// What every device class binding shares with the Device binding: the
// trampoline hooks, two-phase construction, and saving/restoring as an
// attribute map. Header-only so that the modules of the device classes can
// use it too (they subclass Device across module boundaries).
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/trampoline.h>

#include <utility>

#include "common/args.hpp"
#include "common/override.hpp"
#include "common/plain_bases.hpp"
#include "common/value_caster.hpp"
#include "orvanta/device/device.hpp"

namespace orvanta::py::device {

namespace nb = nanobind;

// The hooks of Device that Python subclasses may override: (Python name,
// C++ member, result, parameters, arguments[, keyword arguments of the
// binding]). The trampoline and the binding are both made from this list, so
// a new hook is one line here.
#define ORVANTA_DEVICE_HOOKS(X)                                                                       \
    X("_initDevCmd", initDevCmd, void, (), ())                                                         \
    X("_instanceInit", instanceInit, ::orvanta::RetType, (bool c), (c), "is_custom_calibration"_a = false) \
    X("queryFWVer", queryFWVer, ::orvanta::RetType, (), (), "The firmware version: RetData is its text.") \
    X("queryHWVer", queryHWVer, ::orvanta::RetType, (), (), "The hardware version: RetData is its text.") \
    X("querySN", querySN, ::orvanta::RetType, (), (), "The serial number the device reports: RetData is its text.") \
    X("_reboot", reboot, ::orvanta::RetType, (), ())

#define ORVANTA_UNPAREN(...) __VA_ARGS__
#define ORVANTA_DEVICE_HOOK_OVERRIDE(name, fn, R, params, args, ...)             \
    R fn params override {                                                       \
        if (::orvanta::device::takeBaseCall(this, name)) return NBBase::fn args; \
        ORVANTA_OVERRIDE_NAME(name, "RetType", fn, ORVANTA_UNPAREN args);        \
    }

// Put inside the trampoline of any device class, so that Python subclasses
// can override the base's hooks (and reach the C++ ones through super()).
#define ORVANTA_DEVICE_TRAMPOLINE_HOOKS ORVANTA_DEVICE_HOOKS(ORVANTA_DEVICE_HOOK_OVERRIDE)

// The binding of a hook: the object's own C++ implementation, so that a
// Python override calling its parent's reaches the C++ code once.
template <class R, class... A, class... P>
R callBase(::orvanta::device::Device& d, const char* hook, R (::orvanta::device::Device::*fn)(A...), P&&... args) {
    ::orvanta::device::BaseCallScope scope(&d, hook);
    return (d.*fn)(std::forward<P>(args)...);
}

// The bound form of a hook. A hook may talk to the instrument, so it runs
// without the interpreter lock and under the device's; an override in Python
// takes the interpreter back itself.
template <class R, class... A>
auto hook(const char* name, R (::orvanta::device::Device::*fn)(A...)) {
    return [name, fn](::orvanta::device::Device& d, A... args) -> R {
        ::orvanta::py::DeviceCall call(d);
        return callBase(d, name, fn, args...);
    };
}

#define ORVANTA_DEVICE_HOOK_DEF(name, fn, R, params, args, ...) \
    cls.def(name, ::orvanta::py::device::hook(name, &::orvanta::device::Device::fn) __VA_OPT__(, ) __VA_ARGS__);

// Binds every hook of the list on the Device class.
template <class Cls>
void defHooks(Cls& cls) {
    using namespace nb::literals;
    ORVANTA_DEVICE_HOOKS(ORVANTA_DEVICE_HOOK_DEF)
}

template <class Base = ::orvanta::device::Device>
struct PyDevice : Base {
    NB_TRAMPOLINE(Base);
    ORVANTA_DEVICE_TRAMPOLINE_HOOKS
};

// Devices hold a connection of any kind, the web connection included, which
// Python does not see as a DevConnection; so the argument is taken as any core
// object and checked here.
inline std::shared_ptr<comm::DevConnection> connectionArg(const std::shared_ptr<Object>& o) {
    if (!o) return nullptr;
    auto c = std::dynamic_pointer_cast<comm::DevConnection>(o);
    if (!c) throw nb::type_error(("connection must be a device connection, not " + o->typeName()).c_str());
    return c;
}

// The body of a device class's __init__: build the C++ object (the
// trampoline for a Python subclass), mark it usable, then run the hooks, so
// that a subclass's _initDevCmd (C++ or Python) fills the table before the
// constructor returns.
template <class T, class Alias, class... Args>
void constructDevice(nb::pointer_and_handle<T> v, Args&&... args) {
    // nanobind makes instances without the host's check for a class that
    // still leaves operations of a plain second base unimplemented.
    ::orvanta::py::refuseAbstract(v.h.type());
    if constexpr (!std::is_same_v<T, Alias>) {
        if (nb::inst_python_derived(v.h)) {
            new ((void*)v.p) Alias(std::forward<Args>(args)...);
        } else {
            new (v.p) T(std::forward<Args>(args)...);
        }
    } else {
        new (v.p) T(std::forward<Args>(args)...);
    }
    // The hooks may reach back into Python on this very object. A subclass's
    // start-up work may talk to the instrument: not with the lock held.
    nb::inst_mark_ready(v.h);
    ::orvanta::py::DeviceCall call(*v.p);
    v.p->initialise();
}

// The saved state of a device: every read-write property of its classes,
// then its own attributes. The command table is saved as a plain dict.
inline nb::dict saveDeviceState(nb::handle self) {
    static nb::handle propertyType = (PyObject*)&PyProperty_Type;
    nb::dict state;
    nb::object cmdTableType = nb::module_::import_("orvanta.vyxdev.device").attr("_CmdTable");
    for (nb::handle cls : nb::borrow<nb::tuple>(self.type().attr("__mro__"))) {
        // A class's __dict__ is a mapping proxy, not a dict.
        for (nb::handle item : cls.attr("__dict__").attr("items")()) {
            nb::object name = item[0], attr = item[1];
            if (!nb::isinstance(attr, propertyType) || attr.attr("fset").is_none() || state.contains(name)) continue;
            // A property the object does not have yet (one made by its bring-up) is not saved.
            if (!nb::hasattr(self, name)) continue;
            nb::object value = nb::getattr(self, name);
            if (nb::isinstance(value, cmdTableType)) value = value.attr("copy")();
            state[name] = value;
        }
    }
    // Storing a name runs its __hash__ and __eq__, and setting an attribute
    // runs a property's setter: the maps are walked from lists of their
    // items, so such code cannot free an entry under the walk.
    if (nb::hasattr(self, "__dict__")) {
        nb::object own = self.attr("__dict__");
        if (PyDict_Check(own.ptr()))
            for (nb::handle item : itemsOf(own)) state[item[0]] = item[1];
    }
    return state;
}

inline void loadDeviceState(nb::handle self, nb::dict state) {
    for (nb::handle item : itemsOf(state)) nb::setattr(self, item[0], item[1]);
}

// __setstate__: an empty shell of the right class (nothing is sent), then
// the saved attributes.
template <class T, class Alias>
void restoreDevice(nb::pointer_and_handle<T> v, nb::dict state) {
    using Tag = ::orvanta::device::Device::RestoreTag;
    if constexpr (!std::is_same_v<T, Alias>) {
        if (nb::inst_python_derived(v.h)) {
            new ((void*)v.p) Alias(Tag{});
        } else {
            new (v.p) T(Tag{});
        }
    } else {
        new (v.p) T(Tag{});
    }
    nb::inst_mark_ready(v.h);
    loadDeviceState(v.h, state);
}

}  // namespace orvanta::py::device
