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

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/args.hpp"
#include "common/module.hpp"
#include "common/release.hpp"
#include "interp/interp.hpp"
#include "logging/logging_refs.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/base/log_file.hpp"
#include "orvanta/base/log_names.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/host.hpp"

namespace orvanta::logbind {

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

namespace {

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
        // As StreamHandler.emit: only an Exception is a failure of the
        // handler; an interrupt or an exit request goes on to the caller.
        if (e.matches(PyExc_RecursionError) || !e.matches(PyExc_Exception)) throw;
        // handleError reads the failure from sys.exc_info(), as in an except
        // clause, and walks the stack from its traceback's first frame. A
        // failure raised here in C (an encoding the handler's errors refuse,
        // the file's own) passed through no Python frame and has no
        // traceback: it is raised again in a Python frame, whose except
        // clause hands it over, as FileHandler's emit does.
        nb::object etb = e.traceback();
        if (!etb.is_valid() || etb.is_none()) {
            loggingRefs->reportFailure(self, record, nb::borrow(e.value()));
            return;
        }
        PyObject *type, *value, *tb;
        PyErr_GetExcInfo(&type, &value, &tb);
        PyErr_SetExcInfo(nb::borrow(e.type()).release().ptr(), nb::borrow(e.value()).release().ptr(),
                         etb.release().ptr());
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
    k->converter = name("converter");
    k->timeFormat = name("default_time_format");
    k->msecFormat = name("default_msec_format");
    k->manager = name("manager");
    k->disable = name("disable");
    k->percentStyleClass = logging.attr("PercentStyle");
    k->levelName = name("level");
    k->filtersName = name("filters");
    k->raiseExceptionsName = name("raiseExceptions");

    nb::dict ns;
    ns["__module__"] = "orvanta.VYXLogging";
    ns["__qualname__"] = "OrvantaFileHandler";
    ns["__doc__"] =
        "The package's file handler: a logging.FileHandler whose file the core writes, so that records the "
        "core hands over in one go are written without a Python record each while nothing else is on their way.";
    ns["emit"] = nb::cpp_function(&handlerEmit, nb::is_method(), nb::name("emit"), nb::arg("record"));
    ns["close"] = nb::cpp_function(&handlerClose, nb::is_method(), nb::name("close"));
    k->ownMethods = {ns["emit"], ns["close"]};
    k->localtime = nb::module_::import_("time").attr("localtime");
    nb::module_ builtins = nb::module_::import_("builtins");
    nb::dict reportSpace;
    reportSpace["__builtins__"] = builtins;
    builtins.attr("exec")(
        builtins.attr("compile")(
            "def report(handler, record, error):\n"
            "    try:\n"
            "        raise error\n"
            "    except Exception:\n"
            "        handler.handleError(record)\n",
            "<orvanta log handler>", "exec"),
        reportSpace);
    k->reportFailure = reportSpace["report"];
    k->handlerClass = nb::handle(reinterpret_cast<PyObject*>(&PyType_Type))(
        "OrvantaFileHandler", nb::make_tuple(k->fileHandlerClass), ns);
    loggingRefs = k;
}

// ---- the set-up ---------------------------------------------------------------------------------

struct VYXLogging {};

bool isOurs(nb::handle h) {
    nb::object name = h.attr("get_name")();
    return PyUnicode_Check(name.ptr()) && PyUnicode_CompareWithASCIIString(name.ptr(), kHandlerName) == 0;
}

// Our handler is swapped in place: the logger's handler list is replaced in
// one step (no Python code runs between reading it and storing the new one),
// with the new handler where the old one was, so a record another thread
// logs meanwhile meets one of the two, never neither or both. Python's
// logging reads a logger's list once for each record.
void attach(nb::handle logging, const char* loggerName, nb::handle handler) {
    nb::object logger = logging.attr("getLogger")(loggerName);
    // Which handlers are ours is asked first: get_name may run code.
    std::vector<nb::object> ours;
    {
        nb::object now = nb::steal(PySequence_Tuple(logger.attr("handlers").ptr()));
        if (!now.is_valid()) throw nb::python_error();
        for (nb::handle h : now)
            if (isOurs(h)) ours.push_back(nb::borrow(h));
    }
    nb::object listed = logger.attr("handlers");
    if (!PyList_Check(listed.ptr())) throw nb::type_error("a logger's handlers must be a list");
    nb::list replaced;
    bool placed = handler.is_none();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(listed.ptr()); ++i) {
        nb::handle h = PyList_GET_ITEM(listed.ptr(), i);
        bool old = false;
        for (const nb::object& o : ours) old = old || o.is(h);
        if (!old) {
            if (!h.is(handler)) replaced.append(h);
        } else if (!placed) {
            replaced.append(handler);
            placed = true;
        }
    }
    if (!placed) replaced.append(handler);
    if (PyObject_SetAttrString(logger.ptr(), "handlers", replaced.ptr()) != 0) throw nb::python_error();
    for (const nb::object& h : ours)
        if (!h.is(handler)) h.attr("close")();
    if (nb::cast<int>(logger.attr("level")) == 0) logger.attr("setLevel")(logging.attr("INFO"));
}

nb::object makeHandler(const std::shared_ptr<olog::LogFile>& file, olog::LineLayout layout, nb::object formatter) {
    if (!file) return nb::none();
    nb::object h = loggingRefs->handlerClass(orvanta::py::pathStr(file->path()), nb::arg("encoding") = kEncoding,
                                             nb::arg("delay") = true, nb::arg("errors") = kErrors);
    h.attr("set_name")(kHandlerName);
    h.attr("setFormatter")(formatter);
    auto* t = new Target{file, layout, formatter, {}, {}, nullptr, {}, {}};
    nb::object cap = nb::steal(PyCapsule_New(t, kCapsuleName, &dropTarget));
    if (!cap.is_valid()) {
        delete t;
        throw nb::python_error();
    }
    nb::setattr(h, kFileAttr, cap);
    // What the direct way holds the handler to: its attributes as made here.
    t->handlerEntries = entriesOf(h);
    for (auto& [key, value] : t->handlerEntries)
        if (value.is(cap)) {
            t->capsule = cap.ptr();
            value = nb::object();
        }
    t->formatterEntries = entriesOf(formatter);
    for (auto& [key, value] : t->formatterEntries)
        if (PyObject_IsInstance(value.ptr(), loggingRefs->percentStyleClass.ptr()) == 1) t->style = value;
    if (t->style.is_valid()) t->styleEntries = entriesOf(t->style);
    return h;
}

void applyLogger(VYXLogging&) {
    setUpLoggingRefs();
    nb::handle logging = loggingRefs->logging;
    std::string dir = orvanta::utils::getLogDir();
    std::shared_ptr<olog::LogFile> file;
    if (!dir.empty()) {
        // The path FileHandler would keep (os.path.abspath), so both read the same.
        nb::object path = nb::module_::import_("os.path").attr("abspath")(orvanta::py::pathStr(dir + "/" + kLogFile));
        file = std::make_shared<olog::LogFile>(orvanta::py::pathText(path));
    }

    nb::object plain = makeHandler(file, olog::LineLayout::Plain, logging.attr("Formatter")(kFormat));
    for (const char* name : olog::names::kParents) attach(logging, name, plain);

    nb::dict defaults;
    defaults[kUserField] = kUserDefault;
    nb::object json = makeHandler(file, olog::LineLayout::WithUser,
                                  logging.attr("Formatter")(kJsonFormat, nb::arg("defaults") = defaults));
    attach(logging, olog::names::kServiceJson, json);
    if (orvanta::py::interp::enabled(orvanta::py::interp::Mechanism::DirectLogWriter)) {
        readSetUp();
        olog::setBatchWriter(&writeDirectly);
    }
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

}  // namespace orvanta::logbind

using namespace orvanta::logbind;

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
