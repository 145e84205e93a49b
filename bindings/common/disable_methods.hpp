// disable_methods, the class decorator that switches named operations off on
// one class: a family whose models lack operations of the class they derive
// from publishes it from its module and applies it to those models.
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>

#include "orvanta/base/ret_type.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// What a switched-off operation answers, given its name and its class's name.
using DisabledAnswer = RetType (*)(std::string_view name, std::string_view className);

// Publishes `_DisabledMethod` (the object that stands in for a switched-off
// operation) and `disable_methods` in `m`; the operations it switches off
// answer with `answer`. The first module to call it registers the class; a
// later one publishes the same class.
void bindDisableMethods(nb::module_& m, DisabledAnswer answer);

// Replaces each operation named in `names` on `cls` alone: its base classes
// and their other subclasses keep theirs. Returns `cls`.
nb::object disableMethods(nb::handle cls, nb::handle names, DisabledAnswer answer);

}  // namespace orvanta::py
