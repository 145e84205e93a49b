// The exceptions of the core. Each reads, to a Python user, as the built-in
// exception of the same name: the bindings raise that one where an error
// leaves the core, and a logged failure carries it as the record's exception
// information. No C++ type name ever reaches a user.
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvanta {

// An error that reads as the built-in Python exception `kind`.
class Failure : public std::runtime_error {
public:
    Failure(std::string kind, const std::string& text) : std::runtime_error(text), kind_(std::move(kind)) {}
    const char* kind() const noexcept { return kind_.c_str(); }

private:
    std::string kind_;
};

struct ValueError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct TypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct KeyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct AttributeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ImportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An operating-system failure. With an error number it reads as the
// subclass Python picks for that number (ConnectionRefusedError for
// ECONNREFUSED, PermissionError for EACCES, ...).
class OSError : public Failure {
public:
    explicit OSError(const std::string& text, int errnum = 0) : Failure("OSError", text), errnum_(errnum) {}
    // "[Errno N] <description>", as Python words it.
    static OSError fromErrno(int errnum);
    int errnum() const noexcept { return errnum_; }

protected:
    OSError(const char* kind, const std::string& text, int errnum) : Failure(kind, text), errnum_(errnum) {}

private:
    int errnum_;
};

struct TimeoutError : OSError {
    explicit TimeoutError(const std::string& text = "timed out") : OSError("TimeoutError", text, 0) {}
};

// The peer went away (reset, closed).
struct ConnectionError : OSError {
    explicit ConnectionError(const std::string& text) : OSError("ConnectionError", text, 0) {}
};

// The built-in OSError subclass Python raises for an error number.
const char* osErrorKind(int errnum);

// How a failure reads to a Python user: "ConnectionRefusedError" and
// "[Errno 111] Connection refused". Errors the core does not know (a
// language runtime's own) read as RuntimeError with their text.
struct FailureText {
    std::string kind;
    std::string text;
    int errnum = 0;
};
FailureText describeFailure(const std::exception& e);
// Errors the core cannot see into (a Python exception that crossed it) are
// described by a hook the bindings install: nullopt leaves `e` to the core.
// (installed with setFailureDescriber, orvanta/host.hpp).
using FailureDescriber = std::optional<FailureText> (*)(const std::exception& e);
FailureText describeFailure(const std::exception_ptr& e);
// A copy of `e` that reads the same (its kind, text and error number).
std::exception_ptr copyFailure(const std::exception& e);

}  // namespace orvanta
