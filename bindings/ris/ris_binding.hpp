// orvanta.vyxdev.risdevice: the RIS controller's class, bound area by area.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <cstdint>
#include <memory>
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
    static constexpr auto TypeName = nb::detail::const_name("str");
    std::string get() const { return py::strictText(object, Name.text); }
};

// A memory index: any int or float by its integer part, as Truncated takes
// it, and one past 64 bits as the out-of-range index it is (the Parts answer
// every index past 32767 alike); nullopt for anything else (NaN and the
// infinities too, which have no integer part).
inline std::optional<orvanta::ris::MemoryIndex> memoryIndexOf(nb::handle h) {
    py::Truncated t;
    if (nb::try_cast<py::Truncated>(h, t)) return orvanta::ris::MemoryIndex(t.value);
    PyObject* o = h.ptr();
    nb::object whole;
    if (PyLong_Check(o)) whole = nb::borrow(h);
    else if (PyFloat_Check(o) && std::isfinite(PyFloat_AsDouble(o))) whole = nb::steal(PyNumber_Long(o));
    if (!whole.is_valid()) {
        PyErr_Clear();
        return std::nullopt;
    }
    int overflow = 0;
    (void)PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    if (PyErr_Occurred()) throw nb::python_error();
    if (overflow == 0) return std::nullopt;  // a 64-bit value Truncated did not take
    PyObject* text = PyObject_Str(whole.ptr());
    if (!text) throw nb::python_error();
    return orvanta::ris::MemoryIndex(overflow > 0 ? INT64_MAX : INT64_MIN, nb::cast<std::string>(nb::steal(text)));
}

// The index list of getMemoryPatterns: numbers as memory indexes, anything
// else as it is, for the operation to refuse once the module is prepared.
inline Value indexListArg(nb::handle h) {
    if (!PyList_Check(h.ptr()))
        throw TypeError(std::string("indexs must be a list, not ") + Py_TYPE(h.ptr())->tp_name);
    Value::List items;
    items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(h.ptr())));
    // The size is read again at every step: str() of an int subclass or an
    // enumeration test runs code that may shorten the list.
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(h.ptr()); ++k) {
        nb::object item = nb::borrow(PyList_GET_ITEM(h.ptr(), k));  // held while int() or str() runs
        std::optional<orvanta::ris::MemoryIndex> index = memoryIndexOf(item);
        if (!index) items.push_back(py::toValue(item));
        else if (index->digits.empty()) items.emplace_back(index->value);
        else items.emplace_back(std::make_shared<orvanta::ris::LargeMemoryIndex>(std::move(*index)));
    }
    return Value(std::move(items));
}

// A module number that may be none (none and 0 both name no port).
using OptionalModule = std::optional<py::Truncated>;

void bindRisCore(RisClass& cls);
void bindRisPatterns(RisClass& cls);
void bindRisMemory(RisClass& cls);
void bindRisSettings(RisClass& cls);

}  // namespace orvanta::py::ris

namespace nanobind::detail {

template <>
struct type_caster<orvanta::ris::MemoryIndex> {
    NB_TYPE_CASTER(orvanta::ris::MemoryIndex, const_name("int | float"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        try {
            auto index = orvanta::py::ris::memoryIndexOf(src);
            if (!index) return false;
            value = std::move(*index);
            return true;
        } catch (...) {
            PyErr_Clear();
            return false;
        }
    }
    static handle from_cpp(const orvanta::ris::MemoryIndex& i, rv_policy, cleanup_list*) noexcept {
        return PyLong_FromString(i.text().c_str(), nullptr, 10);
    }
};

}  // namespace nanobind::detail
