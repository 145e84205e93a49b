/* The GIL watch's reading of the interpreter lock (interp.hpp), from the
   interpreter's own runtime state, whose layout is that of CPython 3.11:
   whether some thread holds it right now, 1 or 0; -1 while the interpreter
   is finalising (a thread that asks for the lock then may be ended
   instead), and always -1 where the watch is not built in. And who holds or
   last held it, with the count of its changes of hands (the interpreter
   counts one each time a thread other than the last holder takes it):
   read without the lock's own mutex, so a hint, never a promise. */
#include "interp/interp.hpp"

#if ORVANTA_INTERP_GIL_WATCH
#define Py_BUILD_CORE 1
#include <Python.h>
#include "internal/pycore_runtime.h"

int orvanta_interp_lock_state(void) {
    if (_Py_IsFinalizing()) return -1;
    return _Py_atomic_load_relaxed(&_PyRuntime.ceval.gil.locked) != 0;
}

const void* orvanta_interp_lock_holder(void) {
    return (const void*)_Py_atomic_load_relaxed(&_PyRuntime.ceval.gil.last_holder);
}

unsigned long orvanta_interp_lock_switches(void) {
    return __atomic_load_n(&_PyRuntime.ceval.gil.switch_number, __ATOMIC_RELAXED);
}
#else
int orvanta_interp_lock_state(void) { return -1; }
const void* orvanta_interp_lock_holder(void) { return 0; }
unsigned long orvanta_interp_lock_switches(void) { return 0; }
#endif
