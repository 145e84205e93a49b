// What the module set-up (module.cpp) installs, each made in the file of its
// job: failures.cpp (core failures as Python exceptions and back),
// log_sink.cpp (core records to Python's logging), exit_guard.cpp (calls in
// from core code while the interpreter exits, and waits that let the
// interpreter run) and interrupts.cpp (what a signal handler raises during a
// call, kept for the caller).
#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/log.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// failures.cpp
nb::object pythonException(const FailureText& f);
void installFailureMapping();

// log_sink.cpp
std::shared_ptr<log::Sink> makePythonSink();

// value_caster.cpp: the core's look-up of an enumeration member.
void installMemberLookup();

// interrupts.cpp (keepError and the rest in interrupts.hpp)
// Installs the core's interrupt check and stop query (on the main thread).
void installInterruptChecks();

}  // namespace orvanta::py
