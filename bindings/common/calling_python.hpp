// The interpreter lock for a call from the core into Python code: a callback,
// a class or a connection a script supplies, a __repr__. What this thread
// logged so far is handed to Python's logging first, so it comes before
// anything the called code logs, and while the lock is held records go out
// as they are made (the opposite of Released, release.hpp).
#pragma once

#include <nanobind/nanobind.h>

#include "common/release.hpp"
#include "orvanta/base/log.hpp"

namespace orvanta::py {

namespace nb = nanobind;

class CallingPython {
public:
    CallingPython() = default;
    CallingPython(const CallingPython&) = delete;
    CallingPython& operator=(const CallingPython&) = delete;

private:
    HeldGil gil_;  // declared first: held before the hand-over
    log::CallOut callOut_;
};

}  // namespace orvanta::py
