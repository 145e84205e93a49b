// Plain Python classes as second bases of bound types. nanobind binds one
// C++ base per class; a type that is also something else to Python (a
// device that is a beam-switch controller, a record that is a beam pattern)
// gets that other class added to its bases here. Such a class is a plain
// class (no metaclass of its own), abstract in its own way: its listed
// operations are marked, and every subclass is told on creation which of
// them it still leaves unimplemented, so that the host refuses to make one.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>

namespace orvanta::py {

namespace nb = nanobind;

// A new plain class `name` of `module` with the namespace `ns` (its
// operations), of which those named in `abstract` stay abstract until a
// subclass implements them. No instance layout of its own, so it can stand
// beside any base.
nb::object plainAbstractBase(nb::handle module, const char* name, const char* doc, nb::dict ns,
                             std::initializer_list<const char*> abstract);

// Adds plain classes to a bound type's bases, after its own (the bound
// base stays first in the method order), then records what the type still
// leaves abstract.
void addPlainBases(nb::handle type, std::initializer_list<nb::handle> bases);

// Raises the host's TypeError for a class that still leaves operations
// unimplemented; a bound type's own __init__ calls it, since nanobind makes
// its instances without the host's check.
void refuseAbstract(nb::handle type);

}  // namespace orvanta::py
