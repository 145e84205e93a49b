/* The GIL watch's reading of the interpreter lock (interp.hpp): whether some
   thread holds it right now, read from the interpreter's own runtime state,
   whose layout is that of CPython 3.11: 1 or 0; -1 while the interpreter is
   finalising (a thread that asks for the lock then may be ended instead),
   and always -1 where the watch is not built in. */
#include "interp/interp.hpp"

#if ORVANTA_INTERP_GIL_WATCH
#define Py_BUILD_CORE 1
#include <Python.h>
#include "internal/pycore_runtime.h"

int orvanta_interp_lock_state(void) {
    if (_Py_IsFinalizing()) return -1;
    return _Py_atomic_load_relaxed(&_PyRuntime.ceval.gil.locked) != 0;
}
#else
int orvanta_interp_lock_state(void) { return -1; }
#endif
