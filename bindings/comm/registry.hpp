// The VYXCommService module is bound from several files, one per area
// (connections, scanners, services); the order puts base classes first.
#pragma once

#include "common/binders.hpp"

namespace orvanta::py::comm {

// The tag of this module's list of binders.
struct Module;
using RegisterBinder = RegisterBinderIn<Module>;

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

}  // namespace orvanta::py::comm
