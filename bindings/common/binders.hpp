// A module bound from several files (one per area) collects their binders
// in a list of its own; each carries an order, so that base classes are
// bound before the classes built on them. Every module is built into the
// same shared object, so a module's list is told apart by a tag type its
// folder's registry.hpp declares.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

namespace orvanta::py {

namespace nb = nanobind;

using Binder = void (*)(nb::module_&);

struct BinderEntry {
    int order;
    const char* name;
    Binder fn;
};

// Runs the binders of a list, lowest order first, in registration order
// among equals.
void runBinders(const std::vector<BinderEntry>& list, nb::module_& m);

template <class Module>
struct RegisterBinderIn {
    RegisterBinderIn(int order, const char* name, Binder fn) { list().push_back({order, name, fn}); }
    static std::vector<BinderEntry>& list() {
        static std::vector<BinderEntry> all;
        return all;
    }
};

// Runs the binders registered for Module.
template <class Module>
void bindAll(nb::module_& m) {
    runBinders(RegisterBinderIn<Module>::list(), m);
}

}  // namespace orvanta::py
