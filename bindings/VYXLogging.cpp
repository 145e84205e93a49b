// orvanta.VYXLogging: the package's logging set-up. applyLogger() gives the
// package's named loggers one file handler in the log directory; applying it
// again (every service does, a restored one too) replaces that handler
// instead of adding another, and leaves every other logger and handler of the
// process alone.
//
// The handler is a logging.FileHandler whose file the core writes
// (olog::LogFile). A record Python's logging hands it is formatted by its
// formatter and written as FileHandler would write it. The records an
// operation kept while it ran without the interpreter lock are handed over
// in one go; when every handler such a record would reach is one of these,
// as the set-up left it, the core writes their lines itself, one write for
// the hand-over, with no Python record made (writeDirectly). Anything else on
// the way (a handler or a filter of the script's own, a changed formatter, a
// level name of its own, a record with a failure attached) leaves the whole
// hand-over to Python's logging.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/module.hpp"
#include "common/release.hpp"
#include "interp/interp.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/base/log_file.hpp"
#include "orvanta/base/log_names.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/base/utils.hpp"

namespace nb = nanobind;
namespace olog = orvanta::log;

namespace {

constexpr const char* kHandlerName = "orvanta";
constexpr const char* kFormat = "%(asctime)s - %(name)s [%(levelname)s] %(message)s";
// The service's web-mode logger adds the client id as `user`.
constexpr const char* kJsonFormat = "%(asctime)s - %(name)s [%(levelname)s] [%(user)s] %(message)s";
constexpr const char* kUserField = "user";
constexpr const char* kUserDefault = "-";
constexpr const char* kLogFile = "orvanta.log";
constexpr const char* kEncoding = "utf-8";
// The handler's attribute holding its file and the formatter it was made with.
constexpr const char* kFileAttr = "_orvanta_file";
constexpr const char* kCapsuleName = "orvanta.VYXLogging.file";

const char* const kLevelNames[] = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};

// What one handler writes to, and what it was made with.
struct Target {
    std::shared_ptr<olog::LogFile> file;
    olog::LineLayout layout;
    nb::object formatter;
};

// What the checks compare with, taken from logging when the set-up first
// runs, and the handler class made then; held for the process.
struct LoggingRefs {
    nb::object logging, handlerClass, fileHandlerClass, loggerClass, rootLoggerClass, formatterClass, logRecordClass,
        getLogRecordFactory, getLevelName, encoding, fileAttr, terminator, errors;
    nb::object levels[5];  // DEBUG to CRITICAL
    std::unordered_map<std::string, PyObject*> loggers;  // by name, as logging.getLogger gives them
};

LoggingRefs* loggingRefs = nullptr;

Target* targetOf(nb::handle handler) {
    PyObject* cap = PyObject_GetAttr(handler.ptr(), loggingRefs->fileAttr.ptr());
    if (!cap) {
        PyErr_Clear();
        return nullptr;
    }
    void* p = PyCapsule_IsValid(cap, kCapsuleName) ? PyCapsule_GetPointer(cap, kCapsuleName) : nullptr;
    Py_DECREF(cap);  // the handler keeps it
    return static_cast<Target*>(p);
}

nb::object attr(nb::handle o, const nb::object& name) {
    PyObject* v = PyObject_GetAttr(o.ptr(), name.ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

// ---- the handler's own methods ----------------------------------------------------------------

// As StreamHandler.emit: the formatter's line and the terminator, encoded as
// the handler says, written in one piece; a failure goes to handleError.
void handlerEmit(nb::handle self, nb::handle record) {
    Target* t = targetOf(self);
    if (!t) {  // made by a script without the set-up's file: a FileHandler's way
        loggingRefs->fileHandlerClass.attr("emit")(self, record);
        return;
    }
    // Held: the formatter is the script's to change, and may let the handler's file go.
    const std::shared_ptr<olog::LogFile> file = t->file;
    try {
        nb::object line = self.attr("format")(record);
        nb::object whole = nb::steal(PyNumber_Add(line.ptr(), attr(self, loggingRefs->terminator).ptr()));
        if (!whole.is_valid()) throw nb::python_error();
        nb::object encoding = self.attr("encoding"), errors = attr(self, loggingRefs->errors);
        nb::object bytes = whole.attr("encode")(encoding.is_none() ? loggingRefs->encoding : encoding,
                                                errors.is_none() ? nb::str("strict") : errors);
        char* data;
        Py_ssize_t size;
        if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw nb::python_error();
        const olog::LogFile::Outcome o = file->append(std::string_view(data, static_cast<std::size_t>(size)));
        if (o.error != 0) {
            errno = o.error;
            if (o.opening) PyErr_SetFromErrnoWithFilename(PyExc_OSError, file->path().c_str());
            else PyErr_SetFromErrno(PyExc_OSError);
            throw nb::python_error();
        }
    } catch (nb::python_error& e) {
        if (e.matches(PyExc_RecursionError)) throw;
        // handleError reads the failure from sys.exc_info(), as in an except clause.
        PyObject *type, *value, *tb;
        PyErr_GetExcInfo(&type, &value, &tb);
        nb::object v = nb::borrow(e.value());
        nb::object etb = nb::steal(PyException_GetTraceback(v.ptr()));
        PyErr_SetExcInfo(nb::borrow(e.type()).release().ptr(), v.release().ptr(),
                         etb.is_valid() ? etb.release().ptr() : nullptr);
        try {
            self.attr("handleError")(record);
        } catch (...) {
            PyErr_SetExcInfo(type, value, tb);
            throw;
        }
        PyErr_SetExcInfo(type, value, tb);
    }
}

// Closes the file too: the next line opens it again, as FileHandler does.
void handlerClose(nb::handle self) {
    if (Target* t = targetOf(self)) t->file->close();
    loggingRefs->fileHandlerClass.attr("close")(self);
}

void dropTarget(PyObject* capsule) { delete static_cast<Target*>(PyCapsule_GetPointer(capsule, kCapsuleName)); }

void setUpLoggingRefs() {
    if (loggingRefs) return;
    auto* k = new LoggingRefs();
    nb::module_ logging = nb::module_::import_("logging");
    k->logging = logging;
    k->fileHandlerClass = logging.attr("FileHandler");
    k->loggerClass = logging.attr("Logger");
    k->rootLoggerClass = logging.attr("RootLogger");
    k->formatterClass = logging.attr("Formatter");
    k->logRecordClass = logging.attr("LogRecord");
    k->getLogRecordFactory = logging.attr("getLogRecordFactory");
    k->getLevelName = logging.attr("getLevelName");
    for (int i = 0; i < 5; ++i) k->levels[i] = nb::int_(10 * (i + 1));
    k->encoding = nb::str(kEncoding);
    auto name = [](const char* n) { return nb::steal(PyUnicode_InternFromString(n)); };
    k->fileAttr = name(kFileAttr);
    k->terminator = name("terminator");
    k->errors = name("errors");

    nb::dict ns;
    ns["__module__"] = "orvanta.VYXLogging";
    ns["__qualname__"] = "OrvantaFileHandler";
    ns["__doc__"] =
        "The package's file handler: a logging.FileHandler whose file the core writes, so that records the "
        "core hands over in one go are written without a Python record each while nothing else is on their way.";
    ns["emit"] = nb::cpp_function(&handlerEmit, nb::is_method(), nb::name("emit"), nb::arg("record"));
    ns["close"] = nb::cpp_function(&handlerClose, nb::is_method(), nb::name("close"));
    k->handlerClass = nb::handle(reinterpret_cast<PyObject*>(&PyType_Type))(
        "OrvantaFileHandler", nb::make_tuple(k->fileHandlerClass), ns);
    loggingRefs = k;
}

// ---- the direct way ---------------------------------------------------------------------------
//
// The route of a logger's records (which of our handlers they reach, from
// which level) is decided when its records are first handed over, and
// again only once the logging configuration it was decided from has
// changed: the decision keeps what it read (the instance dicts of the
// loggers, handlers and formatters on the route, their handler and filter
// lists, logging's record factory, the Formatter class's time formats), and
// a hand-over compares those by identity, which runs no Python code. Only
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

nb::object attr(nb::handle o, const char* name) {
    PyObject* v = PyObject_GetAttrString(o.ptr(), name);
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

RouteBasis routeBasisNow() {
    const LoggingRefs& k = *loggingRefs;
    RouteBasis s;
    s.factory = nb::steal(PyObject_CallNoArgs(k.getLogRecordFactory.ptr()));
    if (!s.factory.is_valid()) throw nb::python_error();
    s.converter = attr(k.formatterClass, "converter");
    s.timeFormat = attr(k.formatterClass, "default_time_format");
    s.msecFormat = attr(k.formatterClass, "default_msec_format");
    s.disabledUpTo = intOf(attr(attr(k.loggerClass, "manager"), "disable").ptr());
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
    if (!t || !isEmptyList(attr(h, "filters")) || !isText(attr(h, "terminator").ptr(), "\n")) return nullptr;
    if (!isText(attr(h, "encoding").ptr(), kEncoding) || !attr(h, "errors").is_none()) return nullptr;
    nb::object f = attr(h, "formatter");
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
        if (flag(attr(c, "disabled")) != 0 || !isEmptyList(attr(c, "filters"))) return;
        const int level = intOf(attr(c, "level").ptr());
        if (level < 0) return;
        // The effective level is the first one set, whether or not the
        // records go that far.
        if (!levelFound && level != 0) {
            route.effective = level;
            levelFound = true;
        }
        if (propagating) {
            nb::object handlers = attr(c, "handlers");
            if (!PyList_CheckExact(handlers.ptr())) return;
            for (nb::handle h : nb::list(handlers)) {
                const Target* t = plainHandler(h);
                if (!t) return;
                route.snapshots.emplace_back(h);
                route.snapshots.emplace_back(t->formatter);
                route.destinations.push_back({t->file, t->layout, intOf(attr(h, "level").ptr())});
                if (route.destinations.back().level < 0) return;
            }
            const int propagate = flag(attr(c, "propagate"));
            if (propagate < 0) return;
            propagating = propagate == 1;
        } else if (levelFound) {
            break;
        }
        c = attr(c, "parent");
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

// Called by the sink with the interpreter held and no error pending.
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

// ---- the set-up ---------------------------------------------------------------------------------

struct VYXLogging {};

void dropOurHandlers(nb::handle logger) {
    // A copy: removing from the logger's own list while walking it skips handlers.
    nb::object handlers = nb::steal(PySequence_List(logger.attr("handlers").ptr()));
    if (!handlers.is_valid()) throw nb::python_error();
    for (nb::handle h : handlers) {
        nb::object name = h.attr("get_name")();
        if (PyUnicode_Check(name.ptr()) && PyUnicode_CompareWithASCIIString(name.ptr(), kHandlerName) == 0) {
            logger.attr("removeHandler")(h);
            h.attr("close")();
        }
    }
}

void attach(nb::handle logging, const char* loggerName, nb::handle handler) {
    nb::object logger = logging.attr("getLogger")(loggerName);
    dropOurHandlers(logger);
    if (!handler.is_none()) logger.attr("addHandler")(handler);
    if (nb::cast<int>(logger.attr("level")) == 0) logger.attr("setLevel")(logging.attr("INFO"));
}

nb::object makeHandler(const std::shared_ptr<olog::LogFile>& file, olog::LineLayout layout, nb::object formatter) {
    if (!file) return nb::none();
    nb::object h = loggingRefs->handlerClass(file->path(), nb::arg("encoding") = kEncoding, nb::arg("delay") = true);
    h.attr("set_name")(kHandlerName);
    h.attr("setFormatter")(formatter);
    auto* t = new Target{file, layout, formatter};
    nb::object cap = nb::steal(PyCapsule_New(t, kCapsuleName, &dropTarget));
    if (!cap.is_valid()) {
        delete t;
        throw nb::python_error();
    }
    nb::setattr(h, kFileAttr, cap);
    return h;
}

void applyLogger(VYXLogging&) {
    setUpLoggingRefs();
    nb::handle logging = loggingRefs->logging;
    std::string dir = orvanta::utils::getLogDir();
    std::shared_ptr<olog::LogFile> file;
    if (!dir.empty()) {
        // The path FileHandler would keep (os.path.abspath), so both read the same.
        nb::object path = nb::module_::import_("os.path").attr("abspath")(dir + "/" + kLogFile);
        file = std::make_shared<olog::LogFile>(nb::cast<std::string>(path));
    }

    nb::object plain = makeHandler(file, olog::LineLayout::Plain, logging.attr("Formatter")(kFormat));
    for (const char* name : olog::names::kParents) attach(logging, name, plain);

    nb::dict defaults;
    defaults[kUserField] = kUserDefault;
    nb::object json = makeHandler(file, olog::LineLayout::WithUser,
                                  logging.attr("Formatter")(kJsonFormat, nb::arg("defaults") = defaults));
    attach(logging, olog::names::kServiceJson, json);
    if (orvanta::py::interp::enabled(orvanta::py::interp::Mechanism::DirectLogWriter))
        olog::setBatchWriter(&writeDirectly);
}

// ---- test hooks ---------------------------------------------------------------------------------

std::string rawText(nb::handle h) {
    if (PyBytes_Check(h.ptr())) return std::string(PyBytes_AS_STRING(h.ptr()), PyBytes_GET_SIZE(h.ptr()));
    return nb::cast<std::string>(h);
}

// A sequence (logger, level, message (str, or bytes taken as they are),
// made_ns, user or None, failure text or None) for each record.
std::vector<olog::Record> recordsOf(nb::handle rows) {
    std::vector<olog::Record> records;
    for (nb::handle row : rows) {
        nb::tuple t = nb::steal<nb::tuple>(PySequence_Tuple(row.ptr()));
        if (!t.is_valid()) throw nb::python_error();
        if (t.size() != 6) throw nb::value_error("a record is (logger, level, message, made_ns, user, failure)");
        olog::Record r{nb::cast<std::string>(t[0]), nb::cast<int>(t[1]), rawText(t[2]), {}, {},
                       nb::cast<std::int64_t>(t[3])};
        if (!t[4].is_none()) r.extra.emplace_back(kUserField, rawText(t[4]));
        if (!t[5].is_none()) r.failure = std::make_exception_ptr(orvanta::ValueError(nb::cast<std::string>(t[5])));
        records.push_back(std::move(r));
    }
    return records;
}

// The records as one hand-over, each with its own time; as at the end of an
// operation, a sink that fails drops what it had not handed over.
void handOverForTests(nb::handle rows) {
    const std::vector<olog::Record> records = recordsOf(rows);
    try {
        olog::sink()->emitAll(records);
    } catch (const std::exception&) {
    }
}

// The records logged by the core's loggers in an operation's scope (the
// interpreter let go of): kept as they are made, now, and handed over as
// the scope ends.
void logWithoutGilForTests(nb::handle rows) {
    const std::vector<olog::Record> records = recordsOf(rows);
    orvanta::py::Released scope;
    for (const olog::Record& r : records) olog::Logger(r.logger, r.extra).log(r.level, r.message);
}

}  // namespace

NB_MODULE(VYXLogging, m) {
    orvanta::py::setUpModule();
    m.doc() = "The package's logging set-up: its named loggers and the log file in the service's log folder.";
    nb::module_::import_("orvanta.VYXUtils");
    nb::class_<VYXLogging>(m, "VYXLogging", "Logging set-up of the package.")
        .def(nb::init<>())
        .def("applyLogger", &applyLogger, "Applies the package's logging configuration (repeatable).");
    m.def("_direct_lines", &olog::directLines,
          "Lines the core wrote to the package's log file without a Python record (for tests).");
    m.def("_hand_over", &handOverForTests, nb::arg("records"),
          "Hands (logger, level, message, made_ns, user, failure) records over as one operation's (for tests).");
    m.def("_log_without_gil", &logWithoutGilForTests, nb::arg("records"),
          "Logs the records' texts from the core with the interpreter let go of, as an operation does (for tests).");
}
