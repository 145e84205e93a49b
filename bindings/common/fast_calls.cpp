#include "fast_calls.hpp"
#include "calling_python.hpp"
#include "release.hpp"

#include <structmember.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::py {

namespace {

// ---- forwarders ---------------------------------------------------------------------

// A forwarder is a plain object of a type of our own, so the layout is ours:
// the vectorcall slot sits at a fixed offset the type declares through the
// public __vectorcalloffset__ member (no probing of another library's layout).
struct ForwarderObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;  // always forwarderVectorcall
    ForwardCall call;
    PyObject* owner;  // strong
    PyObject* name;   // strong, a str
};

// One forwarder type per module that makes one; read under the interpreter lock.
struct ForwarderKind {
    ForwardCall call;
    std::string reprPrefix;
    PyTypeObject* type;
};
std::vector<ForwarderKind>& kinds() {
    static std::vector<ForwarderKind> all;  // kept for the process, as the types are
    return all;
}

PyObject* forwarderVectorcall(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    auto* f = reinterpret_cast<ForwarderObject*>(self);
    // Emptied only by the collector, for an object nothing reachable holds
    // (a finaliser of the same garbage may still call it).
    if (!f->owner || !f->name) {
        PyErr_SetString(PyExc_ReferenceError, "the forwarder's owner is gone");
        return nullptr;
    }
    // The caller holds `self` for the call, and the forwarder its owner and
    // name, but the operation may run code that drops the caller's last
    // reference: hold them ourselves.
    nb::object owner = nb::borrow(f->owner), name = nb::borrow(f->name);
    return f->call(owner.ptr(), name.ptr(), args, nargsf, kwnames);
}

PyObject* forwarderRepr(PyObject* self) {
    auto* f = reinterpret_cast<ForwarderObject*>(self);
    if (!f->name) return PyUnicode_FromString("<forwarder>");
    for (const ForwarderKind& k : kinds())
        if (k.type == Py_TYPE(self)) return PyUnicode_FromFormat("<%s %U>", k.reprPrefix.c_str(), f->name);
    return PyUnicode_FromFormat("<%U>", f->name);
}

int forwarderTraverse(PyObject* self, visitproc visit, void* arg) {
    auto* f = reinterpret_cast<ForwarderObject*>(self);
    Py_VISIT(f->owner);
    Py_VISIT(f->name);
    Py_VISIT(Py_TYPE(self));  // a heap type's instances hold their type
    return 0;
}

int forwarderClear(PyObject* self) {
    auto* f = reinterpret_cast<ForwarderObject*>(self);
    Py_CLEAR(f->owner);
    Py_CLEAR(f->name);
    return 0;
}

void forwarderDealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    forwarderClear(self);
    PyObject_GC_Del(self);
    Py_DECREF(type);
}

// Whether the str `n` is a dunder name.
bool isDunder(PyObject* n) {
    const Py_ssize_t len = PyUnicode_GetLength(n);
    if (len <= 4) return false;
    return PyUnicode_ReadChar(n, 0) == '_' && PyUnicode_ReadChar(n, 1) == '_' &&
           PyUnicode_ReadChar(n, len - 2) == '_' && PyUnicode_ReadChar(n, len - 1) == '_';
}

constexpr const char* kMissingParam = "func_name";

// ---- progress callbacks ----------------------------------------------------------------

// The thread state a ReleasedForCallbacks on this thread let go of; only this
// thread reads or writes it, and it names a state of this thread only while
// that scope runs.
thread_local PyThreadState* releasedHere = nullptr;

// A text made once and kept for the life of the process (under the
// interpreter lock): the few stage names a programming reports. Looked up
// without allocating, as it is at every event.
PyObject* interned(std::string_view text) {
    static std::vector<std::pair<std::string, PyObject*>> made;
    for (const auto& [t, s] : made)
        if (t == text) return s;
    PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (!s) throw nb::python_error();
    PyUnicode_InternInPlace(&s);
    made.emplace_back(std::string(text), s);
    return s;
}

}  // namespace

nb::handle makeForwarderType(nb::module_& m, const char* typeName, const char* doc, const char* reprPrefix,
                             ForwardCall call) {
    static PyMemberDef members[] = {
        {"__vectorcalloffset__", T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(ForwarderObject, vectorcall)), READONLY,
         nullptr},
        {nullptr, 0, 0, 0, nullptr}};
    PyType_Slot slots[] = {{Py_tp_doc, const_cast<char*>(doc)},
                           {Py_tp_call, reinterpret_cast<void*>(&PyVectorcall_Call)},
                           {Py_tp_repr, reinterpret_cast<void*>(&forwarderRepr)},
                           {Py_tp_traverse, reinterpret_cast<void*>(&forwarderTraverse)},
                           {Py_tp_clear, reinterpret_cast<void*>(&forwarderClear)},
                           {Py_tp_dealloc, reinterpret_cast<void*>(&forwarderDealloc)},
                           {Py_tp_members, members},
                           {0, nullptr}};
    // The qualified name must outlive the type: PyType_FromSpec keeps a pointer into it.
    static std::vector<std::unique_ptr<std::string>> names;
    names.push_back(std::make_unique<std::string>(std::string(nb::str(m.attr("__name__")).c_str()) + "." + typeName));
    PyType_Spec spec{names.back()->c_str(), static_cast<int>(sizeof(ForwarderObject)), 0,
                     // Made only by forwarderFor (a forwarder made from Python
                     // would have no owner), and closed to changes of its
                     // slots, so its calls keep going to forwarderVectorcall.
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                         Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                     slots};
    nb::object type = nb::steal(PyType_FromSpec(&spec));
    if (!type.is_valid()) throw nb::python_error();
    m.attr(typeName) = type;
    kinds().push_back({call, reprPrefix, reinterpret_cast<PyTypeObject*>(type.ptr())});
    return type.release();  // held by the module, and by kinds() for the process
}

void refuseAnyDunder(nb::handle owner, nb::handle name) {
    if (!PyUnicode_Check(name.ptr())) throw nb::type_error("attribute name must be string");
    if (isDunder(name.ptr())) {
        PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%U'", Py_TYPE(owner.ptr())->tp_name,
                     name.ptr());
        throw nb::python_error();
    }
}

nb::object forwarderFor(nb::handle forwarderType, nb::handle owner, nb::handle name) {
    if (!PyUnicode_Check(name.ptr())) throw nb::type_error("attribute name must be string");
    auto* type = reinterpret_cast<PyTypeObject*>(forwarderType.ptr());
    ForwardCall call = nullptr;
    for (const ForwarderKind& k : kinds())
        if (k.type == type) call = k.call;
    if (!call) throw nb::type_error("not a forwarder type");
    ForwarderObject* f = PyObject_GC_New(ForwarderObject, type);
    if (!f) throw nb::python_error();
    f->vectorcall = &forwarderVectorcall;
    f->call = call;
    f->owner = owner.inc_ref().ptr();
    f->name = name.inc_ref().ptr();
    PyObject_GC_Track(f);
    return nb::steal(reinterpret_cast<PyObject*>(f));
}

void useOwnGetattr(nb::handle type) {
    nb::object method = nb::borrow(type).attr("__dict__")["__getattr__"];
    if (PyObject_SetAttrString(type.ptr(), "__getattr__", method.ptr()) != 0) throw nb::python_error();
}

PyObject* callMissing(PyObject* owner, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      MissingAttribute missing) {
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    PyObject* name = nullptr;
    if (nargs == 1 && nkw == 0) name = args[0];
    else if (nargs == 0 && nkw == 1 && PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), kMissingParam) == 0)
        name = args[0];
    if (!name) {
        PyErr_Format(PyExc_TypeError, "__getattr__() takes one argument (%s)", kMissingParam);
        return nullptr;
    }
    if (!PyUnicode_Check(name)) {
        PyErr_Format(PyExc_TypeError, "__getattr__(): %s must be str, not %.200s", kMissingParam, Py_TYPE(name)->tp_name);
        return nullptr;
    }
    return missing(owner, name);
}

ReleasedForCallbacks::ReleasedForCallbacks() : previous_(releasedHere) { releasedHere = letGo_.state(); }

// The lock is taken back as letGo_ ends, after this.
ReleasedForCallbacks::~ReleasedForCallbacks() { releasedHere = previous_; }

// With a saved state the lock is taken with the very state this thread let
// go of, which is only sound while this thread does not hold the lock: a
// callback is made from the released operation itself, never from inside a
// scope that took the lock back (a connection written in Python takes and
// gives back the lock around each exchange, before any event).
CallbackLock::CallbackLock() : state_(releasedHere) {
    if (state_) reacquireGil(state_);
    else gil_.emplace();
}

CallbackLock::~CallbackLock() {
    if (state_) PyEval_SaveThread();
}

void callProgress(const nb::object& slot, std::string_view stage, std::uint64_t done, std::uint64_t total) {
    CallbackLock gil;
    CallingPython py;  // the lock held already, the records handed over
    // Read only now, under the lock, and held for the call: the callback may
    // replace itself.
    nb::object held = slot.is_valid() ? slot : nb::none();
    const int wanted = py.truth(held);
    if (wanted < 0) throw nb::python_error();
    if (!wanted) return;
    nb::object doneArg = nb::steal(PyLong_FromUnsignedLongLong(done));
    nb::object totalArg = nb::steal(PyLong_FromUnsignedLongLong(total));
    if (!doneArg.is_valid() || !totalArg.is_valid()) throw nb::python_error();
    py.call(held, nb::handle(interned(stage)), doneArg, totalArg);
}

}  // namespace orvanta::py
