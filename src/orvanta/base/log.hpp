// Named loggers of the core. Records go to one process-wide sink: the Python
// bindings install one that hands each record to logging.getLogger(name), so
// the user's logging configuration applies; a C++ program gets stderr.
// The level is asked before a message is built, and each logger keeps the
// answer until the sink reports a change of configuration (levelsChanged()),
// so a message whose level is off costs two atomic reads and never enters
// the interpreter. Never log while holding a lock that a thread holding the
// interpreter may wait for.
// A record logged at exception level keeps its message as given; the failure
// travels beside it (the Python sink hands it over as the record's exception
// information, so handlers show it the way Python shows a traceback).
// A thread running an operation for a host whose lock the sink must take
// (the Python bindings' interpreter lock) keeps its records and hands them
// over in one go when it gives control back (Batched), so a record costs no
// hand-off of that lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orvanta::log {

enum Level : int { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// Extra fields of a record (a logger adapter's "extra").
using Extra = std::vector<std::pair<std::string, std::string>>;

// A record as its logger made it, kept to be handed over later.
struct Record {
    std::string logger;
    int level;
    std::string message;
    Extra extra;
    std::exception_ptr failure;
    // When it was made: nanoseconds since the epoch on the system clock
    // (what Python's time.time_ns() reads).
    std::int64_t madeNs;
};

// Now, as a record's madeNs reads it.
std::int64_t nowNs();

class Sink {
public:
    virtual ~Sink();
    virtual bool enabled(std::string_view logger, int level) = 0;
    // The standard levels (DEBUG to CRITICAL) enabled for `logger`, bit k
    // for level 10 * (k + 1). Loggers keep the answer: a sink whose answer
    // can change must call levelsChanged() whenever it does.
    virtual unsigned enabledLevels(std::string_view logger);
    // `failure` is empty except for records logged at exception level.
    virtual void emit(std::string_view logger, int level, std::string_view message, const Extra& extra,
                      const std::exception_ptr& failure) = 0;
    // Records kept on the calling thread, in the order they were made, all
    // handed over on that thread: a sink that takes a lock of the host for
    // each record takes it once for all of them here. Each record keeps the
    // time it was made. By default, emit() for each.
    virtual void emitAll(std::span<const Record> records);
};

// The installed sink (setSink, orvanta/host.hpp); none, and nothing is logged.
std::shared_ptr<Sink> sink();

// A writer that may take a hand-over whole, without the sink's records: the
// host's logging set-up installs one when its own handlers write a file the
// core can write itself (log_file.hpp). A sink calls it first in emitAll,
// holding what the writer needs held (the host's lock); it answers true when
// it dealt with every record as the host would have, false to leave them
// all to the sink.
// Installed with setBatchWriter (orvanta/host.hpp).
using BatchWriter = bool (*)(std::span<const Record> records);
BatchWriter batchWriter();
// Makes every logger ask the sink again at its next message.
void levelsChanged();

namespace detail {
// Bumped by levelsChanged(); read by every logger's level check.
extern std::atomic<std::uint64_t> levelGeneration;
}  // namespace detail

class Logger {
public:
    explicit Logger(std::string name, Extra extra = {}) : name_(std::move(name)), extra_(std::move(extra)) {}
    // A copy asks the sink afresh.
    Logger(const Logger& o) : name_(o.name_), extra_(o.extra_) {}
    Logger& operator=(const Logger& o) {
        name_ = o.name_;
        extra_ = o.extra_;
        known_.store(0, std::memory_order_relaxed);
        return *this;
    }

    const std::string& name() const { return name_; }
    const Extra& extra() const { return extra_; }
    // Read in place while the sink's answer for this generation is known,
    // since it comes before every record that may never be made.
    bool enabled(int level) const {
        if (level >= DEBUG && level <= CRITICAL && level % 10 == 0) {
            const std::uint64_t known = known_.load(std::memory_order_acquire);
            if ((known >> 8) == detail::levelGeneration.load(std::memory_order_acquire))
                return (known >> (level / 10 - 1)) & 1u;
        }
        return enabledAsked(level);
    }
    void log(int level, std::string_view message) const;

    template <class... A>
    void debug(fmt::format_string<A...> f, A&&... a) const { emitf(DEBUG, f, std::forward<A>(a)...); }
    template <class... A>
    void info(fmt::format_string<A...> f, A&&... a) const { emitf(INFO, f, std::forward<A>(a)...); }
    template <class... A>
    void warning(fmt::format_string<A...> f, A&&... a) const { emitf(WARNING, f, std::forward<A>(a)...); }
    template <class... A>
    void error(fmt::format_string<A...> f, A&&... a) const { emitf(ERROR, f, std::forward<A>(a)...); }

    // Error level, with the failure (and its stack, where it has one) as the
    // record's exception information. Called inside the handler that caught
    // `e`, the record carries the caught exception itself, so a Python
    // exception that crossed the core keeps its own type and traceback.
    void exception(std::string_view message, const std::exception& e) const;
    void exception(std::string_view message, std::exception_ptr e) const;

private:
    // enabled() asking the sink, and keeping its answer for the generation.
    bool enabledAsked(int level) const;

    template <class... A>
    void emitf(int level, fmt::format_string<A...> f, A&&... a) const {
        if (!enabled(level)) return;
        log(level, fmt::format(f, std::forward<A>(a)...));
    }

    std::string name_;
    Extra extra_;
    // (generation << 8) | enabled levels, as the sink last answered; 0 when
    // never asked (generations start at 1).
    mutable std::atomic<std::uint64_t> known_{0};
};

// While one is alive on a thread, the records that thread logs are kept and
// handed to the sink, in order, when the outermost one ends. A store that
// must not call out while it holds its lock declares one before it takes
// the lock: what it, or anything it calls, logs meanwhile reaches the
// handlers once the lock is let go, so a handler may use the store.
class Deferred {
public:
    Deferred();
    ~Deferred();
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;
};

// While one is alive on a thread, the records that thread logs are kept, with
// the time each was made, and handed to the sink in one go (emitAll) when it
// ends, also when it ends by an exception: the binding that lets go of the
// host's lock for an operation declares one, so the records reach the host
// as the operation returns, before its result or its exception. Records
// that a Deferred scope holds stay held until that scope ends. Threads that
// run no such scope (a core background thread) hand each record over as it
// is made.
class Batched {
public:
    Batched();
    ~Batched();
    Batched(const Batched&) = delete;
    Batched& operator=(const Batched&) = delete;
};

// Hands this thread's kept records to the sink now (unless a Deferred scope
// holds them). Code that starts a thread of its own whose work logs calls it
// first: that thread's records go out as they are made, and so come after
// what led to them.
void handOver();

// Records this thread logs while `to` is set are put into *to instead, in
// the order they are made, to be handed on later or dropped: work done
// before its place (a beam group of a sync, worked out before its lines are
// sent) keeps its records for the place they belong. Returns the list set
// before (nullptr: none).
std::vector<Record>* setAside(std::vector<Record>* to);
// Records set aside earlier, handed on as if this thread logged them now,
// each with the time it was made: kept by an open scope, set aside again, or
// handed to the sink.
void handOn(std::span<Record> records);

// A call from the core out to the host on this thread (a hook, a callback, a
// class the host defines), declared once the host's lock is held: the records
// kept so far are handed over first, so they come before anything the host's
// code logs itself, and until it ends records go to the sink as they are made
// (the host's code runs on this thread meanwhile). Records that a Deferred
// scope holds stay held. Nests, and may be declared outside any Batched.
class CallOut {
public:
    CallOut();
    ~CallOut();
    CallOut(const CallOut&) = delete;
    CallOut& operator=(const CallOut&) = delete;

private:
    int batched_;
};

}  // namespace orvanta::log
