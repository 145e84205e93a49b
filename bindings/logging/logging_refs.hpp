// What orvanta.VYXLogging's two halves share: the package's file handler
// (VYXLogging.cpp), which Python's logging calls, and the direct way
// (direct_way.cpp), by which the core writes a hand-over's lines to that
// handler's file itself.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvanta/base/log.hpp"
#include "orvanta/base/log_file.hpp"

namespace orvanta::logbind {

namespace nb = nanobind;
namespace olog = orvanta::log;

inline constexpr const char* kHandlerName = "orvanta";
inline constexpr const char* kFormat = "%(asctime)s - %(name)s [%(levelname)s] %(message)s";
// The service's web-mode logger adds the client id as `user`.
inline constexpr const char* kJsonFormat = "%(asctime)s - %(name)s [%(levelname)s] [%(user)s] %(message)s";
inline constexpr const char* kUserField = "user";
inline constexpr const char* kUserDefault = "-";
inline constexpr const char* kLogFile = "orvanta.log";
inline constexpr const char* kEncoding = "utf-8";
// A line naming a folder whose name is no UTF-8 (or other text with lone
// surrogates) is still written, the surrogates as their escapes: the file
// stays UTF-8 for its readers.
inline constexpr const char* kErrors = "backslashreplace";
// The handler's attribute holding its file and the formatter it was made with.
inline constexpr const char* kFileAttr = "_orvanta_file";
inline constexpr const char* kCapsuleName = "orvanta.VYXLogging.file";

inline constexpr const char* kLevelNames[] = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};

// An object's instance dict entries, in order, held.
using Entries = std::vector<std::pair<nb::object, nb::object>>;

// What one handler writes to, and what it was made with: the instance
// dicts of the handler, its formatter and the formatter's style as the
// set-up left them (the direct way is taken only while they are so).
struct Target {
    std::shared_ptr<olog::LogFile> file;
    olog::LineLayout layout;
    nb::object formatter;
    // The handler's entries hold no value for its capsule, which owns this
    // Target: held, the two would keep each other alive past the handler,
    // out of the garbage collector's sight. `capsule` stands for it,
    // borrowed, and is only valid while the handler still holds it.
    Entries handlerEntries, formatterEntries;
    PyObject* capsule = nullptr;
    nb::object style;  // the formatter's PercentStyle
    Entries styleEntries;
};

// A class's own dict as it was read: its entries, compared by identity, and
// its method resolution order (assigned bases bring other methods and leave
// the dict as it was).
struct ClassEntries {
    nb::object type;
    nb::object dict;
    Entries entries;
    nb::object mro;
};

// What the checks compare with, taken from logging when the set-up first
// runs, and the handler class made then; held for the process.
struct LoggingRefs {
    nb::object logging, handlerClass, fileHandlerClass, loggerClass, rootLoggerClass, formatterClass, logRecordClass,
        getLogRecordFactory, getLevelName, encoding, fileAttr, terminator, errors;
    // The names read at every hand-over, made once.
    nb::object converter, timeFormat, msecFormat, manager, disable;
    nb::object levels[5];  // DEBUG to CRITICAL
    std::unordered_map<std::string, PyObject*> loggers;  // by name, as logging.getLogger gives them
    // What the set-up read (every applyLogger reads it again): the classes
    // on a record's way (their own dicts, with the methods logging's way
    // calls), logging.raiseExceptions, and the instance attributes a logger
    // is made with.
    std::vector<ClassEntries> classes;
    nb::object raiseExceptions, raiseExceptionsName, percentStyleClass, levelName, filtersName;
    std::vector<nb::object> loggerKeys;
    // What may stand in those classes' dicts besides logging's own
    // functions: our handler's methods, and the Formatter's converter as
    // logging sets it.
    std::vector<nb::object> ownMethods;
    nb::object localtime;
    // report(handler, record, error): raises error in a frame of its own and
    // hands it to handler.handleError from the except clause (emit's way for
    // a failure that passed through no Python frame).
    nb::object reportFailure;
};

// The entries of `o`'s instance dict.
Entries entriesOf(nb::handle o);
// Reads the classes and flags the direct way compares with (applyLogger).
void readSetUp();

// Made by the first set-up (VYXLogging.cpp), held for the process.
extern LoggingRefs* loggingRefs;

// The file and formatter of one of our handlers, or nullptr.
Target* targetOf(nb::handle handler);

nb::object attr(nb::handle o, const nb::object& name);

// The direct way: writes the records' lines to our handlers' files and
// returns true, or returns false and leaves them all to Python's logging.
// Called by the sink with the interpreter held and no error pending.
bool writeDirectly(std::span<const olog::Record> records);

}  // namespace orvanta::logbind
