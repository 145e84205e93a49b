// orvanta.vyxdev.risdevice: the RIS controller's class, bound area by area.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

#include "common/args.hpp"
#include "common/value_caster.hpp"
#include "device/device_binding.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/ris/ris_controller.hpp"

namespace orvanta::py::ris {

namespace nb = nanobind;
using orvanta::ris::RISController;
using PyRISController = orvanta::py::device::PyDevice<RISController>;
using RisClass = nb::class_<RISController, orvanta::device::Device, PyRISController>;

// A parameter declared as a list or a dict takes exactly that kind (a
// subclass too), else a TypeError naming it.
inline Value listArg(nb::handle h, const char* name) {
    if (!PyList_Check(h.ptr()))
        throw TypeError(std::string(name) + " must be a list, not " + Py_TYPE(h.ptr())->tp_name);
    return py::toValue(h);
}
inline Value dictArg(nb::handle h, const char* name) {
    if (!PyDict_Check(h.ptr()))
        throw TypeError(std::string(name) + " must be a dict, not " + Py_TYPE(h.ptr())->tp_name);
    return py::toValue(h);
}

// Text and nothing else, refused with a TypeError naming the parameter.
template <py::ParamName Name>
struct StrictText : py::ObjectParam {
    std::string get() const { return py::strictText(object, Name.text); }
};

// A module number that may be none (none and 0 both name no port).
using OptionalModule = std::optional<py::Truncated>;

void bindRisCore(RisClass& cls);
void bindRisPatterns(RisClass& cls);
void bindRisMemory(RisClass& cls);
void bindRisSettings(RisClass& cls);

}  // namespace orvanta::py::ris
