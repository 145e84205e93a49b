// The Lumo class is bound from one file per area (bindings/lumo/*.cpp), each
// a function that adds its operations to the class; bindings/DevLumo.cpp
// makes the class and calls them in order.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/trampoline.h>

#include "common/args.hpp"
#include "common/override.hpp"
#include "common/value_caster.hpp"
#include "device/device_binding.hpp"
#include "orvanta/lumo/lumo.hpp"
#include "orvanta/public/ic_mode.hpp"

namespace orvanta::py::lumo {

namespace nb = nanobind;
using ::orvanta::lumo::Lumo;

// The Lumo hooks a Python subclass may replace: X(Python name, C++ name,
// result, what the result must be, (parameters), (arguments)). A hook added
// to the class is added here, and its trampoline follows.
#define ORVANTA_LUMO_HOOKS(X)                                                          \
    X("_constructDefaultAAKit", constructDefaultAAKit, ::orvanta::RetType, "RetType", (), ()) \
    X("_convertDictToList", convertDictToList, ::orvanta::Value, "a value", (const ::orvanta::Value& slots), (slots))

#define ORVANTA_LUMO_HOOK_OVERRIDE(name, fn, R, expected, params, args) \
    R fn params override { ORVANTA_OVERRIDE_NAME(name, expected, fn, ORVANTA_UNPAREN args); }

// Lets Python subclasses (test models, scripts) replace the base hooks and
// the Lumo hooks that models define; the model classes (Pellin, ...) use it
// with themselves as the base.
template <class Base = Lumo>
struct PyLumoOf : Base {
    NB_TRAMPOLINE(Base);
    ORVANTA_DEVICE_TRAMPOLINE_HOOKS
    ORVANTA_LUMO_HOOKS(ORVANTA_LUMO_HOOK_OVERRIDE)
};
using PyLumo = PyLumoOf<Lumo>;

using LumoClass = nb::class_<Lumo, ::orvanta::device::Device, PyLumo>;

// The engine's call of a _setDeviceControl binding (the Lumo's and the
// editions' own): a caller's configurations go in converted, and the
// converted values, with the engine's corrected phases, are left in `refs`
// for the binding to write back into the caller's objects after the device
// was let go of; None goes in as no configurations.
inline RetType callDeviceControl(Lumo& d, ICMode mode, Truncated beamID, nb::handle refConfigList, Value& refs) {
    if (refConfigList.is_none()) {
        DeviceCall call(d);
        return d.setDeviceControl(mode, beamID, nullptr);
    }
    refs = toValue(refConfigList);
    DeviceCall call(d);
    return d.setDeviceControl(mode, beamID, &refs);
}

// Construction, layout attributes, bring-up and identity (lumo_core.cpp).
void bindLumoCore(LumoClass& cls);
// Table loading, the kit choice and the table-store forwarders (lumo_tables.cpp).
void bindLumoTables(LumoClass& cls, nb::module_& m);
// Temperature compensation and read-back (lumo_tc.cpp).
void bindLumoTC(LumoClass& cls);
// Operating frequency and RF mode (lumo_freq.cpp).
void bindLumoFreq(LumoClass& cls);
// Device log export (lumo_log.cpp).
void bindLumoLog(LumoClass& cls);
// The gain and phase engine, the per-IC gain check and the gain setters (lumo_engine.cpp).
void bindLumoEngine(LumoClass& cls);
// Addressing, phase quantisation, gain checks, chain lines, raw field writes
// and channel switches (lumo_channels.cpp).
void bindLumoChannels(LumoClass& cls);
// Beam steering, the phase matrix, beam tables, read-back and the fast
// parallel mode (lumo_beam.cpp).
void bindLumoBeam(LumoClass& cls);

}  // namespace orvanta::py::lumo
