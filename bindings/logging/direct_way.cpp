// orvanta.VYXLogging's direct way: the lines of a hand-over written to the
// package's log file by the core, with no Python record made, while nothing
// but the package's own handlers is on the records' way.
#include <nanobind/nanobind.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/calling_python.hpp"
#include "common/interrupts.hpp"
#include "interp/interp.hpp"
#include "logging/logging_refs.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/base/log_file.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta::logbind {

namespace interp = orvanta::py::interp;

namespace {

// The route of a logger's records (which of our handlers they reach, from
// which level) is decided when its records are first handed over, and
// again only once the logging configuration it was decided from has
// changed: the decision keeps what it read (the classes and instance dicts
// of the loggers, handlers, formatters and their styles on the route, their
// handler and filter lists, logging's record factory, the Formatter class's
// time formats), and a hand-over compares those by identity, which runs no
// Python code, and asks logging's public functions for the rest. What it
// reads is listed in docs/internals.md; the classes' own dicts and method
// orders come from the fence (interp::classDict, interp::classMro). A
// formatter's own output is checked by formatting one record through it.

bool isText(PyObject* o, const char* want) {
    if (!o || !PyUnicode_CheckExact(o)) return false;
    const int eq = PyUnicode_CompareWithASCIIString(o, want);
    if (eq == -1 && PyErr_Occurred()) throw nb::python_error();
    return eq == 0;
}

bool isEmptyList(const nb::object& o) { return PyList_CheckExact(o.ptr()) && PyList_GET_SIZE(o.ptr()) == 0; }

// A plain truth value: a bool or an int (anything else could run code).
int flag(const nb::object& v) {
    if (!(PyBool_Check(v.ptr()) || PyLong_CheckExact(v.ptr()))) return -1;
    return PyObject_IsTrue(v.ptr());
}

int intOf(PyObject* o) {
    if (!o || !PyLong_CheckExact(o)) return -1;
    const long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return v < 0 || v > 1'000'000 ? -1 : static_cast<int>(v);
}

nb::object dictOf(nb::handle o) {
    PyObject* d = PyObject_GenericGetDict(o.ptr(), nullptr);
    if (!d) throw nb::python_error();
    return nb::steal(d);
}

// What a decision read of one object: its class, its instance dict's
// entries, and the items of the lists among them (handlers, filters), all
// held, so that an object met again at the same address is the same one.
// Taken once the object's class is checked and before anything else of it
// is read or any Python code runs (which may change it): what the decision
// goes on to find is then what the snapshot holds, or the next hand-over
// decides again.
class Snapshot {
public:
    explicit Snapshot(nb::handle o) : object_(nb::borrow(o)), type_(nb::borrow(o.type())), dict_(dictOf(o)) {
        PyObject *key, *value;
        for (Py_ssize_t pos = 0; PyDict_Next(dict_.ptr(), &pos, &key, &value);) {
            entries_.emplace_back(nb::borrow(key), nb::borrow(value));
            if (PyList_CheckExact(value))
                for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i)
                    items_.push_back(nb::borrow(PyList_GET_ITEM(value, i)));
        }
    }
    // Whether the object holds what it held: the same class (an assigned
    // `__class__` brings other methods and leaves the dict as it was), the
    // same dict, the same keys in the same order with the same values, the
    // same items in its lists.
    bool unchanged() const {
        if (Py_TYPE(object_.ptr()) != reinterpret_cast<PyTypeObject*>(type_.ptr())) return false;
        if (!dictOf(object_).is(dict_) || PyDict_GET_SIZE(dict_.ptr()) != static_cast<Py_ssize_t>(entries_.size()))
            return false;
        PyObject *key, *value;
        std::size_t i = 0, item = 0;
        for (Py_ssize_t pos = 0; PyDict_Next(dict_.ptr(), &pos, &key, &value); ++i) {
            if (i >= entries_.size() || !entries_[i].first.is(key) || !entries_[i].second.is(value)) return false;
            if (PyList_CheckExact(value)) {
                const Py_ssize_t n = PyList_GET_SIZE(value);
                if (item + static_cast<std::size_t>(n) > items_.size()) return false;
                for (Py_ssize_t j = 0; j < n; ++j)
                    if (!items_[item++].is(PyList_GET_ITEM(value, j))) return false;
            }
        }
        return i == entries_.size() && item == items_.size();
    }

private:
    nb::object object_, type_, dict_;
    std::vector<std::pair<nb::object, nb::object>> entries_;
    std::vector<nb::object> items_;
};

// A handler the records reach: its file, its line and the level from which
// it writes them.
struct Destination {
    std::shared_ptr<olog::LogFile> file;
    olog::LineLayout layout;
    int level;
};

// How a logger's records go out, as decided: the level from which they are
// enabled and the handlers they reach; `plain` is false when anything but
// our handlers, as the set-up made them, is on their route.
struct Route {
    int effective = 0;
    std::vector<Destination> destinations;
    bool plain = false;
    std::vector<Snapshot> snapshots;  // what the decision read, compared at each hand-over
};

// What every route was decided with: logging's record factory, the
// Formatter class's time conversion and formats, and the level from which
// logging.disable() lets records through.
struct RouteBasis {
    nb::object factory, converter, timeFormat, msecFormat;
    int disabledUpTo = -1;
};

// Routes are shared: a hand-over holds those it uses while Python code it
// runs (a level name, a logger, a formatter's probe, or a handler's code
// on the same thread) may decide them again and drop the cache's.
struct RouteCache {
    RouteBasis basis;
    std::unordered_map<std::string, std::shared_ptr<const Route>> routes;
};

RouteCache* routeCache = nullptr;

nb::object attrNamed(nb::handle o, const char* name) {
    PyObject* v = PyObject_GetAttrString(o.ptr(), name);
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

}  // namespace

Entries entriesOf(nb::handle o) {
    nb::object d = dictOf(o);
    Entries out;
    PyObject *key, *value;
    for (Py_ssize_t pos = 0; PyDict_Next(d.ptr(), &pos, &key, &value);)
        out.emplace_back(nb::borrow(key), nb::borrow(value));
    return out;
}

namespace {

// Whether `d` holds exactly `entries` (the same keys in the same order with
// the same values; an entry holding no value stands for `unheld`); `skip`'s
// value may differ (a handler's level), and so may a flag (a bool set to
// another bool: a closed handler's).
bool holdsExactly(PyObject* d, const Entries& entries, PyObject* skip = nullptr, PyObject* unheld = nullptr) {
    if (!d || !PyDict_Check(d) || PyDict_GET_SIZE(d) != static_cast<Py_ssize_t>(entries.size())) return false;
    PyObject *key, *value;
    std::size_t i = 0;
    for (Py_ssize_t pos = 0; PyDict_Next(d, &pos, &key, &value); ++i) {
        if (i >= entries.size() || !entries[i].first.is(key)) return false;
        if (!entries[i].second.is_valid()) {
            if (value != unheld) return false;
        } else if (!entries[i].second.is(value) && key != skip &&
            !(skip && PyBool_Check(value) && PyBool_Check(entries[i].second.ptr())))
            return false;
    }
    return i == entries.size();
}

void addClassesOf(std::vector<ClassEntries>& to, nb::handle cls) {
    nb::object mro = cls.attr("__mro__");
    for (nb::handle c : mro) {
        auto* t = reinterpret_cast<PyTypeObject*>(c.ptr());
        if (!PyType_Check(c.ptr()) || !PyType_HasFeature(t, Py_TPFLAGS_HEAPTYPE)) continue;
        PyObject* dict = interp::classDict(t);
        if (!dict) continue;
        bool known = false;
        for (const ClassEntries& e : to) known = known || e.type.is(c);
        if (known) continue;
        ClassEntries e{nb::borrow(c), nb::borrow(dict), {}, nb::borrow(interp::classMro(t))};
        PyObject *key, *value;
        for (Py_ssize_t pos = 0; PyDict_Next(dict, &pos, &key, &value);)
            e.entries.emplace_back(nb::borrow(key), nb::borrow(value));
        to.push_back(std::move(e));
    }
}

// Whether logging's classes on a record's way and logging.raiseExceptions
// are as the set-up read them. Runs no Python code.
bool classesAsSetUp() {
    const LoggingRefs& k = *loggingRefs;
    if (k.classes.empty()) return false;
    for (const ClassEntries& c : k.classes) {
        auto* t = reinterpret_cast<PyTypeObject*>(c.type.ptr());
        PyObject* dict = interp::classDict(t);
        if (dict != c.dict.ptr() || interp::classMro(t) != c.mro.ptr() || !holdsExactly(dict, c.entries))
            return false;
    }
    PyObject* flag = PyObject_GetAttr(k.logging.ptr(), k.raiseExceptionsName.ptr());
    if (!flag) throw nb::python_error();
    Py_DECREF(flag);  // the module holds it
    return flag == k.raiseExceptions.ptr();
}

// Whether `f` is a function logging's module defines, by the name `name`
// (for a property's accessors, any name in the class `prefix` starts).
// Its globals tell, which a wrapper (functools.wraps copies `__module__`)
// cannot borrow; its qualified name tells one of logging's functions set
// in another's place.
bool loggingFunction(PyObject* f, PyObject* name, bool prefix) {
    if (!PyFunction_Check(f) || PyFunction_GetGlobals(f) != PyModule_GetDict(loggingRefs->logging.ptr())) return false;
    nb::object qualname = attrNamed(f, "__qualname__");
    if (!PyUnicode_Check(qualname.ptr())) return false;
    if (!prefix) return PyUnicode_Compare(qualname.ptr(), name) == 0;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    return PyUnicode_GET_LENGTH(qualname.ptr()) > n &&
           PyUnicode_Tailmatch(qualname.ptr(), name, 0, n, -1) == 1;
}

// Whether the value `v` under `key` in the class `cls`'s own dict is
// logging's (or ours): plain data, a function of logging's by that name,
// or such a function wrapped as logging wraps them. Any other code there
// is the script's, which the direct way cannot stand in for.
bool loggingsOwn(nb::handle cls, PyObject* key, PyObject* v) {
    const LoggingRefs& k = *loggingRefs;
    if (!PyCallable_Check(v) && !Py_TYPE(v)->tp_descr_get) return true;
    if (PyObject_TypeCheck(v, &PyGetSetDescr_Type) || PyObject_TypeCheck(v, &PyMemberDescr_Type)) return true;
    for (const nb::object& m : k.ownMethods)
        if (m.is(v)) return cls.is(k.handlerClass);
    if (v == k.localtime.ptr()) return cls.is(k.formatterClass) && isText(key, "converter");
    nb::object clsName = attrNamed(cls, "__qualname__");
    if (!PyUnicode_Check(clsName.ptr()) || !PyUnicode_Check(key)) return false;
    nb::object name = nb::steal(PyUnicode_FromFormat("%U.%U", clsName.ptr(), key));
    if (!name.is_valid()) throw nb::python_error();
    if (Py_IS_TYPE(v, &PyStaticMethod_Type) || Py_IS_TYPE(v, &PyClassMethod_Type)) {
        nb::object f = attrNamed(v, "__func__");
        if (f.is(reinterpret_cast<PyObject*>(&Py_GenericAliasType))) return isText(key, "__class_getitem__");
        return loggingFunction(f.ptr(), name.ptr(), false);
    }
    if (Py_IS_TYPE(v, &PyProperty_Type)) {
        nb::object prefix = nb::steal(PyUnicode_FromFormat("%U.", clsName.ptr()));
        if (!prefix.is_valid()) throw nb::python_error();
        for (const char* accessor : {"fget", "fset", "fdel"}) {
            nb::object f = attrNamed(v, accessor);
            if (!f.is_none() && !loggingFunction(f.ptr(), prefix.ptr(), true)) return false;
        }
        return true;
    }
    return loggingFunction(v, name.ptr(), false);
}

}  // namespace

void readSetUp() {
    LoggingRefs& k = *loggingRefs;
    std::vector<ClassEntries> classes;
    for (nb::handle cls : {k.loggerClass, k.rootLoggerClass, k.handlerClass, k.formatterClass, k.percentStyleClass,
                           k.logRecordClass})
        addClassesOf(classes, cls);
    // A class holding the script's code (set before this set-up, so not
    // told by a change since) leaves every record to logging until a later
    // set-up finds logging's own again.
    bool own = true;
    for (const ClassEntries& c : classes)
        for (const auto& [key, value] : c.entries) own = own && loggingsOwn(c.type, key.ptr(), value.ptr());
    if (!own) classes.clear();
    k.raiseExceptions = attr(k.logging, k.raiseExceptionsName);
    // The attributes a logger is made with (by logging.getLogger); a logger holding any other
    // (a method of its own) takes the plain way.
    nb::object fresh = k.loggerClass("orvanta.attributes");
    std::vector<nb::object> keys;
    for (auto& [key, value] : entriesOf(fresh)) keys.push_back(key);
    keys.push_back(k.manager);  // set on every logger logging.getLogger makes
    k.loggerKeys = std::move(keys);
    k.classes = std::move(classes);
}

namespace {

// Whether every attribute of the logger `c` is one a logger is made with.
bool onlyLoggerAttributes(nb::handle c) {
    nb::object d = dictOf(c);
    PyObject *key, *value;
    for (Py_ssize_t pos = 0; PyDict_Next(d.ptr(), &pos, &key, &value);) {
        if (!PyUnicode_CheckExact(key)) return false;
        bool known = false;
        for (const nb::object& k : loggingRefs->loggerKeys)
            if (k.is(key) || PyUnicode_Compare(k.ptr(), key) == 0) {
                known = true;
                break;
            }
        if (!known) return false;
    }
    return true;
}

RouteBasis routeBasisNow() {
    const LoggingRefs& k = *loggingRefs;
    RouteBasis s;
    py::CallingPython py(py::CallingPython::PackagesOwn{});
    s.factory = py.call(k.getLogRecordFactory);
    s.converter = attr(k.formatterClass, k.converter);
    s.timeFormat = attr(k.formatterClass, k.timeFormat);
    s.msecFormat = attr(k.formatterClass, k.msecFormat);
    s.disabledUpTo = intOf(attr(attr(k.loggerClass, k.manager), k.disable).ptr());
    return s;
}

bool sameBasis(const RouteBasis& a, const RouteBasis& b) {
    return a.factory.is(b.factory) && a.converter.is(b.converter) && a.timeFormat.is(b.timeFormat) &&
           a.msecFormat.is(b.msecFormat) && a.disabledUpTo == b.disabledUpTo;
}

// A time whose record Python makes exactly (its `created` a binary fraction).
constexpr std::int64_t kProbeNs = 1'765'700'000'250'000'000;

// Whether the formatter makes the lines the core makes for `layout`: a
// record formatted through it (logging.makeLogRecord, Formatter.format)
// against the core's line for the same record.
bool formatsAsTheCore(nb::handle formatter, olog::LineLayout layout) {
    const LoggingRefs& k = *loggingRefs;
    nb::dict fields;
    fields["name"] = "orvanta.probe";
    fields["msg"] = "probe 100% {0}";
    fields["levelno"] = 20;
    fields["levelname"] = "INFO";
    fields["created"] = static_cast<double>(kProbeNs) / 1e9;
    fields["msecs"] = 250.0;
    py::CallingPython py(py::CallingPython::PackagesOwn{});
    nb::object record = py.callMethod(k.logging, "makeLogRecord", fields);
    nb::object line = py.callMethod(formatter, "format", record);
    if (!PyUnicode_CheckExact(line.ptr())) return false;
    olog::Record r{"orvanta.probe", 20, "probe 100% {0}", {}, {}, kProbeNs};
    std::string mine;
    olog::LineMaker lines;
    if (!lines.append(mine, layout, r, "INFO", kUserDefault)) return false;
    mine.pop_back();  // the terminator, which the handler adds
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(line.ptr(), &size);
    if (!text) throw nb::python_error();
    return std::string_view(text, static_cast<std::size_t>(size)) == mine;
}

nb::handle loggerNamed(const std::string& name) {
    auto it = loggingRefs->loggers.find(name);
    if (it != loggingRefs->loggers.end()) return it->second;
    py::CallingPython py(py::CallingPython::PackagesOwn{});
    nb::object l = py.callMethod(loggingRefs->logging, "getLogger", nb::str(name.data(), name.size()));
    PyObject* p = l.release().ptr();  // held for the process, as the sink holds its loggers
    loggingRefs->loggers.emplace(name, p);
    return p;
}

// Our handler, as the set-up made it (its instance dict, its formatter's
// and the formatter's style's as the set-up left them, but for its level):
// a copy of its target, or nothing. The copy is taken before the probe runs
// Python code, which may drop the handler's own; so are the snapshots of the
// handler, its formatter and its style, added to `snapshots`.
std::optional<Target> plainHandler(nb::handle h, std::vector<Snapshot>& snapshots) {
    const LoggingRefs& k = *loggingRefs;
    if (!h.type().is(k.handlerClass)) return std::nullopt;
    snapshots.emplace_back(h);
    const Target* found = targetOf(h);
    if (!found) return std::nullopt;
    Target t = *found;
    // Before any Python code runs: the handler still holds the capsule `t.capsule` stands for.
    if (!holdsExactly(dictOf(h).ptr(), t.handlerEntries, k.levelName.ptr(), t.capsule)) return std::nullopt;
    if (!isEmptyList(attr(h, k.filtersName)) || !isText(attrNamed(h, "terminator").ptr(), "\n")) return std::nullopt;
    if (!isText(attrNamed(h, "encoding").ptr(), kEncoding) || !isText(attrNamed(h, "errors").ptr(), kErrors))
        return std::nullopt;
    nb::object f = attrNamed(h, "formatter");
    if (!f.is(t.formatter) || !f.type().is(k.formatterClass)) return std::nullopt;
    snapshots.emplace_back(f);
    if (!holdsExactly(dictOf(f).ptr(), t.formatterEntries)) return std::nullopt;
    if (!t.style.is_valid() || !t.style.type().is(k.percentStyleClass)) return std::nullopt;
    // The formatter formats through its style, whose own attributes (its
    // format, a method set on it) the formatter's dict does not show.
    snapshots.emplace_back(t.style);
    if (!holdsExactly(dictOf(t.style).ptr(), t.styleEntries)) return std::nullopt;
    if (!formatsAsTheCore(f, t.layout)) return std::nullopt;
    return t;
}

void decideRoute(const std::string& name, Route& route) {
    const LoggingRefs& k = *loggingRefs;
    if (!orvanta::text::isValidUtf8(name)) return;
    nb::object c = nb::borrow(loggerNamed(name));
    if (!c.type().is(k.loggerClass)) return;
    bool levelFound = false, propagating = true;
    while (!c.is_none()) {
        if (!c.type().is(k.loggerClass) && !c.type().is(k.rootLoggerClass)) return;
        route.snapshots.emplace_back(c);  // before anything else of it is read
        if (!onlyLoggerAttributes(c)) return;
        if (flag(attrNamed(c, "disabled")) != 0 || !isEmptyList(attr(c, k.filtersName))) return;
        const int level = intOf(attrNamed(c, "level").ptr());
        if (level < 0) return;
        // The effective level is the first one set, whether or not the
        // records go that far.
        if (!levelFound && level != 0) {
            route.effective = level;
            levelFound = true;
        }
        if (propagating) {
            nb::object listed = attrNamed(c, "handlers");
            if (!PyList_CheckExact(listed.ptr())) return;
            // A copy: the probe runs Python code, which may change the list.
            nb::object handlers = nb::steal(PySequence_Tuple(listed.ptr()));
            if (!handlers.is_valid()) throw nb::python_error();
            for (nb::handle h : handlers) {
                std::optional<Target> t = plainHandler(h, route.snapshots);
                if (!t) return;
                route.destinations.push_back({t->file, t->layout, intOf(attrNamed(h, "level").ptr())});
                if (route.destinations.back().level < 0) return;
            }
            const int propagate = flag(attrNamed(c, "propagate"));
            if (propagate < 0) return;
            propagating = propagate == 1;
        } else if (levelFound) {
            break;
        }
        c = attrNamed(c, "parent");
    }
    // No handler at all: logging's last resort would write to stderr.
    route.plain = !route.destinations.empty();
}

// The route of `name`'s records, decided again when what it was decided
// from changed. Held by the caller: Python code run meanwhile may drop the
// cache's entry.
std::shared_ptr<const Route> routeOf(const std::string& name) {
    // The route replaced is let go of after the map is changed (see writeRecords).
    std::shared_ptr<const Route> replaced;
    if (auto it = routeCache->routes.find(name); it != routeCache->routes.end()) {
        replaced = it->second;
        bool same = true;
        for (const Snapshot& snap : replaced->snapshots)
            if (!(same = snap.unchanged())) break;
        if (same) return replaced;
    }
    auto route = std::make_shared<Route>();
    decideRoute(name, *route);
    std::shared_ptr<const Route> decided = std::move(route);
    routeCache->routes.insert_or_assign(name, decided);
    return decided;
}

// The user field of a record, or nullptr when its extra fields hold more
// than that one (logging would refuse some, and they are the script's).
const std::string* userOf(const olog::Record& r, bool& ok) {
    ok = true;
    const std::string* user = nullptr;
    for (const auto& [key, value] : r.extra) {
        if (key != kUserField || user || value.find('\0') != std::string::npos || !orvanta::text::isValidUtf8(value)) {
            ok = false;
            return nullptr;
        }
        user = &value;
    }
    return user;
}

// One file's lines of a hand-over, in the order they are written.
struct FileBatch {
    std::shared_ptr<olog::LogFile> file;
    std::string bytes;
    std::uint64_t lines = 0;
};

bool writeRecords(std::span<const olog::Record> records) {
    const LoggingRefs& k = *loggingRefs;
    if (!classesAsSetUp()) return false;
    if (!routeCache) routeCache = new RouteCache{routeBasisNow(), {}};  // held for the process
    RouteBasis now = routeBasisNow();
    // What is dropped is let go of only once the cache is whole again: the
    // last reference to a handler runs logging's code (its weak reference
    // callback), which may let another thread hand over meanwhile.
    std::unordered_map<std::string, std::shared_ptr<const Route>> dropped;
    RouteBasis droppedBasis;
    if (!sameBasis(now, routeCache->basis)) {
        dropped.swap(routeCache->routes);
        droppedBasis = std::exchange(routeCache->basis, now);
    }
    // This hand-over's own copy: Python code below may change the cache's.
    if (!now.factory.is(k.logRecordClass) || now.disabledUpTo < 0) return false;
    std::vector<std::shared_ptr<const Route>> routes;
    bool levelNamesChecked[5] = {};
    for (const olog::Record& r : records) {
        if (r.failure || r.level < 10 || r.level > 50 || r.level % 10 != 0) return false;
        const int li = r.level / 10 - 1;
        if (!levelNamesChecked[li]) {
            py::CallingPython py(py::CallingPython::PackagesOwn{});
            nb::object levelName = py.call(k.getLevelName, k.levels[li]);
            if (!isText(levelName.ptr(), kLevelNames[li])) return false;
            levelNamesChecked[li] = true;
        }
        std::shared_ptr<const Route> route = routeOf(r.logger);
        if (!route->plain || r.level <= now.disabledUpTo || r.level < route->effective) return false;
        if (!orvanta::text::isValidUtf8(r.message)) return false;
        routes.push_back(std::move(route));
    }
    // What the Python code above may have changed is read again, with no
    // Python code run from here on.
    if (!classesAsSetUp()) return false;
    std::vector<FileBatch> batches;
    olog::LineMaker lines;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const olog::Record& r = records[i];
        bool ok;
        const std::string* user = userOf(r, ok);
        if (!ok) return false;
        for (const Destination& to : routes[i]->destinations) {
            if (r.level < to.level) continue;
            if (batches.empty() || batches.back().file != to.file) batches.push_back({to.file, {}, 0});
            if (!lines.append(batches.back().bytes, to.layout, r, kLevelNames[r.level / 10 - 1],
                              user ? std::string_view(*user) : std::string_view(kUserDefault)))
                return false;
            ++batches.back().lines;
        }
    }
    // A file that cannot be opened leaves the records to logging, whose
    // handler reports it for each as FileHandler does.
    for (const FileBatch& batch : batches)
        if (batch.file->open().error != 0) return false;
    for (const FileBatch& batch : batches) {
        const olog::LogFile::Outcome o = batch.file->append(batch.bytes);
        if (o.error != 0) {
            errno = o.error;
            PyErr_SetFromErrno(PyExc_OSError);
            nb::python_error e;
            e.discard_as_unraisable("orvanta logging");
            continue;
        }
        olog::countDirectLines(batch.lines);
    }
    return true;
}

}  // namespace

bool writeDirectly(std::span<const olog::Record> records) {
    if (!loggingRefs) return false;
    try {
        return writeRecords(records);
    } catch (nb::python_error& e) {
        // An interrupt is the caller's, anything else dropped; the records
        // go Python's way.
        const py::CallingPython py(py::CallingPython::PackagesOwn{});
        e.restore();
        if (!py::keepIfInterrupt(py)) py.dropError();
        return false;
    } catch (const orvanta::base::Interrupted&) {
        // A stop the scope's calls kept for the caller; likewise.
        return false;
    }
}


}  // namespace orvanta::logbind
