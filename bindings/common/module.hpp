// Set-up shared by every extension module of the package.
#pragma once

#include <nanobind/nanobind.h>

namespace orvanta::py {

namespace nb = nanobind;

// Routes core log records to Python's logging, turns the core's exceptions
// into the Python exceptions of the same name, and keeps nanobind quiet about
// the few objects held for the life of the process (idempotent).
void setUpModule();
// Imports the modules every other module builds on (orvanta.VYXPublic,
// orvanta.VYXUtils), so their types are registered whichever module the user
// imports first.
void importFoundation();

}  // namespace orvanta::py
