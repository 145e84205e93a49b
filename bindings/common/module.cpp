#include "common/release.hpp"
#include "module.hpp"
#include "interp/interp.hpp"

#include <nanobind/stl/string.h>

#include <atomic>
#include <cstring>
#include <unistd.h>
#include <span>
#include <typeinfo>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/json.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/base/wait.hpp"

namespace orvanta::py {

namespace {

constexpr const char* kUnconvertible = "a value of a kind the operation cannot take was given or returned";

bool interpreterFinalizing() { return interp::finalizing(); }

bool keepError(bool onlyInterrupts) noexcept;

// The Python exception a core failure reads as: the built-in of its kind
// with its text; an error number makes it the OSError subclass Python picks.
nb::object pythonException(const FailureText& f) {
    nb::module_ builtins = nb::module_::import_("builtins");
    if (f.errnum != 0 && f.text == text::errnoText(f.errnum))
        return builtins.attr("OSError")(f.errnum, std::strerror(f.errnum));
    nb::object cls = nb::getattr(builtins, f.kind.c_str(), nb::none());
    if (!PyType_Check(cls.ptr()) || !PyType_IsSubtype((PyTypeObject*)cls.ptr(), (PyTypeObject*)PyExc_Exception))
        cls = builtins.attr("RuntimeError");
    // A kind whose constructor wants more than a text (UnicodeDecodeError)
    // reads as its nearest base that takes one.
    nb::str text(f.text.c_str(), f.text.size());
    nb::object e;
    for (nb::handle base : cls.attr("__mro__")) {
        PyObject* made = PyObject_CallOneArg(base.ptr(), text.ptr());
        if (made) {
            e = nb::steal(made);
            break;
        }
        PyErr_Clear();
    }
    if (!e.is_valid()) e = builtins.attr("RuntimeError")(text);
    if (f.errnum != 0) {
        e.attr("errno") = f.errnum;
        e.attr("strerror") = std::strerror(f.errnum);
    }
    return e;
}

// (type, value, traceback) of a logged failure. A Python exception that
// crossed the core is handed over as it was raised.
nb::object excInfo(const std::exception_ptr& failure) {
    nb::object value;
    try {
        std::rethrow_exception(failure);
    } catch (nb::python_error& e) {
        value = nb::borrow(e.value());
    } catch (const std::exception& e) {
        value = pythonException(describeFailure(e));
    } catch (...) {
        value = pythonException(describeFailure(failure));
    }
    nb::object tb = nb::steal(PyException_GetTraceback(value.ptr()));
    return nb::make_tuple(value.type(), value, tb.is_valid() ? tb : nb::none());
}

bool isTrue(nb::handle h) {
    const int t = PyObject_IsTrue(h.ptr());
    if (t < 0) throw nb::python_error();
    return t == 1;
}

// Hands records to logging.getLogger(name). Loggers are looked up once and
// kept for the life of the process.
class PythonSink final : public log::Sink {
public:
    // What isEnabledFor() answers for each standard level, leaving out a
    // logger's `disabled` flag: it changes without notice, and logging drops
    // a disabled logger's records itself.
    unsigned enabledLevels(std::string_view name) override {
        if (!Py_IsInitialized() || interpreterFinalizing()) return 0;
        return withGil([&]() -> unsigned {
            try {
                nb::handle l = logger(name);
                const int effective = nb::cast<int>(l.attr("getEffectiveLevel")());
                const int disabledUpTo = nb::cast<int>(l.attr("manager").attr("disable"));
                unsigned bits = 0;
                for (int k = 0; k < 5; ++k) {
                    const int level = 10 * (k + 1);
                    if (level > disabledUpTo && level >= effective) bits |= 1u << k;
                }
                // Unwatched, the answer is good for this message only.
                if (!watching_) log::levelsChanged();
                return bits;
            } catch (nb::python_error& e) {
                dropOrKeep(e);
                // No answer to keep: the next message asks again rather than
                // finding every level off.
                log::levelsChanged();
                return 0;
            }
        });
    }

    bool enabled(std::string_view name, int level) override {
        if (!Py_IsInitialized() || interpreterFinalizing()) return false;
        return withGil([&] {
            try {
                return nb::cast<bool>(logger(name).attr("isEnabledFor")(level));
            } catch (nb::python_error& e) {
                dropOrKeep(e);
                return false;
            }
        });
    }

    void emit(std::string_view name, int level, std::string_view message, const log::Extra& extra,
              const std::exception_ptr& failure) override {
        if (!Py_IsInitialized() || interpreterFinalizing()) return;
        withGil([&] {
            try {
                nb::str msg(message.data(), message.size());
                nb::kwargs kw;
                if (failure) kw["exc_info"] = excInfo(failure);
                if (!extra.empty()) {
                    nb::dict fields;
                    for (const auto& [k, v] : extra) fields[nb::str(k.c_str())] = nb::str(v.c_str());
                    kw["extra"] = fields;
                }
                logger(name).attr("log")(level, msg, **kw);
            } catch (nb::python_error& e) {
                dropOrKeep(e);
            }
        });
    }

    // The records are made as Logger.log makes one (the level asked again,
    // the caller found, makeRecord, handle), under one hold of the
    // interpreter, each with the time the core made it: `created`, `msecs`
    // and `relativeCreated` read as if Python had made the record then. The
    // thread fields are Python's own, since records are handed over on the
    // thread that made them.
    void emitAll(std::span<const log::Record> records) override {
        if (records.empty() || !Py_IsInitialized() || interpreterFinalizing()) return;
        withGil([&] {
            // An operation leaving by a Python error may hand its records over
            // with that error still set; it is kept aside meanwhile.
            nb::error_scope pending;
            // Signal handlers due run now, before any record: what they raise
            // (whatever kind of callable they are) is the caller's, and every
            // record still goes out.
            if (PyErr_CheckSignals() != 0) keepError(false);
            if (log::BatchWriter direct = log::batchWriter(); direct && direct(records)) return;
            std::vector<Caller> callers;
            for (const log::Record& r : records) {
                try {
                    handOne(r, callers);
                } catch (nb::python_error& e) {
                    dropOrKeep(e);
                }
            }
        });
    }

private:
    // A failure of logging is reported as unraisable, as logging's own
    // handlers report theirs; an interrupt is kept for the caller.
    static void dropOrKeep(nb::python_error& e) {
        e.restore();
        if (keepIfInterrupt()) return;
        PyErr_WriteUnraisable(nb::str("orvanta logging").ptr());
    }

    // Attribute names, made once (under the interpreter lock) and kept.
    struct Names {
        nb::str isEnabledFor{"isEnabledFor"}, findCaller{"findCaller"}, makeRecord{"makeRecord"},
            handle{"handle"}, created{"created"}, msecs{"msecs"}, relativeCreated{"relativeCreated"},
            srcfile{"_srcfile"};
    };
    static const Names& names() {
        static const Names* n = new Names();
        return *n;
    }

    // Where a logger's records of one hand-over were made, found as
    // Logger._log finds it (the script line that called the operation); the
    // same for every record handed over at once, so it is asked once per
    // logger. None of it when logging is told not to look (_srcfile None).
    struct Caller {
        nb::handle logger;
        nb::object fn = nb::str("(unknown file)"), lno = nb::int_(0), func = nb::str("(unknown function)");
        nb::object sinfo = nb::none();
    };

    const Caller& callerOf(nb::handle l, std::vector<Caller>& known) {
        for (const Caller& c : known)
            if (c.logger.ptr() == l.ptr()) return c;
        Caller c;
        c.logger = l;
        if (isTrue(nb::getattr(logging_, names().srcfile, nb::none()))) {
            try {
                nb::object found = l.attr(names().findCaller)(false, 1);
                nb::object t = nb::steal(PySequence_Tuple(found.ptr()));
                if (!t.is_valid()) throw nb::python_error();
                if (PyTuple_GET_SIZE(t.ptr()) != 4) throw nb::value_error("findCaller must give four values");
                c.fn = nb::borrow(PyTuple_GET_ITEM(t.ptr(), 0));
                c.lno = nb::borrow(PyTuple_GET_ITEM(t.ptr(), 1));
                c.func = nb::borrow(PyTuple_GET_ITEM(t.ptr(), 2));
                c.sinfo = nb::borrow(PyTuple_GET_ITEM(t.ptr(), 3));
            } catch (nb::python_error& e) {
                if (!e.matches(PyExc_ValueError)) throw;
            }
        }
        known.push_back(std::move(c));
        return known.back();
    }

    void handOne(const log::Record& r, std::vector<Caller>& callers) {
        const Names& n = names();
        nb::handle l = logger(r.logger);  // held for the process
        nb::object level = nb::int_(r.level);
        if (!isTrue(l.attr(n.isEnabledFor)(level))) return;
        const Caller& at = callerOf(l, callers);
        nb::object exc = r.failure ? excInfo(r.failure) : nb::none();
        nb::object extra = nb::none();
        if (!r.extra.empty()) {
            nb::dict fields;
            for (const auto& [k, v] : r.extra) fields[nb::str(k.c_str())] = nb::str(v.c_str());
            extra = fields;
        }
        nb::object record = l.attr(n.makeRecord)(nb::str(r.logger.data(), r.logger.size()), level, at.fn, at.lno,
                                                 nb::str(r.message.data(), r.message.size()), nb::tuple(), exc,
                                                 at.func, extra, at.sinfo);
        setMadeAt(record, r.madeNs);
        l.attr(n.handle)(record);
    }

    // The record's times as of `ns` (time.time_ns() then). relativeCreated
    // moves by as much as created does, so the logging module's start time
    // (kept in seconds or nanoseconds, by version) need not be known. A
    // record of a factory of the user's without these fields keeps its own.
    static void setMadeAt(nb::handle record, std::int64_t ns) {
        const Names& n = names();
        const double created = static_cast<double>(ns) / 1e9;
        const double msecs = static_cast<double>((ns % 1'000'000'000) / 1'000'000);
        PyObject* own = PyObject_GetAttr(record.ptr(), n.created.ptr());
        PyObject* relative = own ? PyObject_GetAttr(record.ptr(), n.relativeCreated.ptr()) : nullptr;
        const double ownCreated = own ? PyFloat_AsDouble(own) : -1.0;
        const double ownRelative = relative ? PyFloat_AsDouble(relative) : -1.0;
        Py_XDECREF(own);
        Py_XDECREF(relative);
        if (PyErr_Occurred()) {
            PyErr_Clear();
            return;
        }
        nb::setattr(record, n.created, nb::float_(created));
        nb::setattr(record, n.msecs, nb::float_(msecs));
        nb::setattr(record, n.relativeCreated, nb::float_(ownRelative - (ownCreated - created) * 1000.0));
    }

    nb::handle logger(std::string_view name) {
        auto it = loggers_->find(std::string(name));
        if (it != loggers_->end()) return it->second;
        // Before the first logger is handed out, so no level is kept unwatched.
        if (!logging_.is_valid()) logging_ = nb::module_::import_("logging").release();
        nb::handle logging = logging_;
        watching_ = interp::watchLevelChanges(logging.ptr(), &log::levelsChanged);
        nb::object l = logging.attr("getLogger")(nb::str(name.data(), name.size()));
        PyObject* p = l.inc_ref().ptr();
        loggers_->emplace(std::string(name), p);
        return p;
    }

    // Guarded by the interpreter lock; never freed (records may come during exit).
    std::unordered_map<std::string, PyObject*>* loggers_ = new std::unordered_map<std::string, PyObject*>();
    bool watching_ = false;
    nb::handle logging_;  // the logging module, held for the process once a logger was looked up
};

// A Python exception that crossed the core reads as Python shows it:
// "RuntimeError" and str() of it, not the traceback that what() holds.
std::optional<FailureText> describePythonError(const std::exception& e) {
    if (dynamic_cast<const std::bad_cast*>(&e)) return FailureText{"TypeError", kUnconvertible, 0};
    auto* pe = dynamic_cast<const nb::python_error*>(&e);
    if (!pe || !Py_IsInitialized() || interpreterFinalizing()) return std::nullopt;
    return withGil([&]() -> std::optional<FailureText> {
        try {
            nb::handle value = pe->value();
            return FailureText{nb::cast<std::string>(value.type().attr("__name__")),
                               nb::cast<std::string>(nb::str(value)), 0};
        } catch (nb::python_error& inner) {
            inner.restore();
            if (!keepIfInterrupt()) PyErr_WriteUnraisable(nb::str("orvanta failure text").ptr());
            return std::nullopt;
        }
    });
}

// A thread that waits for a connection with the interpreter lock lets the
// interpreter run meanwhile: the holder may need it to log or to call a host.
void releaseWhileWaiting(void (*wait)(void*), void* arg) {
    if (Py_IsInitialized() && !interpreterFinalizing() && PyGILState_Check()) {
        // Inside core code: an interrupt kept meanwhile is raised as the
        // operation around it returns.
        py::Released release{py::Released::KeepPending{}};
        wait(arg);
    } else {
        wait(arg);
    }
}

}  // namespace


// ---- the interpreter lock from core code, and interrupts ---------------------------------

void parkForever() noexcept {
    // What this thread holds is never let go: a waiter for one of its locks
    // gives up rather than waiting with it.
    wait::stoppingForGood();
    for (;;) pause();
}

namespace {

std::atomic<int> callsIn{0};
std::atomic<bool> closing{false};
std::atomic<unsigned long> exitingThread{0};
thread_local int callingInDepth = 0;

}  // namespace

CallingIn::CallingIn() {
    if (callingInDepth++ > 0) return;  // already counted in, further out
    callsIn.fetch_add(1);
    if (!closing.load() || PyThread_get_thread_ident() == exitingThread.load()) return;
    // A thread of the core's own (a scan's workers) has no thread state of
    // the interpreter's and is joined by the thread that started it, which
    // may be the exiting one: it goes on, since parking it would leave that
    // join waiting for ever.
    if (PyGILState_GetThisThreadState() == nullptr) return;
    callsIn.fetch_sub(1);
    if (PyGILState_Check()) PyEval_SaveThread();
    parkForever();
}

CallingIn::~CallingIn() {
    if (--callingInDepth == 0) callsIn.fetch_sub(1);
}

void closeForExit() noexcept {
    exitingThread.store(PyThread_get_thread_ident());
    closing.store(true);
    // A call counted in before may need the lock to end; bounded, as a
    // handler's Python code may wait on anything.
    const bool holding = PyGILState_Check();
    PyThreadState* state = holding ? PyEval_SaveThread() : nullptr;
    for (int waited = 0; callsIn.load() > 0 && waited < 3000; ++waited) usleep(1000);
    if (state) PyEval_RestoreThread(state);
}

PyGILState_STATE ensureGil() noexcept {
    try {
        return PyGILState_Ensure();
    } catch (abi::__forced_unwind&) {  // the interpreter ends this thread: it finalises
        parkForever();
    }
}

namespace {

// One thread's kept interrupt (type, value, traceback), strong references
// taken and dropped under the interpreter lock.
struct Kept {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
};
thread_local Kept kept;
// The last one raised from the slot on this thread inside a RaisedInterrupts
// scope, for isRaisedInterrupt; the depth of those scopes.
thread_local PyObject* lastRaised = nullptr;
thread_local int raisedScopes = 0;

// The code objects of the Python signal handlers installed now: of the
// function itself, of a bound method's or a partial's function (a partial
// runs no frame of its own), or of a callable object's __call__.
std::vector<nb::object> handlerCodes() {
    std::vector<nb::object> codes;
    nb::module_ signal = nb::module_::import_("signal");
    nb::object partial = nb::module_::import_("functools").attr("partial");
    for (nb::handle n : signal.attr("valid_signals")()) {
        nb::object h = signal.attr("getsignal")(n);
        bool byType = false;
        for (int unwrapped = 0; unwrapped < 8 && !h.is_none(); ++unwrapped) {
            if (nb::hasattr(h, "__code__")) {
                codes.push_back(h.attr("__code__"));
                break;
            }
            const int isPartial = PyObject_IsInstance(h.ptr(), partial.ptr());
            if (isPartial < 0) throw nb::python_error();
            if (nb::hasattr(h, "__func__")) {
                h = h.attr("__func__");
            } else if (isPartial) {
                h = h.attr("func");
            } else if (!byType && !PyType_Check(h.ptr()) && !PyCFunction_Check(h.ptr())) {
                byType = true;
                h = nb::getattr(h.type(), "__call__", nb::none());
            } else {
                break;
            }
        }
    }
    return codes;
}

// Whether a frame of the traceback runs a signal handler's code: the
// exception was raised by (or under) the handler.
bool raisedBySignalHandler(PyObject* traceback) {
    if (!traceback || traceback == Py_None) return false;
    try {
        const std::vector<nb::object> codes = handlerCodes();
        if (codes.empty()) return false;
        for (nb::object tb = nb::borrow(traceback); !tb.is_none(); tb = tb.attr("tb_next")) {
            nb::object frame = tb.attr("tb_frame");
            if (!PyFrame_Check(frame.ptr())) continue;
            nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(reinterpret_cast<PyFrameObject*>(frame.ptr()))));
            for (const nb::object& c : codes)
                if (c.is(code)) return true;
        }
    } catch (nb::python_error& e) {
        // A handler that ran meanwhile raised an interrupt: the caller's.
        if (!e.matches(PyExc_Exception)) {
            e.restore();
            keepError(false);
        }
    }
    return false;
}

}  // namespace

namespace {

// Moves the error set into this thread's kept slot (the first one kept is
// the one raised): any error, or with `onlyInterrupts` an interrupt alone
// (else it stays set). Whether it was taken.
bool keepError(bool onlyInterrupts) noexcept {
    if (!PyErr_Occurred()) return false;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback && value) PyException_SetTraceback(value, traceback);
    if (onlyInterrupts && PyErr_GivenExceptionMatches(type, PyExc_Exception) && !raisedBySignalHandler(traceback)) {
        PyErr_Restore(type, value, traceback);
        return false;
    }
    if (kept.value) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    } else {
        kept = {type, value, traceback};
    }
    return true;
}

}  // namespace

bool keepIfInterrupt() noexcept { return keepError(true); }

bool interruptPending() noexcept { return kept.value != nullptr; }

void raisePendingInterrupt() {
    if (!kept.value) return;
    const Kept k = std::exchange(kept, Kept{});
    if (raisedScopes > 0) Py_XSETREF(lastRaised, Py_NewRef(k.value));
    PyErr_Restore(k.type, k.value, k.traceback);
    throw nb::python_error();
}

bool isRaisedInterrupt(PyObject* value) noexcept { return value && value == lastRaised; }

RaisedInterrupts::RaisedInterrupts() noexcept { ++raisedScopes; }

RaisedInterrupts::~RaisedInterrupts() {
    if (--raisedScopes == 0) Py_CLEAR(lastRaised);
}

namespace {

unsigned long mainThread = 0;

// The core's check when a signal interrupts a wait on an instrument: the
// handlers run on the main thread only (as Python runs them), and what they
// raise is kept for the caller and stops the call.
bool checkInterrupts() noexcept {
    if (mainThread == 0 || PyThread_get_thread_ident() != mainThread) return false;
    if (!Py_IsInitialized() || interpreterFinalizing()) return false;
    return withGil([] {
        if (interruptPending()) return true;
        if (PyErr_CheckSignals() == 0) return false;
        // Whatever a handler raised here is the caller's.
        return keepError(false);
    });
}

}  // namespace

void setUpModule() {
    interp::readSwitch();
    // Enumeration types and loggers are cached for the life of the process.
    nb::set_leak_warnings(false);
    static bool done = false;
    if (done) return;
    done = true;
    log::setSink(std::make_shared<PythonSink>());
    // Run by the exit function the package registered as it was imported.
    nb::module_::import_("orvanta").attr("_at_exit").attr("append")(
        nb::cpp_function([] { closeForExit(); }, nb::name("orvanta_close_for_exit")));
    {
        nb::object ident = nb::module_::import_("threading").attr("main_thread")().attr("ident");
        mainThread = nb::cast<unsigned long>(ident);
    }
    base::setInterruptCheck(&checkInterrupts);
    base::setStopPendingCheck(&interruptPending);
    json::nameTrailingCommas(PY_VERSION_HEX >= 0x030D0000);
    wait::setHook(&releaseWhileWaiting);
    setFailureDescriber(&describePythonError);
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const ValueError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const TypeError& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        } catch (const KeyError& e) {
            PyErr_SetString(PyExc_KeyError, e.what());
        } catch (const AttributeError& e) {
            PyErr_SetString(PyExc_AttributeError, e.what());
        } catch (const std::bad_cast&) {
            // A conversion without a checked caster of its own: the kind, at
            // least, is Python's.
            PyErr_SetString(PyExc_TypeError, kUnconvertible);
        } catch (const ImportError& e) {
            PyErr_SetString(PyExc_ImportError, e.what());
        } catch (const Failure& e) {
            try {
                nb::object exc = pythonException(describeFailure(e));
                PyErr_SetObject((PyObject*)Py_TYPE(exc.ptr()), exc.ptr());
            } catch (nb::python_error& building) {
                building.restore();
            }
        }
    });
}

void importFoundation() {
    nb::module_::import_("orvanta.VYXPublic");
    nb::module_::import_("orvanta.VYXUtils");
}

}  // namespace orvanta::py
