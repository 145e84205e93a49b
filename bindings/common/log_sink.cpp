// Core log records handed to Python's logging.
#include <nanobind/stl/string.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/calling_python.hpp"
#include "common/module_parts.hpp"
#include "common/interrupts.hpp"
#include "common/value_caster.hpp"
#include "interp/interp.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/host.hpp"

namespace orvanta::py {

namespace {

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

// Hands records to logging.getLogger(name). Loggers are looked up once and
// kept for the life of the process.
class PythonSink final : public log::Sink {
public:
    // What isEnabledFor() answers for each standard level, leaving out a
    // logger's `disabled` flag: it changes without notice, and logging drops
    // a disabled logger's records itself.
    unsigned enabledLevels(std::string_view name) override {
        if (!Py_IsInitialized() || interp::finalizing()) return 0;
        CallingPython py(CallingPython::PackagesOwn{});
        {
            // Asked from a destructor that runs while an error unwinds: the
            // error is kept aside, or logging's code would meet it.
            nb::error_scope pending;
            bool failed = false;
            try {
                nb::handle l = logger(name);
                const long long effective = py.longLong(py.callMethod(l, "getEffectiveLevel"));
                nb::object manager = py.getAttr(l, nb::str("manager"));
                const long long disabledUpTo = py.longLong(py.getAttr(manager, nb::str("disable")));
                unsigned bits = 0;
                for (int k = 0; k < 5; ++k) {
                    const int level = 10 * (k + 1);
                    if (level > disabledUpTo && level >= effective) bits |= 1u << k;
                }
                // Unwatched, the answer is good for this message only.
                if (!watching_) log::levelsChanged();
                return bits;
            } catch (nb::python_error& e) {
                e.restore();
                failed = true;
            } catch (const base::Interrupted&) {
                // A stop, kept for the caller.
            }
            if (failed) reportUnlessStop(py);
            // No answer to keep: the next message asks again rather than
            // finding every level off.
            log::levelsChanged();
            return 0;
        }
    }

    bool enabled(std::string_view name, int level) override {
        if (!Py_IsInitialized() || interp::finalizing()) return false;
        CallingPython py(CallingPython::PackagesOwn{});
        nb::error_scope pending;
        bool failed = false;
        try {
            return py.isTrue(py.callMethod(logger(name), "isEnabledFor", level));
        } catch (nb::python_error& e) {
            e.restore();
            failed = true;
        } catch (const base::Interrupted&) {
            // A stop, kept for the caller.
        }
        if (failed) reportUnlessStop(py);
        return false;
    }

    void emit(std::string_view name, int level, std::string_view message, const log::Extra& extra,
              const std::exception_ptr& failure) override {
        if (!Py_IsInitialized() || interp::finalizing()) return;
        CallingPython py(CallingPython::PackagesOwn{});
        nb::error_scope pending;
        bool failed = false;
        try {
            nb::object msg = strOf(message);
            nb::dict kw;
            if (failure) kw["exc_info"] = excInfo(failure);
            if (!extra.empty()) {
                nb::dict fields;
                for (const auto& [k, v] : extra) fields[nb::str(k.c_str())] = strOf(v);
                kw["extra"] = fields;
            }
            py.callWith(py.getAttr(logger(name), nb::str("log")), nb::make_tuple(level, msg), kw);
        } catch (nb::python_error& e) {
            e.restore();
            failed = true;
        } catch (const base::Interrupted&) {
            // A stop, kept for the caller.
        }
        if (failed) reportUnlessStop(py);
    }

    // The records are made as Logger.log makes one (the level asked again,
    // the caller found, makeRecord, handle), under one hold of the
    // interpreter, each with the time the core made it: `created`, `msecs`
    // and `relativeCreated` read as if Python had made the record then. The
    // thread fields are Python's own, since records are handed over on the
    // thread that made them.
    void emitAll(std::span<const log::Record> records) override {
        if (records.empty() || !Py_IsInitialized() || interp::finalizing()) return;
        CallingPython py(CallingPython::PackagesOwn{});
        {
            // An operation leaving by a Python error may hand its records over
            // with that error still set; it is kept aside meanwhile.
            nb::error_scope pending;
            // Signal handlers due run now, before any record; every record
            // still goes out after what they raise.
            runSignalHandlers(py);
            if (log::BatchWriter direct = log::batchWriter(); direct && direct(records)) return;
            std::vector<Caller> callers;
            for (const log::Record& r : records) {
                bool failed = false;
                try {
                    handOne(py, r, callers);
                } catch (nb::python_error& e) {
                    e.restore();
                    failed = true;
                } catch (const base::Interrupted&) {
                    // A stop, kept for the caller; the next record still goes out.
                }
                if (failed) reportUnlessStop(py);
            }
        }
    }

private:
    // A failure of logging is reported as unraisable, as logging's own
    // handlers report theirs; a stop the scope's calls sorted comes as
    // base::Interrupted, kept already. Python code run here by other means
    // than the scope's calls (a record's attributes) is sorted here. Both
    // run Python code (the signal handlers' reading, the script's hook).
    static void reportUnlessStop(const CallingPython& py) {
        if (!keepIfInterrupt(py)) py.reportUnraisable(nb::str("orvanta logging").ptr());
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

    const Caller& callerOf(const CallingPython& py, nb::handle l, std::vector<Caller>& known) {
        for (const Caller& c : known)
            if (c.logger.ptr() == l.ptr()) return c;
        Caller c;
        c.logger = l;
        if (py.isTrue(py.getAttrOr(logging_, names().srcfile, nb::none()))) {
            try {
                nb::object found = py.callMethod(l, names().findCaller, false, 1);
                nb::tuple t = py.tuple(found);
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

    void handOne(const CallingPython& py, const log::Record& r, std::vector<Caller>& callers) {
        const Names& n = names();
        nb::handle l = logger(r.logger);  // held for the process
        nb::object level = nb::int_(r.level);
        if (!py.isTrue(py.callMethod(l, n.isEnabledFor, level))) return;
        const Caller& at = callerOf(py, l, callers);
        nb::object exc = r.failure ? excInfo(r.failure) : nb::none();
        nb::object extra = nb::none();
        if (!r.extra.empty()) {
            nb::dict fields;
            for (const auto& [k, v] : r.extra) fields[nb::str(k.c_str())] = strOf(v);
            extra = fields;
        }
        // Made before the calls: no frame inside a call out holds a reference.
        nb::object loggerName = nb::str(r.logger.data(), r.logger.size()), message = strOf(r.message);
        nb::object noArgs = nb::tuple();
        nb::object record =
            py.callMethod(l, n.makeRecord, loggerName, level, at.fn, at.lno, message, noArgs, exc, at.func, extra, at.sinfo);
        setMadeAt(py, record, r.madeNs);
        py.callMethod(l, n.handle, record);
    }

    // The record's times as of `ns` (time.time_ns() then). relativeCreated
    // moves by as much as created does, so the logging module's start time
    // (kept in seconds or nanoseconds, by version) need not be known. A
    // record of a factory of the user's without these fields keeps its own.
    static void setMadeAt(const CallingPython& py, nb::handle record, std::int64_t ns) {
        const Names& n = names();
        const double created = static_cast<double>(ns) / 1e9;
        const double msecs = static_cast<double>((ns % 1'000'000'000) / 1'000'000);
        double ownCreated = 0.0, ownRelative = 0.0;
        bool failed = false;
        try {
            ownCreated = py.real(py.getAttr(record, n.created));
            ownRelative = py.real(py.getAttr(record, n.relativeCreated));
        } catch (nb::python_error& e) {
            // A record without them keeps its own; what stops the call is
            // the caller's all the same.
            e.restore();
            failed = true;
        } catch (const base::Interrupted&) {
            return;  // a stop, kept for the caller
        }
        if (failed) {
            // Sorted once the handler has ended, as a failure is (above).
            if (!keepIfInterrupt(py)) py.dropError();
            return;
        }
        py.setAttr(record, n.created, nb::float_(created));
        py.setAttr(record, n.msecs, nb::float_(msecs));
        py.setAttr(record, n.relativeCreated, nb::float_(ownRelative - (ownCreated - created) * 1000.0));
    }

    nb::handle logger(std::string_view name) {
        auto it = loggers_->find(std::string(name));
        if (it != loggers_->end()) return it->second;
        // Before the first logger is handed out, so no level is kept unwatched.
        CallingPython py(CallingPython::PackagesOwn{});
        if (!logging_.is_valid()) logging_ = py.import("logging").release();
        nb::handle logging = logging_;
        watching_ = interp::watchLevelChanges(logging.ptr(), &log::levelsChanged);
        nb::object l = py.callMethod(logging, "getLogger", nb::str(name.data(), name.size()));
        PyObject* p = l.inc_ref().ptr();
        loggers_->emplace(std::string(name), p);
        return p;
    }

    // Guarded by the interpreter lock; never freed (records may come during exit).
    std::unordered_map<std::string, PyObject*>* loggers_ = new std::unordered_map<std::string, PyObject*>();
    bool watching_ = false;
    nb::handle logging_;  // the logging module, held for the process once a logger was looked up
};


}  // namespace

std::shared_ptr<log::Sink> makePythonSink() { return std::make_shared<PythonSink>(); }

}  // namespace orvanta::py
