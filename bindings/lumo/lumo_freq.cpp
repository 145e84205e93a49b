// Lumo: operating frequency and RF mode.
#include <nanobind/stl/optional.h>

#include "common/checked_cast.hpp"
#include "common/args.hpp"
#include "common/value_caster.hpp"
#include "lumo/lumo_binding.hpp"
#include "orvanta/base/errors.hpp"

namespace orvanta::py::lumo {

using namespace nb::literals;

namespace {

// GHz: an integer or a float, kept as given.
Value freqArg(nb::handle h) {
    if (PyBool_Check(h.ptr()) || !(PyLong_Check(h.ptr()) || PyFloat_Check(h.ptr())))
        throw TypeError("freq must be an integer or a float");
    return toValue(h);
}

// An RFMode or CellRFMode member, or an integer.
Value modeArg(nb::handle h) {
    RFMode rf;
    if (nb::try_cast<RFMode>(h, rf, false)) return Value(rf);
    CellRFMode cell;
    if (nb::try_cast<CellRFMode>(h, cell, false)) return Value(cell);
    if (PyLong_Check(h.ptr()) && !PyBool_Check(h.ptr())) return Value(castAs<std::int64_t>(h, "rf_mode", "int"));
    throw TypeError("mode must be an RFMode or CellRFMode member or an integer");
}

std::optional<Value> slotsArg(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    if (!PyList_Check(h.ptr())) throw TypeError("slots must be a list or None");
    return toValue(h);
}

}  // namespace

void bindLumoFreq(LumoClass& cls) {
    cls.def("setOperatingFreq",
            [](Lumo& d, nb::handle freq) {
                Value f = freqArg(freq);
                DeviceCall call(d);
                return d.setOperatingFreq(f);
            },
            "freq"_a)
        .def("getOperatingFreq", op(&Lumo::getOperatingFreq))
        .def("setRFMode",
             [](Lumo& d, nb::handle mode, nb::handle slots) {
                 Value m = modeArg(mode);
                 std::optional<Value> s = slotsArg(slots);
                 DeviceCall call(d);
                 return d.setRFMode(m, s);
             },
             "mode"_a, "slots"_a.none() = nb::none())
        .def("getRFMode", op(&Lumo::getRFMode))
        .def("_getICRFMode",
             [](Lumo& d, const Value& mode) {
                 ::orvanta::lumo::ICModeResult ic;
                 {
                     CallGuard<Lumo> guard(d);
                     ic = d.getICRFMode(mode);
                 }
                 // Without a mode to convert the query's refusal is raised.
                 if (!ic.ok()) throw ValueError(ic.failure->msg ? *ic.failure->msg : "No RF mode");
                 return ic.mode;
             },
             "mode"_a.none() = nb::none())
        // Bound so that a model's Python hook is found; the base's raises.
        .def("_convertDictToList", op(&Lumo::convertDictToList), "slots"_a.none());
}

}  // namespace orvanta::py::lumo
