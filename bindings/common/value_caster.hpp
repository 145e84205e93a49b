// Conversion between the core's Value and Python objects: None, bool, int,
// float, str, bytes, list, tuple, dict and enumeration members map to their
// Python kind; core objects to their bound class; anything else travels as
// the Python object itself.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/interrupts.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/value.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// The containers a conversion is inside of, outermost first.
struct Nesting {
    std::unordered_set<PyObject*> open;
};

// The items of a list, tuple, set or dict (a dict's as (key, value) pairs),
// in a new list that holds its own references: code that runs while they are
// walked (a property, __eq__, __sizeof__) may change or empty the container
// without freeing an item under the walk.
nb::list itemsOf(nb::handle container);

// A container entered by a conversion, for as long as this lives. Throws
// RecursionError when it would nest deeper than Value::kMaxDepth and
// ValueError "Circular reference detected" when it is inside itself.
class OpenContainer {
public:
    OpenContainer(Nesting& nesting, nb::handle container);
    ~OpenContainer() { nesting_.open.erase(container_); }
    OpenContainer(const OpenContainer&) = delete;
    OpenContainer& operator=(const OpenContainer&) = delete;
    const nb::list& items() const { return items_; }

private:
    Nesting& nesting_;
    PyObject* container_;
    nb::list items_;
};

// Throws nb::python_error when the object is nested too deeply, holds itself
// or runs code that raises.
Value toValue(nb::handle obj);
Value toValue(nb::handle obj, Nesting& nesting);
nb::object fromValue(const Value& v);

// The core's text of a str (or of a str subclass, read from its storage):
// its UTF-8, each lone surrogate in it as the three bytes UTF-8 would spell
// it with. And back: that form, and any other byte that is no UTF-8 as the
// lone surrogate surrogateescape makes of it, give the str again.
std::string coreText(nb::handle str);
nb::object strOf(std::string_view text);

// A core object that holds `obj` (a strong reference, dropped with the
// interpreter lock taken) and gives it back as its foreignHandle().
std::shared_ptr<Object> holdingObject(nb::handle obj);

}  // namespace orvanta::py

namespace nanobind::detail {

template <>
struct type_caster<orvanta::Value> {
    NB_TYPE_CASTER(orvanta::Value, const_name("object"))

    // Every object converts; a conversion that fails (too deep, circular, a
    // raising property) raises its own error to the caller rather than
    // passing for a mismatched argument.
    bool from_python(handle src, uint8_t, cleanup_list*) {
        value = orvanta::py::toValue(src);
        return true;
    }

    static handle from_cpp(const orvanta::Value& v, rv_policy, cleanup_list*) noexcept {
        try {
            return orvanta::py::fromValue(v).release();
        } catch (python_error& e) {
            e.restore();
            return handle();
        } catch (const orvanta::base::Interrupted& e) {
            // A member's own call stopped: the call raises the stop it kept.
            if (!orvanta::py::restorePendingInterrupt()) PyErr_SetString(PyExc_RuntimeError, e.what());
            return handle();
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
            return handle();
        }
    }
};

}  // namespace nanobind::detail
