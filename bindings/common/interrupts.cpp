// What a signal handler raises during a call: kept per thread while the
// call runs in the core, and raised to the caller as the call returns; the
// core's waits ask here whether to stop.
#include <new>
#include <utility>
#include <vector>

#include "common/calling_python.hpp"
#include "common/module_parts.hpp"
#include "common/interrupts.hpp"
#include "interp/interp.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/host.hpp"

namespace orvanta::py {

namespace {

// One thread's kept interrupt (type, value, traceback), strong references
// taken and dropped under the interpreter lock.
struct Kept {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
};
thread_local Kept kept;
// The kinds (exception types) the slot has kept since it was last emptied:
// the one kept and those it replaced. Strong references.
thread_local std::vector<PyObject*> keptKinds;

// Lets go of what `k` kept: the last references to a script's exception
// and to the frames its traceback holds may run a __del__.
void dropKept(const CallingPython& py, Kept& k) noexcept {
    const Kept gone = std::exchange(k, Kept{});
    py.release(nb::steal(gone.type));
    py.release(nb::steal(gone.value));
    py.release(nb::steal(gone.traceback));
}

// Empties the slot: what it kept, its kinds forgotten.
Kept takeKept() noexcept {
    for (PyObject* kind : keptKinds) Py_DECREF(kind);
    keptKinds.clear();
    return std::exchange(kept, Kept{});
}

bool keptKind(PyObject* type) noexcept {
    for (PyObject* kind : keptKinds)
        if (kind == type) return true;
    return false;
}

// Whether `target` is `value` or in its chain of contexts.
bool inContexts(PyObject* value, PyObject* target) noexcept {
    for (int depth = 0; value && depth < 64; ++depth) {
        if (value == target) return true;
        PyObject* next = PyException_GetContext(value);
        Py_XDECREF(next);  // the chain holds it while `value` lives
        value = next;
    }
    return false;
}

// Puts `under` at the end of `over`'s chain of contexts, as Python chains an
// exception raised while another is handled; nothing when that would make a
// loop.
void chainUnder(PyObject* over, PyObject* under) noexcept {
    if (!over || !under || inContexts(over, under) || inContexts(under, over)) return;
    PyObject* last = over;
    for (int depth = 0;; ++depth) {
        PyObject* next = PyException_GetContext(last);
        if (!next) break;
        Py_DECREF(next);  // the chain holds it while `over` lives
        // A chain too long to follow to its end stays as it is: a context
        // set where one is would let go of the rest (and run what frees it).
        if (depth == 63) return;
        last = next;
    }
    PyException_SetContext(last, Py_NewRef(under));
}

// A stop the outermost RaisePending of a call handed over as the call ended
// by an exception (callEndsByException), and whether that call is the one
// still ending (no call began on this thread since).
thread_local Kept owed;
thread_local bool owedFresh = false;
thread_local int raisePendingDepth = 0;

// The last one raised from the slot on this thread inside a RaisedInterrupts
// scope, for isRaisedInterrupt; the depth of those scopes.
thread_local PyObject* lastRaised = nullptr;
thread_local int raisedScopes = 0;

// Which exceptions a call keeps for its caller, and why one test needs the
// traceback. Python runs a signal handler in the main thread, between two
// steps of whatever Python code runs then: here, the logging code a call's
// records are handed to. What the handler raises then leaves through that
// code, as a failure of logging would. A failure of logging is reported and
// the call goes on (as logging's own handlers report theirs), while what a
// handler raises is the caller's (KeyboardInterrupt from the default SIGINT
// handler, or any exception a script's handler raises to stop a call). An
// exception that is not an Exception is always the caller's. An Exception is
// the caller's when a frame of its traceback runs an installed handler's
// code: it was raised by the handler or by what the handler called. The
// traceback is read through the standard library (traceback.walk_tb). The
// reading is Python code like any other a binding runs (a handler may be a
// script's object, whose attributes are its own code): it goes through
// CallingPython, which keeps a stop raised meanwhile for the caller.

// getattr(obj, name), or an invalid object when obj has no such attribute.
nb::object attrOrNone(const CallingPython& py, nb::handle obj, const char* name) {
    return py.getAttrOr(obj, nb::str(name), nb::handle());
}

// The code objects of the Python signal handlers installed now: of the
// function itself, of a bound method's or a partial's function (a partial
// runs no frame of its own), or of a callable object's __call__.
std::vector<nb::object> handlerCodes(const CallingPython& py) {
    std::vector<nb::object> codes;
    nb::object signal = py.import("signal");
    nb::object partial = py.getAttr(py.import("functools"), nb::str("partial"));
    for (nb::handle n : py.list(py.callMethod(signal, "valid_signals"))) {
        nb::object h = py.callMethod(signal, "getsignal", n);
        // SIG_DFL and SIG_IGN are numbers, whose class's look-up would find
        // its metaclass's __call__ (an enumeration's): no handler of code.
        if (!PyCallable_Check(h.ptr())) continue;
        bool byType = false;
        for (int unwrapped = 0; unwrapped < 8 && !h.is_none(); ++unwrapped) {
            if (nb::object code = attrOrNone(py, h, "__code__"); code.is_valid()) {
                codes.push_back(std::move(code));
                break;
            }
            const bool isPartial = py.isInstance(h, partial);
            if (nb::object func = attrOrNone(py, h, "__func__"); func.is_valid()) {
                h = std::move(func);
            } else if (isPartial) {
                h = py.getAttr(h, nb::str("func"));
            } else if (!byType && !PyType_Check(h.ptr()) && !PyCFunction_Check(h.ptr())) {
                byType = true;
                h = attrOrNone(py, h.type(), "__call__");
                if (!h.is_valid()) break;
            } else {
                break;
            }
        }
    }
    return codes;
}

// How deep this thread is in raisedBySignalHandler: an Exception raised
// while the traceback is read (a handler that ran meanwhile) is sorted by
// the same rule, one level down, and below that taken for a failure.
thread_local int judging = 0;

// Whether the exception whose traceback this is was raised by (or under) a
// signal handler, by the rule above.
bool raisedBySignalHandler(PyObject* traceback) {
    if (!traceback || traceback == Py_None || judging > 1) return false;
    ++judging;
    bool found = false;
    try {
        CallingPython py(CallingPython::PackagesOwn{});
        const std::vector<nb::object> codes = handlerCodes(py);
        if (!codes.empty()) {
            nb::object walk = py.getAttr(py.import("traceback"), nb::str("walk_tb"));
            const nb::list steps = py.list(py.call(walk, nb::borrow(traceback)));
            for (nb::handle step : steps) {
                if (!PyTuple_Check(step.ptr()) || PyTuple_GET_SIZE(step.ptr()) < 1) continue;
                nb::object code = attrOrNone(py, PyTuple_GET_ITEM(step.ptr(), 0), "f_code");
                for (const nb::object& c : codes)
                    if (code.is_valid() && c.is(code)) found = true;
                if (found) break;
            }
        }
    } catch (const base::Interrupted&) {
        // A handler that ran meanwhile raised a stop: kept for the caller.
    } catch (nb::python_error&) {
        // A failure of the reading: the exception is not judged a handler's.
    }
    --judging;
    return found;
}

}  // namespace

// Moves the error set into this thread's kept slot (the first one kept is
// the one raised): any error, or with `onlyInterrupts` an interrupt alone
// (else it stays set). Whether it was taken.
bool keepError(const CallingPython& py, bool onlyInterrupts) noexcept {
    if (!PyErr_Occurred()) return false;
    py.normalizeError();
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (onlyInterrupts && PyErr_GivenExceptionMatches(type, PyExc_Exception) && !raisedBySignalHandler(traceback)) {
        PyErr_Restore(type, value, traceback);
        return false;
    }
    // One stop per call, but only repeats merge: a kind kept already (the
    // one kept, or one it replaced) merges into it, as Python merges
    // signals that come before its handler runs. Another kind (a SIGTERM
    // handler's SystemExit after a Ctrl-C) ends the call in place of the
    // kept one, which becomes its context, as Python raises a handler's
    // exception at its next check while the first is handled. An exit
    // request stands: once a SystemExit is kept, any later stop merges into
    // it. A stopped call's drain and reopening give signals a window that a
    // plain Python read, which the exit ends at once, does not have; a
    // Ctrl-C in it must not turn the exit into an interrupt a script may
    // catch and go on after.
    Kept taken{type, value, traceback};
    const bool exitKept = kept.type && PyErr_GivenExceptionMatches(kept.type, PyExc_SystemExit);
    if (!kept.value || (!exitKept && !keptKind(type))) {
        keptKinds.push_back(Py_NewRef(type));
        chainUnder(taken.value, kept.value);
        std::swap(kept, taken);
    }
    dropKept(py, taken);
    return true;
}

bool keepIfInterrupt(const CallingPython& py) noexcept { return keepError(py, true); }

void throwIfStop(nb::python_error& e) {
    if (e.matches(PyExc_Exception) && !raisedBySignalHandler(e.traceback().ptr())) return;
    const CallingPython py(CallingPython::PackagesOwn{});
    e.restore();
    keepError(py, false);
    throw base::Interrupted();
}

bool interruptPending() noexcept { return kept.value != nullptr; }

void runSignalHandlers(const CallingPython& py) noexcept {
    bool raised = false;
    try {
        py.checkSignals();
    } catch (nb::python_error& e) {
        e.restore();
        raised = true;
    } catch (const base::Interrupted&) {
        // A stop the check sorted, kept already.
    }
    // Kept once the handler has ended, as the sink sorts what it catches:
    // keeping one may let go of another, whose last references may run
    // Python code.
    if (raised) keepError(py, false);
}

namespace {
unsigned long mainThread = 0;
}  // namespace

namespace {

// The stop a call raises as it ends: the one kept, else the one the call
// handed over as it ended by an exception; empty when neither.
Kept stopOfEndingCall() noexcept {
    if (kept.value) {
        // A signal that came while the stopped call ended (its drain, its
        // reopening) and cut no wait goes with the stop the call hands over,
        // not after it: its handler runs here, on the thread Python runs
        // handlers on, and what it raises merges or replaces as above.
        if (PyThread_get_thread_ident() == mainThread && !PyErr_Occurred()) {
            const CallingPython py(CallingPython::PackagesOwn{});
            runSignalHandlers(py);
        }
        return takeKept();
    }
    if (owed.value && owedFresh) return std::exchange(owed, Kept{});
    return Kept{};
}

void restoreStop(const Kept& k) noexcept {
    if (raisedScopes > 0) Py_XSETREF(lastRaised, Py_NewRef(k.value));
    PyErr_Restore(k.type, k.value, k.traceback);
}

// Python's next check raises what a call that ended by a Python exception
// handed over (Py_AddPendingCall, on the main thread): set as a raise sets
// it, so the exception handled there becomes its context.
int raiseOwed(void*) {
    if (!owed.value) return 0;
    const Kept k = std::exchange(owed, Kept{});
    PyErr_SetObject(k.type, k.value);
    // The error set holds the exception now, and the exception its
    // traceback (keepError put it there): nothing is let go of here.
    Py_DECREF(k.type);
    Py_DECREF(k.value);
    Py_XDECREF(k.traceback);
    return -1;
}

}  // namespace

bool restorePendingInterrupt() noexcept {
    const Kept k = stopOfEndingCall();
    if (!k.value) return false;
    restoreStop(k);
    return true;
}

bool raiseStopOverError() noexcept {
    if (!kept.value && !(owed.value && owedFresh)) return false;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback && value) PyException_SetTraceback(value, traceback);
    const Kept k = stopOfEndingCall();
    if (!k.value) {
        PyErr_Restore(type, value, traceback);
        return false;
    }
    chainUnder(k.value, value);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    restoreStop(k);
    return true;
}

namespace {

// Reports the stop handed over that no one raised as unraisable (where
// nothing else can carry it to the script), and lets go of it; an error set
// meanwhile stays set.
void reportOwed() noexcept {
    const CallingPython py(CallingPython::PackagesOwn{});
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    const Kept lost = std::exchange(owed, Kept{});
    PyErr_Restore(lost.type, lost.value, lost.traceback);
    py.reportUnraisable(nb::handle());
    PyErr_Restore(type, value, traceback);
}

}  // namespace

void raiseScopeBegins() noexcept {
    if (raisePendingDepth++ != 0) return;
    owedFresh = false;
    // A stop the last call on this thread handed over and did not raise
    // (below).
    if (owed.value && PyThread_get_thread_ident() != mainThread) reportOwed();
}

void raiseScopeEnds(bool handOver) noexcept {
    if (--raisePendingDepth > 0 || !handOver || !kept.value) return;
    // The outermost scope of a call that ends by an exception (or must not
    // throw), a stop kept: nothing kept outlives the call, so the next call
    // makes its exchanges.
    // A failure of the core gives way to the stop (the failure translator
    // raises it, restorePendingInterrupt); a Python exception that a binding
    // catches is chained under it (raiseStopOverError); one that reaches
    // Python as it is has the stop raised at Python's next check, as a
    // signal's would be. Python runs such checks on the main thread alone:
    // on another thread a stop that no one raised as the call ended is
    // reported as unraisable as the thread's next call begins.
    if (owed.value) {
        const CallingPython py(CallingPython::PackagesOwn{});
        dropKept(py, owed);
    }
    owed = takeKept();
    owedFresh = true;
    if (PyThread_get_thread_ident() != mainThread || Py_AddPendingCall(&raiseOwed, nullptr) == 0) return;
    reportOwed();
}

void raisePendingInterrupt() {
    if (restorePendingInterrupt()) throw nb::python_error();
}

bool isRaisedInterrupt(PyObject* value) noexcept { return value && value == lastRaised; }

RaisedInterrupts::RaisedInterrupts() noexcept { ++raisedScopes; }

RaisedInterrupts::~RaisedInterrupts() {
    if (--raisedScopes == 0) Py_CLEAR(lastRaised);
}

namespace {

// The core's check when a signal interrupts a wait on an instrument, and
// before each step of a call (base::stopBeforeStep), where a signal that
// interrupted no wait is seen: the handlers run on the main thread only (as
// Python runs them), and what they raise is kept for the caller and stops
// the call. Any other thread, or any thread while the interpreter
// finalises, answers at once without the interpreter lock.
bool checkInterrupts() noexcept {
    if (mainThread == 0 || PyThread_get_thread_ident() != mainThread) return false;
    if (!Py_IsInitialized() || interp::finalizing()) return false;
    // The package's own check: it runs the handlers with a stop kept
    // already too. With one kept, a repeat (a second Ctrl-C cutting the
    // stopped call's drain short) merges into it and the call still raises
    // one, while another kind replaces it (keepError).
    CallingPython py(CallingPython::PackagesOwn{});
    runSignalHandlers(py);
    return interruptPending();
}

}  // namespace

void installInterruptChecks() {
    nb::object ident = nb::module_::import_("threading").attr("main_thread")().attr("ident");
    mainThread = nb::cast<unsigned long>(ident);
    base::setInterruptCheck(&checkInterrupts);
    base::setStopPendingCheck(&interruptPending);
}

}  // namespace orvanta::py
