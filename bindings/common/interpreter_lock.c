/* Whether some thread holds the interpreter lock right now, read from the
   interpreter's own state: 1 or 0; -1 where this build cannot tell (the
   state's layout is that of the interpreter the package is built for,
   CPython 3.11) or while the interpreter is finalising, when a thread that
   asks for the lock may be ended instead. */
#include <patchlevel.h>

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
#define Py_BUILD_CORE 1
#include <Python.h>
#include "internal/pycore_runtime.h"

__attribute__((visibility("default"))) int orvanta_interpreter_lock_held(void) {
    if (_Py_IsFinalizing()) return -1;
    return _Py_atomic_load_relaxed(&_PyRuntime.ceval.gil.locked) != 0;
}
#else
__attribute__((visibility("default"))) int orvanta_interpreter_lock_held(void) { return -1; }
#endif
