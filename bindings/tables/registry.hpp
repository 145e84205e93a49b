// The VYXTableManager module is bound from one file per store; enumerations
// and the shared error come before the stores that use them.
#pragma once

#include "common/binders.hpp"

namespace orvanta::py::tables {

// The tag of this module's list of binders.
struct Module;
using RegisterBinder = RegisterBinderIn<Module>;

enum BindOrder : int {
    kBindEnums = 10,
    kBindError = 20,
    kBindDatabase = 30,
    kBindCalibration = 40,
    kBindAAKit = 50,
    kBindDeltaFreq = 60,
    kBindBeamTable = 70,
};

}  // namespace orvanta::py::tables
