// The VYXCommService module is bound from several files, one per area
// (connections, scanners, services). Each file registers its binder with an
// order so that base classes are bound before the classes built on them.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

namespace orvanta::py::comm {

namespace nb = nanobind;

enum BindOrder : int {
    kBindConnectionBase = 10,
    kBindTcp = 20,
    kBindSerial = 30,
    kBindUsb = 40,
    kBindWeb = 50,
    kBindScannerBase = 55,
    kBindScanners = 60,
    kBindService = 70,
};

using Binder = void (*)(nb::module_&);

struct BinderEntry {
    int order;
    const char* name;
    Binder fn;
};

std::vector<BinderEntry>& binders();

struct RegisterBinder {
    RegisterBinder(int order, const char* name, Binder fn) { binders().push_back({order, name, fn}); }
};

}  // namespace orvanta::py::comm
