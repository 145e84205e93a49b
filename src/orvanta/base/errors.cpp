/*
 * Turns an exception into the Python kind, text and error number it reads as. A hook installed by
 * the bindings is asked first; then known core and standard types are matched in order, and
 * anything else reads as RuntimeError. copyFailure rebuilds an exception from that description, so
 * the copy describes the same as its source.
 */
#include "orvanta/base/errors.hpp"

#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>

#include "orvanta/base/text.hpp"
#include "orvanta/host.hpp"

namespace orvanta {

OSError OSError::fromErrno(int errnum) { return OSError(text::errnoText(errnum), errnum); }

const char* osErrorKind(int errnum) {
    switch (errnum) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EALREADY:
        case EINPROGRESS: return "BlockingIOError";
        case ECHILD: return "ChildProcessError";
        case EPIPE:
        case ESHUTDOWN: return "BrokenPipeError";
        case ECONNABORTED: return "ConnectionAbortedError";
        case ECONNREFUSED: return "ConnectionRefusedError";
        case ECONNRESET: return "ConnectionResetError";
        case EEXIST: return "FileExistsError";
        case ENOENT: return "FileNotFoundError";
        case EISDIR: return "IsADirectoryError";
        case ENOTDIR: return "NotADirectoryError";
        case EINTR: return "InterruptedError";
        case EACCES:
        case EPERM:
#ifdef ENOTCAPABLE
        case ENOTCAPABLE:
#endif
            return "PermissionError";
        case ESRCH: return "ProcessLookupError";
        case ETIMEDOUT: return "TimeoutError";
        default: return "OSError";
    }
}

namespace {
// Null until the bindings install a hook; it is atomic so that a hook set on one thread is seen by
// describeFailure on others.
std::atomic<FailureDescriber> describer{nullptr};
}  // namespace

void setFailureDescriber(FailureDescriber d) { describer.store(d); }

FailureText describeFailure(const std::exception& e) {
    if (FailureDescriber d = describer.load())
        if (auto f = d(e)) return std::move(*f);
    // OSError is tested before Failure, its base. A plain OSError with an error number takes the
    // subclass for that number (ECONNREFUSED reads as ConnectionRefusedError), while TimeoutError
    // or ConnectionError keeps its own kind.
    if (auto* os = dynamic_cast<const OSError*>(&e)) {
        std::string kind = os->errnum() != 0 && std::string_view(os->kind()) == "OSError" ? osErrorKind(os->errnum())
                                                                                          : os->kind();
        return {std::move(kind), e.what(), os->errnum()};
    }
    if (auto* f = dynamic_cast<const Failure*>(&e)) return {f->kind(), e.what(), 0};
    if (dynamic_cast<const ValueError*>(&e)) return {"ValueError", e.what(), 0};
    if (dynamic_cast<const TypeError*>(&e)) return {"TypeError", e.what(), 0};
    if (dynamic_cast<const KeyError*>(&e)) return {"KeyError", e.what(), 0};
    if (dynamic_cast<const AttributeError*>(&e)) return {"AttributeError", e.what(), 0};
    if (dynamic_cast<const ImportError*>(&e)) return {"ImportError", e.what(), 0};
    // The text of a system_error comes from its error number, not from its what().
    if (auto* sys = dynamic_cast<const std::system_error*>(&e)) {
        int n = sys->code().value();
        return {osErrorKind(n), text::errnoText(n), n};
    }
    if (dynamic_cast<const std::bad_alloc*>(&e)) return {"MemoryError", "", 0};
    if (dynamic_cast<const std::out_of_range*>(&e)) return {"IndexError", e.what(), 0};
    if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::domain_error*>(&e))
        return {"ValueError", e.what(), 0};
    if (dynamic_cast<const std::overflow_error*>(&e)) return {"OverflowError", e.what(), 0};
    return {"RuntimeError", e.what(), 0};
}

std::exception_ptr copyFailure(const std::exception& e) {
    FailureText f = describeFailure(e);
    // A nonzero error number is rebuilt as an OSError, which describeFailure maps back to the same
    // kind through that number; everything else keeps its kind in a Failure.
    if (f.errnum != 0) return std::make_exception_ptr(OSError(f.text, f.errnum));
    return std::make_exception_ptr(Failure(f.kind, f.text));
}

FailureText describeFailure(const std::exception_ptr& ep) {
    // An empty pointer gives an empty kind and text; an exception not derived from std::exception
    // reads as RuntimeError with "unknown error".
    if (!ep) return {};
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return describeFailure(e);
    } catch (...) {
        return {"RuntimeError", "unknown error", 0};
    }
}

}  // namespace orvanta
