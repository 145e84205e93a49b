// orvanta.VYXLogging's direct way: the lines of a hand-over written to the
// package's log file by the core, with no Python record made, while nothing
// but the package's own handlers is on the records' way.
#include <nanobind/nanobind.h>

#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "logging/logging_refs.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/base/log_file.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta::logbind {

namespace {

// The route of a logger's records (which of our handlers they reach, from
// which level) is decided when its records are first handed over, and
// again only once the logging configuration it was decided from has
// changed: the decision keeps what it read (the instance dicts of the
// loggers, handlers and formatters on the route, their handler and filter
// lists, logging's record factory, the Formatter class's time formats), and
// a hand-over compares those by identity, which runs no Python code, and
// asks logging's public functions for the rest. Only
// logging's public functions and the documented attributes are read; a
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

// What a decision read of one object: its instance dict's entries, and the
// items of the lists among them (handlers, filters), all held, so that an
// object met again at the same address is the same one.
class Snapshot {
public:
    explicit Snapshot(nb::handle o) : object_(nb::borrow(o)), dict_(dictOf(o)) {
        PyObject *key, *value;
        for (Py_ssize_t pos = 0; PyDict_Next(dict_.ptr(), &pos, &key, &value);) {
            entries_.emplace_back(nb::borrow(key), nb::borrow(value));
            if (PyList_CheckExact(value))
                for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i)
                    items_.push_back(nb::borrow(PyList_GET_ITEM(value, i)));
        }
    }
    // Whether the object holds what it held: the same dict, the same keys in
    // the same order with the same values, the same items in its lists.
    bool unchanged() const {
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
    nb::object object_, dict_;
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

struct RouteCache {
    RouteBasis basis;
    std::unordered_map<std::string, Route> routes;
};

RouteCache* routeCache = nullptr;

nb::object attrNamed(nb::handle o, const char* name) {
    PyObject* v = PyObject_GetAttrString(o.ptr(), name);
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

RouteBasis routeBasisNow() {
    const LoggingRefs& k = *loggingRefs;
    RouteBasis s;
    s.factory = nb::steal(PyObject_CallNoArgs(k.getLogRecordFactory.ptr()));
    if (!s.factory.is_valid()) throw nb::python_error();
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
    nb::object record = k.logging.attr("makeLogRecord")(fields);
    nb::object line = formatter.attr("format")(record);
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
    nb::object l = loggingRefs->logging.attr("getLogger")(nb::str(name.data(), name.size()));
    PyObject* p = l.release().ptr();  // held for the process, as the sink holds its loggers
    loggingRefs->loggers.emplace(name, p);
    return p;
}

// Our handler, as the set-up made it: its file, or nullptr.
const Target* plainHandler(nb::handle h) {
    const LoggingRefs& k = *loggingRefs;
    if (!h.type().is(k.handlerClass)) return nullptr;
    const Target* t = targetOf(h);
    if (!t || !isEmptyList(attrNamed(h, "filters")) || !isText(attrNamed(h, "terminator").ptr(), "\n")) return nullptr;
    if (!isText(attrNamed(h, "encoding").ptr(), kEncoding) || !attrNamed(h, "errors").is_none()) return nullptr;
    nb::object f = attrNamed(h, "formatter");
    if (!f.is(t->formatter) || !f.type().is(k.formatterClass) || !formatsAsTheCore(f, t->layout)) return nullptr;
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
        route.snapshots.emplace_back(c);
        if (flag(attrNamed(c, "disabled")) != 0 || !isEmptyList(attrNamed(c, "filters"))) return;
        const int level = intOf(attrNamed(c, "level").ptr());
        if (level < 0) return;
        // The effective level is the first one set, whether or not the
        // records go that far.
        if (!levelFound && level != 0) {
            route.effective = level;
            levelFound = true;
        }
        if (propagating) {
            nb::object handlers = attrNamed(c, "handlers");
            if (!PyList_CheckExact(handlers.ptr())) return;
            for (nb::handle h : nb::list(handlers)) {
                const Target* t = plainHandler(h);
                if (!t) return;
                route.snapshots.emplace_back(h);
                route.snapshots.emplace_back(t->formatter);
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
// from changed.
const Route& routeOf(const std::string& name) {
    auto it = routeCache->routes.find(name);
    if (it != routeCache->routes.end()) {
        bool same = true;
        for (const Snapshot& snap : it->second.snapshots)
            if (!(same = snap.unchanged())) break;
        if (same) return it->second;
        routeCache->routes.erase(it);
    }
    Route route;
    decideRoute(name, route);
    return routeCache->routes.insert_or_assign(name, std::move(route)).first->second;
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
    if (!routeCache) routeCache = new RouteCache{routeBasisNow(), {}};  // held for the process
    RouteBasis now = routeBasisNow();
    if (!sameBasis(now, routeCache->basis)) {
        routeCache->routes.clear();
        routeCache->basis = std::move(now);
    }
    const RouteBasis& basis = routeCache->basis;
    if (!basis.factory.is(k.logRecordClass) || basis.disabledUpTo < 0) return false;
    std::vector<const Route*> routes;
    bool levelNamesChecked[5] = {};
    for (const olog::Record& r : records) {
        if (r.failure || r.level < 10 || r.level > 50 || r.level % 10 != 0) return false;
        const int li = r.level / 10 - 1;
        if (!levelNamesChecked[li]) {
            nb::object levelName = nb::steal(PyObject_CallOneArg(k.getLevelName.ptr(), k.levels[li].ptr()));
            if (!levelName.is_valid()) throw nb::python_error();
            if (!isText(levelName.ptr(), kLevelNames[li])) return false;
            levelNamesChecked[li] = true;
        }
        const Route& route = routeOf(r.logger);
        if (!route.plain || r.level <= basis.disabledUpTo || r.level < route.effective) return false;
        if (!orvanta::text::isValidUtf8(r.message)) return false;
        routes.push_back(&route);
    }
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
        e.restore();
        PyErr_Clear();
        return false;
    }
}


}  // namespace orvanta::logbind
