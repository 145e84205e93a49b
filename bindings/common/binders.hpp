// A module bound from several files (one per area) collects their binders
// here; each carries an order, so that base classes are bound before the
// classes built on them. Every module has a list of its own: the common
// files are compiled into each module with hidden symbols.
#pragma once

#include <nanobind/nanobind.h>

namespace orvanta::py {

namespace nb = nanobind;

using Binder = void (*)(nb::module_&);

struct RegisterBinder {
    RegisterBinder(int order, const char* name, Binder fn);
};

// Runs this module's binders, lowest order first, in registration order
// among equals.
void bindAll(nb::module_& m);

}  // namespace orvanta::py
