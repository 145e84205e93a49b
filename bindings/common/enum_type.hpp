// Makes the Python class of a bound enumeration and registers it with
// nanobind, as nanobind's own enumeration binding does, for a fraction of its
// cost at import.
#pragma once

#include <nanobind/nanobind.h>

namespace orvanta::py {

namespace nb = nanobind;

// The class of the enumeration described by `ed`, made and registered
// (without members): the same class nanobind's enum_create makes, with the
// same dictionary in the same order, the same bases and metaclass. The first
// class of each kind (Enum, IntEnum, Flag, IntFlag) is made by nanobind
// itself, through Python's functional enum API; its dictionary, as that API
// and nanobind left it, is kept, and every later class of the kind is made
// from a copy of it (fresh member tables, its own module, name and
// documentation) by the metaclass's type constructor, which skips the
// functional API's Python-level work of working that dictionary out again.
nb::object makeEnumType(const nb::detail::enum_data_init& ed);

}  // namespace orvanta::py
