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
// logging.Formatter's own defaults, the ones the core's lines follow.
constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";
constexpr const char* kMsecFormat = "%s,%03d";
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
    nb::object style;  // formatter._style
    nb::object fmt;    // formatter._style._fmt
};

// What the checks compare with, taken from logging and time when the set-up
// first runs, and the handler class made then; held for the process.
struct Known {
    nb::object logging, handlerClass, fileHandlerClass, loggerClass, formatterClass, logRecordClass,
        getLogRecordFactory, getLevelName, localtime, timeFormat, msecFormat, newline, encoding, userField,
        userDefault;
    nb::object levels[5], levelNames[5];  // DEBUG to CRITICAL, as numbers and as logging names them
    // Attribute names.
    nb::object rootLoggerClass, moduleDict;
    nb::object handlers, filters, level, propagate, parent, disabled, manager, disable, disableKept, formatter,
        terminator, encodingName, errors, fileAttr, factoryKept, levelNamesKept, converter, datefmt, defaultTimeFormat, defaultMsecFormat, style, styleFmt, defaults;
    std::unordered_map<std::string, PyObject*> loggers;  // by name, as logging.getLogger gives them
};

Known* known = nullptr;

Target* targetOf(nb::handle handler) {
    PyObject* cap = PyObject_GetAttr(handler.ptr(), known->fileAttr.ptr());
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
        known->fileHandlerClass.attr("emit")(self, record);
        return;
    }
    // Held: the formatter is the script's to change, and may let the handler's file go.
    const std::shared_ptr<olog::LogFile> file = t->file;
    try {
        nb::object line = self.attr("format")(record);
        nb::object whole = nb::steal(PyNumber_Add(line.ptr(), attr(self, known->terminator).ptr()));
        if (!whole.is_valid()) throw nb::python_error();
        nb::object encoding = self.attr("encoding"), errors = attr(self, known->errors);
        nb::object bytes = whole.attr("encode")(encoding.is_none() ? known->encoding : encoding,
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
    known->fileHandlerClass.attr("close")(self);
}

void dropTarget(PyObject* capsule) { delete static_cast<Target*>(PyCapsule_GetPointer(capsule, kCapsuleName)); }

void setUpKnown() {
    if (known) return;
    auto* k = new Known();
    nb::module_ logging = nb::module_::import_("logging");
    k->logging = logging;
    k->fileHandlerClass = logging.attr("FileHandler");
    k->loggerClass = logging.attr("Logger");
    k->rootLoggerClass = logging.attr("RootLogger");
    k->moduleDict = nb::borrow(PyModule_GetDict(logging.ptr()));
    k->formatterClass = logging.attr("Formatter");
    k->logRecordClass = logging.attr("LogRecord");
    k->getLogRecordFactory = logging.attr("getLogRecordFactory");
    k->getLevelName = logging.attr("getLevelName");
    for (int i = 0; i < 5; ++i) {
        k->levels[i] = nb::int_(10 * (i + 1));
        k->levelNames[i] = nb::str(kLevelNames[i]);
    }
    k->localtime = nb::module_::import_("time").attr("localtime");
    k->timeFormat = nb::str(kTimeFormat);
    k->msecFormat = nb::str(kMsecFormat);
    k->newline = nb::str("\n");
    k->encoding = nb::str(kEncoding);
    k->userField = nb::str(kUserField);
    k->userDefault = nb::str(kUserDefault);
    auto name = [](const char* n) { return nb::steal(PyUnicode_InternFromString(n)); };
    k->handlers = name("handlers");
    k->filters = name("filters");
    k->level = name("level");
    k->propagate = name("propagate");
    k->parent = name("parent");
    k->disabled = name("disabled");
    k->manager = name("manager");
    k->disable = name("disable");
    // Where logging keeps what its functions answer (private names, read
    // when present, else asked through the functions).
    k->disableKept = name("_disable");
    k->factoryKept = name("_logRecordFactory");
    k->levelNamesKept = name("_levelToName");
    k->encodingName = name("encoding");
    k->formatter = name("formatter");
    k->terminator = name("terminator");
    k->errors = name("errors");
    k->fileAttr = name(kFileAttr);
    k->converter = name("converter");
    k->datefmt = name("datefmt");
    k->defaultTimeFormat = name("default_time_format");
    k->defaultMsecFormat = name("default_msec_format");
    k->style = name("_style");
    k->styleFmt = name("_fmt");
    k->defaults = name("_defaults");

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
    known = k;
}

// ---- the direct way ---------------------------------------------------------------------------

bool isText(PyObject* o, const nb::object& want) {
    if (!o || !PyUnicode_CheckExact(o)) return false;
    if (o == want.ptr()) return true;
    const int eq = PyUnicode_Compare(o, want.ptr());
    if (eq == -1 && PyErr_Occurred()) throw nb::python_error();
    return eq == 0;
}

bool isEmptyList(PyObject* o) { return o && PyList_CheckExact(o) && PyList_GET_SIZE(o) == 0; }

// The attributes of an object of one of logging's classes (or ours) whose
// class defines no descriptor of the names read: read from the object's own
// dict, else from its class's, without a reference of their own. The check
// runs on whichever processor the thread is on, and a reference taken and
// dropped is a write to an object the other threads read too; and nothing
// here runs Python code, so what is read stays as it is meanwhile.
class Fields {
public:
    Fields(nb::handle o) : dict_(nb::steal(PyObject_GenericGetDict(o.ptr(), nullptr))), type_(Py_TYPE(o.ptr())) {
        if (!dict_.is_valid()) throw nb::python_error();
    }
    // nullptr when neither the object nor its class has it.
    PyObject* get(const nb::object& name) const {
        PyObject* v = PyDict_GetItemWithError(dict_.ptr(), name.ptr());
        if (!v && !PyErr_Occurred()) v = lookUp(type_, name.ptr());
        if (!v && PyErr_Occurred()) throw nb::python_error();
        return v;
    }

private:
    static PyObject* lookUp(PyTypeObject* type, PyObject* name) {
        PyObject* mro = type->tp_mro;
        if (!mro || !PyTuple_Check(mro)) return nullptr;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
            PyObject* d = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))->tp_dict;
            if (!d) continue;
            if (PyObject* v = PyDict_GetItemWithError(d, name)) return v;
            if (PyErr_Occurred()) return nullptr;
        }
        return nullptr;
    }

    nb::object dict_;
    PyTypeObject* type_;
};

bool is(PyObject* v, const nb::object& want) { return v == want.ptr(); }

// A plain truth value: a bool or an int (anything else could run code).
int flag(PyObject* v) {
    if (!v || !(PyBool_Check(v) || PyLong_CheckExact(v))) return -1;
    return PyObject_IsTrue(v);
}

// A formatter as the set-up made it: logging.Formatter, its default time
// conversion and layout, the text and style it was made with.
bool formatterUnchanged(PyObject* f, const Target& t) {
    const Known& k = *known;
    if (f != t.formatter.ptr() || !nb::handle((PyObject*)Py_TYPE(f)).is(k.formatterClass)) return false;
    Fields fields(f);
    PyObject* datefmt = fields.get(k.datefmt);
    if (!is(fields.get(k.converter), k.localtime) || !datefmt || datefmt != Py_None) return false;
    PyObject* timeFormat = fields.get(k.defaultTimeFormat);
    PyObject* msecFormat = fields.get(k.defaultMsecFormat);
    if (!timeFormat || !isText(timeFormat, k.timeFormat) || !msecFormat || !isText(msecFormat, k.msecFormat))
        return false;
    if (!is(fields.get(k.style), t.style)) return false;
    Fields style(t.style);
    if (!is(style.get(k.styleFmt), t.fmt)) return false;
    PyObject* defaults = style.get(k.defaults);
    if (t.layout == olog::LineLayout::Plain) return defaults == Py_None;
    if (!defaults || !PyDict_CheckExact(defaults) || PyDict_GET_SIZE(defaults) != 1) return false;
    PyObject* user = PyDict_GetItemWithError(defaults, k.userField.ptr());
    if (!user && PyErr_Occurred()) throw nb::python_error();
    return user && isText(user, k.userDefault);
}

// A handler the records reach: its file, its line and the level from which
// it writes them.
struct Reached {
    std::shared_ptr<olog::LogFile> file;
    olog::LineLayout layout;
    int level;
};

// How a logger's records go out when nothing but our handlers is on their
// way: the level from which they are enabled and the handlers they reach;
// `plain` is false when anything else is on the way.
struct Way {
    std::string name;
    int effective = 0;
    int disabledUpTo = 0;
    std::vector<Reached> reached;
    bool plain = false;
};

int intOf(PyObject* o) {
    if (!o || !PyLong_CheckExact(o)) return -1;
    const long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return v < 0 || v > 1'000'000 ? -1 : static_cast<int>(v);
}

nb::handle loggerNamed(const std::string& name) {
    auto it = known->loggers.find(name);
    if (it != known->loggers.end()) return it->second;
    nb::object l = known->logging.attr("getLogger")(nb::str(name.data(), name.size()));
    PyObject* p = l.release().ptr();  // held for the process, as the sink holds its loggers
    known->loggers.emplace(name, p);
    return p;
}

// logging.disable's level, read where the manager keeps it (its `disable`
// is a property over it).
int disabledUpTo(nb::handle logger) {
    const Known& k = *known;
    PyObject* manager = Fields(logger).get(k.manager);
    if (!manager) return -1;
    if (PyObject* kept = Fields(manager).get(k.disableKept)) return intOf(kept);
    return intOf(attr(manager, k.disable).ptr());
}

void findWay(Way& way) {
    const Known& k = *known;
    if (!orvanta::text::isValidUtf8(way.name)) return;
    nb::handle logger = loggerNamed(way.name);
    if (!nb::handle((PyObject*)Py_TYPE(logger.ptr())).is(k.loggerClass)) return;
    way.disabledUpTo = disabledUpTo(logger);
    if (way.disabledUpTo < 0) return;
    PyObject* c = logger.ptr();
    bool levelFound = false, propagating = true;
    while (c != Py_None) {
        const nb::handle type((PyObject*)Py_TYPE(c));
        if (!type.is(k.loggerClass) && !type.is(k.rootLoggerClass)) return;
        Fields logger(c);
        if (flag(logger.get(k.disabled)) != 0 || !isEmptyList(logger.get(k.filters))) return;
        const int level = intOf(logger.get(k.level));
        if (level < 0) return;
        // The effective level is the first one set, whether or not the
        // records go that far.
        if (!levelFound && level != 0) {
            way.effective = level;
            levelFound = true;
        }
        if (propagating) {
            PyObject* handlers = logger.get(k.handlers);
            if (!handlers || !PyList_CheckExact(handlers)) return;
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(handlers); ++i) {
                PyObject* h = PyList_GET_ITEM(handlers, i);
                if (!nb::handle((PyObject*)Py_TYPE(h)).is(k.handlerClass)) return;
                Fields handler(h);
                PyObject* cap = handler.get(k.fileAttr);
                if (!cap || !PyCapsule_IsValid(cap, kCapsuleName)) return;
                auto* t = static_cast<Target*>(PyCapsule_GetPointer(cap, kCapsuleName));
                PyObject* terminator = handler.get(k.terminator);
                PyObject* encoding = handler.get(k.encodingName);
                if (!isEmptyList(handler.get(k.filters)) || !terminator || !isText(terminator, k.newline)) return;
                if (!encoding || !isText(encoding, k.encoding) || handler.get(k.errors) != Py_None) return;
                if (!formatterUnchanged(handler.get(k.formatter), *t)) return;
                const int hl = intOf(handler.get(k.level));
                if (hl < 0) return;
                way.reached.push_back({t->file, t->layout, hl});
            }
            const int propagate = flag(logger.get(k.propagate));
            if (propagate < 0) return;
            propagating = propagate == 1;
        } else if (levelFound) {
            break;
        }
        c = logger.get(k.parent);
        if (!c) return;
    }
    // No handler at all: logging's last resort would write to stderr.
    way.plain = !way.reached.empty();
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
struct Piece {
    std::shared_ptr<olog::LogFile> file;
    std::string bytes;
    std::uint64_t lines = 0;
};

// A global of logging's module where it keeps what `ask` answers, or,
// where it keeps none, `ask`'s answer.
nb::object loggingGlobal(const nb::object& kept, const nb::object& ask) {
    PyObject* v = PyDict_GetItemWithError(known->moduleDict.ptr(), kept.ptr());
    if (v) return nb::borrow(v);
    if (PyErr_Occurred()) throw nb::python_error();
    nb::object answer = nb::steal(PyObject_CallNoArgs(ask.ptr()));
    if (!answer.is_valid()) throw nb::python_error();
    return answer;
}

// The name logging gives a standard level: from its table when it keeps
// one, else from getLevelName.
nb::object levelName(PyObject* table, int li) {
    const Known& k = *known;
    if (table && PyDict_CheckExact(table)) {
        PyObject* v = PyDict_GetItemWithError(table, k.levels[li].ptr());
        if (!v && PyErr_Occurred()) throw nb::python_error();
        return nb::borrow(v ? v : Py_None);
    }
    nb::object name = nb::steal(PyObject_CallOneArg(k.getLevelName.ptr(), k.levels[li].ptr()));
    if (!name.is_valid()) throw nb::python_error();
    return name;
}

bool writeRecords(std::span<const olog::Record> records) {
    const Known& k = *known;
    if (!loggingGlobal(k.factoryKept, k.getLogRecordFactory).is(k.logRecordClass)) return false;
    PyObject* levelNames = PyDict_GetItemWithError(k.moduleDict.ptr(), k.levelNamesKept.ptr());
    if (!levelNames && PyErr_Occurred()) throw nb::python_error();
    std::vector<Way> ways;
    bool levelNamesChecked[5] = {};
    for (const olog::Record& r : records) {
        if (r.failure || r.level < 10 || r.level > 50 || r.level % 10 != 0) return false;
        const int li = r.level / 10 - 1;
        if (!levelNamesChecked[li]) {
            if (!isText(levelName(levelNames, li).ptr(), k.levelNames[li])) return false;
            levelNamesChecked[li] = true;
        }
        const Way* way = nullptr;
        for (const Way& w : ways)
            if (w.name == r.logger) way = &w;
        if (!way) {
            ways.push_back(Way{r.logger});
            findWay(ways.back());
            way = &ways.back();
        }
        if (!way->plain || r.level <= way->disabledUpTo || r.level < way->effective) return false;
        if (!orvanta::text::isValidUtf8(r.message)) return false;
    }
    std::vector<Piece> pieces;
    olog::LineMaker lines;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const olog::Record& r = records[i];
        const Way* way = nullptr;
        for (const Way& w : ways)
            if (w.name == r.logger) way = &w;
        bool ok;
        const std::string* user = userOf(r, ok);
        if (!ok) return false;
        for (const Reached& to : way->reached) {
            if (r.level < to.level) continue;
            if (pieces.empty() || pieces.back().file != to.file) pieces.push_back({to.file, {}, 0});
            if (!lines.append(pieces.back().bytes, to.layout, r, kLevelNames[r.level / 10 - 1],
                              user ? std::string_view(*user) : std::string_view(kUserDefault)))
                return false;
            ++pieces.back().lines;
        }
    }
    // A file that cannot be opened leaves the records to logging, whose
    // handler reports it for each as FileHandler does.
    for (const Piece& p : pieces)
        if (p.file->open().error != 0) return false;
    for (const Piece& p : pieces) {
        const olog::LogFile::Outcome o = p.file->append(p.bytes);
        if (o.error != 0) {
            errno = o.error;
            PyErr_SetFromErrno(PyExc_OSError);
            nb::python_error e;
            e.discard_as_unraisable("orvanta logging");
            continue;
        }
        olog::countDirectLines(p.lines);
    }
    return true;
}

// Called by the sink with the interpreter held and no error pending.
bool writeDirectly(std::span<const olog::Record> records) {
    if (!known) return false;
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
    nb::object h = known->handlerClass(file->path(), nb::arg("encoding") = kEncoding, nb::arg("delay") = true);
    h.attr("set_name")(kHandlerName);
    h.attr("setFormatter")(formatter);
    nb::object style = formatter.attr("_style");
    auto* t = new Target{file, layout, formatter, style, style.attr("_fmt")};
    nb::object cap = nb::steal(PyCapsule_New(t, kCapsuleName, &dropTarget));
    if (!cap.is_valid()) {
        delete t;
        throw nb::python_error();
    }
    nb::setattr(h, kFileAttr, cap);
    return h;
}

void applyLogger(VYXLogging&) {
    setUpKnown();
    nb::handle logging = known->logging;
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
