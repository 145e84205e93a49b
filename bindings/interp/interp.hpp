// The bindings' interpreter-specific code lives in bindings/interp/, and only
// there: every other file uses the public CPython and nanobind API alone
// (tests/test_interp_fence.py holds the sources to that). Each
// mechanism below says on which interpreters it is built in: exactly the
// versions it is tested on. PyPy and every other version take the plain
// path, which every interpreter can run. The environment variable
// ORVANTA_PLAIN_PATHS, read once when the package's first module loads,
// turns mechanisms off: "1" every one, or a comma-separated list of their
// names (gil_watch, direct_log_writer, level_watch) those alone, so that
// what each buys can be measured by itself.
//
// - The GIL watch (gil_watch.cpp, interpreter_lock.c): CPython 3.11. A thread
//   coming back from C++ work while another holds the interpreter lock
//   watches the lock's state for a short while, read from the interpreter's
//   own runtime state (Py_BUILD_CORE: its internal headers and layout), and
//   asks for the lock once it looks free, instead of sleeping in the
//   interpreter's wait at once. Plain path: PyEval_RestoreThread.
// - The direct log writer (bindings/logging/direct_way.cpp): CPython 3.11, 3.12 and
//   3.13. The core writes a hand-over's lines to the package's log file
//   itself, as those versions' logging.Formatter makes them, while nothing
//   but the package's own handlers is on the records' way (it reads
//   logging's functions and documented attributes, the manager's `disable`,
//   instance dicts, and through classDict/classMro below the own dicts and
//   method orders of logging's classes; docs/internals.md lists it all). Plain path:
//   every record through Python's logging.
// - The level watch (interp.cpp): CPython 3.11, 3.12 and 3.13. The core's
//   loggers keep the levels Python's logging gave them until logging empties
//   its own per-logger level caches (the logging manager's undocumented cache
//   clearing method, which setLevel, disable, basicConfig and dictConfig
//   call on those versions): that method is wrapped once per process.
//   Plain path: every message asks Python's logging for its level again.
//
// Not a mechanism, and so not switched: finalizing() asks whether the
// interpreter is finalising, which CPython before 3.13 answers only through
// a private function; nor is instanceDictSlot(), the instance dict a
// type's own traversal and clearing must reach on every interpreter, which
// no public call hands out without making it; nor are addEnumAlias() and
// makeFlagStrict(), which finish an enumeration class nanobind made (it
// makes them with the enum module's functional API, which takes no second
// name for a value and no boundary): they write the enum module's own class
// attributes, `_member_map_` and `_boundary_`, as nanobind itself writes
// `_member_map_` and `_value2member_map_` when it adds a member; the enum
// module of CPython 3.11 to 3.13 (and of PyPy, the same Python code) reads
// them as they are written here. The service's forwarder type
// and the raw fast-call methods (common/fast_calls.*, common/raw_calls.hpp)
// read the objects they are given through the public API alone, and so live
// outside this folder.
//
// Relied on, with no plain path to take instead: how the interpreter ends a
// thread at exit. CPython 3.11, 3.12 and 3.13 end a thread that asks for the
// interpreter lock while the interpreter finalises (a daemon thread back
// from an operation, or inside a callback's Python code, as the script
// exits) by pthread_exit, which glibc carries out as a forced unwind of the
// thread's stack (abi::__forced_unwind, the Itanium C++ ABI). One helper
// meets it to park the thread (parkForever) before a frame of ours gives
// back a reference without the lock: parkingIfEnded (interp/forced_unwind.hpp),
// which ensureGil, withGil and CallingPython's calls and readers run their
// lock taking and their Python code through. It is inert where nothing
// unwinds (an interpreter that leaves such a thread hanging), but the
// parking is verified on these versions alone:
// ORVANTA_INTERP_FORCED_UNWIND_AT_EXIT says which, and the fence test
// refuses to pass on any other interpreter and names any other file that
// catches the unwind.
#pragma once

// The version tests alone are C too (interpreter_lock.c reads them before
// it includes Python.h).
#include <patchlevel.h>

#if defined(PYPY_VERSION) || !defined(PY_VERSION_HEX)
#define ORVANTA_INTERP_CPYTHON(from, below) 0
#else
#define ORVANTA_INTERP_CPYTHON(from, below) (PY_VERSION_HEX >= (from) && PY_VERSION_HEX < (below))
#endif

// Built in on: CPython 3.11.
#define ORVANTA_INTERP_GIL_WATCH ORVANTA_INTERP_CPYTHON(0x030B0000, 0x030C0000)
// Built in on: CPython 3.11, 3.12, 3.13.
#define ORVANTA_INTERP_DIRECT_LOG ORVANTA_INTERP_CPYTHON(0x030B0000, 0x030E0000)
// Built in on: CPython 3.11, 3.12, 3.13.
#define ORVANTA_INTERP_LEVEL_WATCH ORVANTA_INTERP_CPYTHON(0x030B0000, 0x030E0000)
// Relied on (the exit parking's catches), verified on: CPython 3.11, 3.12, 3.13.
#define ORVANTA_INTERP_FORCED_UNWIND_AT_EXIT ORVANTA_INTERP_CPYTHON(0x030B0000, 0x030E0000)

#ifdef __cplusplus

#include <Python.h>

namespace orvanta::py::interp {

enum class Mechanism { GilWatch, DirectLogWriter, LevelWatch };
inline constexpr int kMechanisms = 3;

// Whether the mechanism runs in this process: built in on this interpreter,
// and not turned off. Cheap: read on every hand-over of the interpreter lock.
bool enabled(Mechanism m) noexcept;

// Reads the switch, once per process; every module's set-up calls it, with
// the interpreter lock held, before any of its code runs.
void readSwitch() noexcept;

// The mechanism's name, for the tests.
const char* name(Mechanism m) noexcept;

// Whether the interpreter is finalising (callable without the interpreter lock).
bool finalizing() noexcept;

// The direct log writer's look at one of logging's classes (a heap type):
// its own dict and its method resolution order, both borrowed, read from the
// type object as CPython 3.11 to 3.13 lay it out. Called only while the
// direct log writer is enabled.
PyObject* classDict(PyTypeObject* t) noexcept;
PyObject* classMro(PyTypeObject* t) noexcept;

// The instance dict slot of an object whose type has a fixed dict offset
// (nanobind's dynamic_attr), or nullptr: for a type's traversal and
// clearing, which may neither make the dict nor call Python code.
PyObject** instanceDictSlot(PyObject* self) noexcept;

// `name` as a second name of `member`, an enumeration member of `cls`, as
// the enum module makes one for a repeated value: an attribute of the class
// and an entry of its member table (__members__, cls[name]). With the
// interpreter lock; may raise nb::python_error.
void addEnumAlias(PyObject* cls, const char* name, PyObject* member);

// The flag class `cls` refuses a value with a bit no member has
// (enum.STRICT, the boundary a class statement would give it). With the
// interpreter lock; may raise nb::python_error.
void makeFlagStrict(PyObject* cls);

// The level watch: has `changed` called after logging empties its level
// caches; false where the watch is not built in or is off (then nothing the
// sink answers may be kept). With the interpreter lock; may raise
// nb::python_error.
bool watchLevelChanges(PyObject* logging, void (*changed)());

}  // namespace orvanta::py::interp

#endif  // __cplusplus
