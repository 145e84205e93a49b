// The one way from a binding into Python code: a callback, a class or a
// connection a script supplies, a model's hook, an operation reached by
// name, logging, a __repr__, an enumeration's own call.
//
//     py::CallingPython py;                        // the lock, the log hand-over
//     nb::object gain = py::fromValue(v);          // arguments made here, held here
//     nb::object r = py.call(fn, mode, gain);      // the Python code runs only inside
//
// A CallingPython scope holds the interpreter lock (taken unless this
// thread holds it already, and counted in for the exit) and first hands what this
// thread logged so far to Python's logging, so it comes before anything the
// called code logs; while the scope lasts records go out as they are made
// (the opposite of Released, release.hpp). The Python code itself runs only
// through the scope's calls, whose frames own nothing while it runs: the
// arguments are made before (C++ values are converted first and held by the
// call's own frame, outside the part that runs Python code), and the result
// comes back as a new reference. Once the package has closed for exit,
// another thread than the exiting one parks before the call (parkIfClosed);
// a thread the interpreter ends inside the call all the same (its Python
// code asks for the lock back while the interpreter finalises, and the
// interpreter unwinds its stack) parks there too, before any frame of ours
// gives back a reference without the lock or meets a noexcept frame. What
// the Python code raises is sorted once, by the calls and readers
// themselves: a stop (KeyboardInterrupt, SystemExit, a signal handler's
// exception) is the caller's, kept for the call to raise as it ends and
// thrown as base::Interrupted, so no frame between takes it for a result or
// for a failure of the script's code; any other Python error is raised as
// nb::python_error. Once the call keeps a stop (a stop kept while the scope
// handed the records over included), its calls run no script code: each
// throws base::Interrupted at once. Code inside a scope never calls a Python
// object any other way (tests/test_python_calls_fence.py), and reads a
// script's object (its integer, an attribute, its truth, an iteration, a
// member's value, the last reference given back) only through the scope's
// readers, which are guarded as the calls are.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "common/exit_guard.hpp"
#include "common/interrupts.hpp"
#include "interp/forced_unwind.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/log.hpp"

namespace orvanta::py {

namespace nb = nanobind;

class CallingPython {
public:
    CallingPython() = default;
    // For a script's own call that a binding passes on (a forwarded
    // operation): with the lock held, not counted in, so a thread ended at
    // exit parks inside it with what it holds, as a script's thread does.
    struct ScriptsCall {};
    explicit CallingPython(ScriptsCall) : gil_(lockUnlessHeld()) {}
    // For the package's own Python code that still runs once a stop is kept:
    // the records of the stopped call reach logging, a failure is described.
    struct PackagesOwn {};
    explicit CallingPython(PackagesOwn) : runsAfterStop_(true) {}
    CallingPython(const CallingPython&) = delete;
    CallingPython& operator=(const CallingPython&) = delete;

    // callable(*args). An argument that is a Python object goes as it is;
    // any other is converted as nanobind converts a call's arguments.
    template <class... A>
    nb::object call(nb::handle callable, A&&... args) const {
        const nb::object held[] = {nb::object(), argument(std::forward<A>(args))...};
        PyObject* stack[sizeof...(A) + 1];
        for (std::size_t i = 0; i <= sizeof...(A); ++i) stack[i] = held[i].ptr();
        return result(guarded([&] {
            return PyObject_Vectorcall(callable.ptr(), stack + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                       nullptr);
        }));
    }

    // self.name(*args), the method looked up as Python looks it up.
    template <class... A>
    nb::object callMethod(nb::handle self, nb::handle name, A&&... args) const {
        const nb::object held[] = {nb::borrow(self), argument(std::forward<A>(args))...};
        PyObject* stack[sizeof...(A) + 1];
        for (std::size_t i = 0; i <= sizeof...(A); ++i) stack[i] = held[i].ptr();
        return result(guarded([&] {
            return PyObject_VectorcallMethod(name.ptr(), stack, (sizeof...(A) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                             nullptr);
        }));
    }
    template <class... A>
    nb::object callMethod(nb::handle self, const char* name, A&&... args) const {
        const nb::str nameObj(name);
        return callMethod(self, nameObj, std::forward<A>(args)...);
    }

    // callable(*args, **kwargs) with a tuple and a dict (or a null handle:
    // no keyword arguments).
    nb::object callWith(nb::handle callable, nb::handle args, nb::handle kwargs) const {
        return result(guarded([&] { return PyObject_Call(callable.ptr(), args.ptr(), kwargs.ptr()); }));
    }

    // A vectorcall as the protocol gives it, for a caller that already holds
    // its arguments in an array (a forwarded call).
    nb::object vectorcall(nb::handle callable, PyObject* const* args, std::size_t nargsf, nb::handle kwnames) const {
        return result(guarded([&] { return PyObject_Vectorcall(callable.ptr(), args, nargsf, kwnames.ptr()); }));
    }

    // getattr(obj, name), which may run Python code (a property, a
    // module's or a class's own look-up); raises what it raises.
    nb::object getAttr(nb::handle obj, nb::handle name) const {
        return result(guarded([&] { return PyObject_GetAttr(obj.ptr(), name.ptr()); }));
    }
    // getattr(obj, name), or nullptr with the error left set (the caller
    // judges an AttributeError itself).
    PyObject* getAttrOrError(nb::handle obj, nb::handle name) const {
        return guarded([&] { return PyObject_GetAttr(obj.ptr(), name.ptr()); });
    }
    nb::str repr(nb::handle obj) const { return textResult(guarded([&] { return PyObject_Repr(obj.ptr()); })); }
    nb::str str(nb::handle obj) const { return textResult(guarded([&] { return PyObject_Str(obj.ptr()); })); }
    nb::object dir(nb::handle obj) const { return result(guarded([&] { return PyObject_Dir(obj.ptr()); })); }
    // list(iterable): an iteration runs Python code too (a generator).
    nb::list list(nb::handle iterable) const {
        PyObject* r = guarded([&] { return PySequence_List(iterable.ptr()); });
        if (!r) throw nb::python_error();
        return nb::steal<nb::list>(r);
    }
    // bool(obj), -1 with the error set when it raises.
    int truth(nb::handle obj) const { return guarded([&] { return PyObject_IsTrue(obj.ptr()); }); }

    // Readers of a script's object, each one C API call that may run its
    // Python code (__index__, __float__, a property, __setattr__, __bool__,
    // an iterator, __del__), guarded as the calls are; what it raises takes
    // the calls' one way out.

    // operator.index(obj): an int.
    nb::object index(nb::handle obj) const {
        return result(guarded([&] { return PyNumber_Index(obj.ptr()); }));
    }
    // operator.index(obj), or nothing where it raises another error than a
    // stop (the error dropped).
    std::optional<nb::object> indexOrNothing(nb::handle obj) const {
        PyObject* r = guarded([&] { return PyNumber_Index(obj.ptr()); });
        if (!r) {
            dropError();
            return std::nullopt;
        }
        return nb::steal(r);
    }
    // The C long long an int() of obj by its __index__ gives (OverflowError
    // past it), as nanobind's integer cast reads one.
    long long longLong(nb::handle obj) const {
        const long long v = guarded([&] { return PyLong_AsLongLong(obj.ptr()); });
        if (v == -1) raiseIfSet();
        return v;
    }
    // float(obj), by its __float__ or __index__.
    double real(nb::handle obj) const {
        const double v = guarded([&] { return PyFloat_AsDouble(obj.ptr()); });
        if (v == -1.0) raiseIfSet();
        return v;
    }
    // getattr(obj, name, fallback): an AttributeError gives `fallback`.
    nb::object getAttrOr(nb::handle obj, nb::handle name, nb::handle fallback) const {
        PyObject* r = getAttrOrError(obj, name);
        if (!r && PyErr_ExceptionMatches(PyExc_AttributeError)) {
            dropError();
            return nb::borrow(fallback);
        }
        return result(r);
    }
    // setattr(obj, name, value).
    void setAttr(nb::handle obj, nb::handle name, nb::handle value) const {
        if (guarded([&] { return PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()); }) < 0) raiseIfSet();
    }
    // bool(obj), raising what it raises.
    bool isTrue(nb::handle obj) const {
        const int t = truth(obj);
        if (t < 0) raiseIfSet();
        return t == 1;
    }
    // tuple(iterable).
    nb::tuple tuple(nb::handle iterable) const {
        return nb::steal<nb::tuple>(result(guarded([&] { return PySequence_Tuple(iterable.ptr()); })).release());
    }
    // dict(mapping) of a dict or a subclass of one, whose own keys() and
    // __getitem__ run where it has them.
    nb::dict dictCopy(nb::handle mapping) const {
        return nb::steal<nb::dict>(result(guarded([&] { return PyDict_Copy(mapping.ptr()); })).release());
    }
    // dict(mapping) of any mapping, as a call's ** argument is made of it:
    // its keys() and __getitem__ run where it has them.
    nb::dict mappingCopy(nb::handle mapping) const {
        nb::dict copy;
        if (guarded([&] { return PyDict_Merge(copy.ptr(), mapping.ptr(), 1); }) < 0) raiseIfSet();
        return copy;
    }
    // obj[key], by the object's own __getitem__ where it has one.
    nb::object item(nb::handle obj, nb::handle key) const {
        return result(guarded([&] { return PyObject_GetItem(obj.ptr(), key.ptr()); }));
    }
    // target[key] = value, where the key's __hash__ and __eq__ (or the
    // target's __setitem__) may be a script's.
    void setItem(nb::handle target, nb::handle key, nb::handle value) const {
        if (guarded([&] { return PyObject_SetItem(target.ptr(), key.ptr(), value.ptr()); }) < 0) raiseIfSet();
    }
    // isinstance(obj, cls), which reads the __class__ obj claims (a
    // property of its own) and runs cls's __instancecheck__.
    bool isInstance(nb::handle obj, nb::handle cls) const {
        const int r = guarded([&] { return PyObject_IsInstance(obj.ptr(), cls.ptr()); });
        if (r < 0) raiseIfSet();
        return r == 1;
    }
    // member.value: an enumeration member's value, which the enum module
    // reads through a property (Python code) for a member that is no int.
    nb::object memberValue(nb::handle member) const {
        static PyObject* const name = PyUnicode_InternFromString("value");
        return getAttr(member, name);
    }
    // importlib.import_module(name), which may run the module's code.
    nb::object import(const char* name) const {
        return result(guarded([&] { return PyImport_ImportModule(name); }));
    }
    // The Python signal handlers of signals that came meanwhile, run now.
    void checkSignals() const {
        if (guarded([] { return PyErr_CheckSignals(); }) < 0) raiseIfSet();
    }
    // The next four never throw, as they run where nothing may (an error
    // being handled, a failure that must not end the caller, a destructor):
    // what the Python code they run raises, Python reports itself, and no
    // stop is checked for or sorted.

    // The error set reported as unraisable, `where` naming what failed,
    // through sys.unraisablehook, which a script may set.
    void reportUnraisable(nb::handle where) const noexcept {
        parked([where] { PyErr_WriteUnraisable(where.ptr()); });
    }
    // The error set dropped: its traceback may hold the last references of
    // a script's frames, and so of their locals, whose __del__ runs then.
    void dropError() const noexcept {
        parked([] { PyErr_Clear(); });
    }
    // Gives back `held`, whose last reference may run a __del__ (or free
    // what holds one).
    void release(nb::object&& held) const noexcept {
        PyObject* o = held.release().ptr();
        parked([o] { Py_XDECREF(o); });
    }
    // The error set made the exception a raise would have made, its
    // traceback on it, and left set: an error the C API set by its class
    // alone is made by the class's constructor, which may be a script's
    // (what that raises is the error set then, as Python's own making).
    void normalizeError() const noexcept {
        parked([] {
            PyObject *type, *value, *traceback;
            PyErr_Fetch(&type, &value, &traceback);
            PyErr_NormalizeException(&type, &value, &traceback);
            if (traceback && value) PyException_SetTraceback(value, traceback);
            PyErr_Restore(type, value, traceback);
        });
    }

private:
    template <class A>
    static nb::object argument(A&& a) {
        if constexpr (std::is_base_of_v<nb::handle, std::remove_cvref_t<A>>) return nb::borrow(a);
        else return nb::cast(std::forward<A>(a), nb::rv_policy::automatic_reference);
    }

    static nb::object result(PyObject* r) {
        if (!r) throw nb::python_error();
        return nb::steal(r);
    }
    // A C API call that answers a number reports a failure by one value
    // that is also a valid answer: the error set tells them apart.
    static void raiseIfSet() {
        if (PyErr_Occurred()) result(nullptr);
    }
    static nb::str textResult(PyObject* r) {
        if (!r) throw nb::python_error();
        return nb::steal<nb::str>(r);
    }

    // Runs `capi`, one C API call that may run Python code and owns nothing
    // itself: the exit parking around it, and what it raises sorted (above).
    template <class CApi>
    std::invoke_result_t<CApi> guarded(CApi&& capi) const {
        if (!runsAfterStop_ && interruptPending()) {
            parkIfClosed();
            throw base::Interrupted();
        }
        return stopSorted(parked(std::forward<CApi>(capi)));
    }
    // Runs `capi` with the exit parking around it: before it once the
    // package has closed for exit, and inside it should the interpreter end
    // the thread there.
    template <class CApi>
    static std::invoke_result_t<CApi> parked(CApi&& capi) {
        parkIfClosed();
        return interp::parkingIfEnded(std::forward<CApi>(capi), parkForever);
    }
    // A failed call's stop kept and thrown; its result as it is otherwise.
    template <class R>
    R stopSorted(R r) const {
        if (PyErr_Occurred() && keepIfInterrupt(*this)) throw base::Interrupted();
        return r;
    }

    // Counted in even where this thread holds the lock already: the exiting
    // thread waits for the call, rather than the interpreter ending this
    // thread inside it (where it would park, holding what it holds).
    static std::optional<HeldGil> lockUnlessHeld() {
        if (PyGILState_Check()) return std::nullopt;
        return std::optional<HeldGil>(std::in_place);
    }

    std::optional<HeldGil> gil_{std::in_place};  // first: held before the hand-over
    log::CallOut callOut_;
    bool runsAfterStop_ = false;
};

}  // namespace orvanta::py
