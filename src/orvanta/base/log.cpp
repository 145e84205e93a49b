#include "orvanta/base/log.hpp"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <utility>

#include "orvanta/base/errors.hpp"
#include "orvanta/host.hpp"

namespace orvanta::log {

namespace detail {
// Bumped whenever an answer of the sink may have changed.
std::atomic<std::uint64_t> levelGeneration{1};
}  // namespace detail

Sink::~Sink() = default;

unsigned Sink::enabledLevels(std::string_view logger) {
    unsigned bits = 0;
    for (int k = 0; k < 5; ++k)
        if (enabled(logger, 10 * (k + 1))) bits |= 1u << k;
    return bits;
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

class StderrSink final : public Sink {
public:
    bool enabled(std::string_view, int level) override { return level >= WARNING; }
    void emit(std::string_view logger, int level, std::string_view message, const Extra&,
              const std::exception_ptr& failure) override {
        const char* lv = level >= ERROR ? "ERROR" : level >= WARNING ? "WARNING" : level >= INFO ? "INFO" : "DEBUG";
        std::fprintf(stderr, "%.*s [%s] %.*s\n", static_cast<int>(logger.size()), logger.data(), lv,
                     static_cast<int>(message.size()), message.data());
        if (failure) {
            FailureText f = describeFailure(failure);
            std::fprintf(stderr, "%s: %s\n", f.kind.c_str(), f.text.c_str());
        }
    }
};

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Sink>& sinkSlot() {
    static auto* slot = new std::shared_ptr<Sink>(std::make_shared<StderrSink>());
    return *slot;
}

// The records of this thread kept by its Deferred and Batched scopes.
struct Held {
    int deferred = 0;  // open Deferred scopes
    int batched = 0;   // open Batched scopes, 0 inside a CallOut
    std::vector<Record> records;
    std::vector<Record>* aside = nullptr;  // setAside's list
};

thread_local Held held;

void handOverHere() noexcept;

// A long operation still shows its records while it runs, and keeps no more
// than a bounded number: past either limit the kept records are handed over
// at once (not while a Deferred scope holds them).
constexpr std::size_t kMostKept = 1024;
constexpr std::int64_t kLongestKeptNs = 100'000'000;

// True when the record was kept for later.
bool keep(const Logger& l, int level, std::string_view message, const std::exception_ptr& failure) {
    if (held.aside) {
        held.aside->push_back({l.name(), level, std::string(message), l.extra(), failure, nowNs()});
        return true;
    }
    if (held.deferred == 0 && held.batched == 0) return false;
    const std::int64_t now = nowNs();
    held.records.push_back({l.name(), level, std::string(message), l.extra(), failure, now});
    if (held.records.size() >= kMostKept || now - held.records.front().madeNs >= kLongestKeptNs) handOverHere();
    return true;
}

// Hands this thread's kept records to the sink, unless a Deferred scope
// still holds them. The sink runs the host's code on this thread (handlers),
// as a call out does: what that code logs meanwhile goes out as it is made,
// or, from an operation it calls, when that operation returns.
void handOverHere() noexcept {
    if (held.deferred > 0 || held.records.empty()) return;
    std::vector<Record> records;
    records.swap(held.records);
    const int batched = std::exchange(held.batched, 0);
    // A sink that fails drops what it had not handed over; nothing leaves a
    // scope's end by an exception.
    try {
        sink()->emitAll(records);
    } catch (...) {
    }
    held.batched = batched;
    records.clear();
    if (held.records.empty()) held.records.swap(records);  // keeps the capacity for the next operation
}

}  // namespace

void Sink::emitAll(std::span<const Record> records) {
    for (const Record& r : records) {
        try {
            emit(r.logger, r.level, r.message, r.extra, r.failure);
        } catch (...) {
        }
    }
}

Deferred::Deferred() { ++held.deferred; }

// Inside a Batched scope the records stay kept for its end.
Deferred::~Deferred() {
    if (--held.deferred == 0 && held.batched == 0) handOverHere();
}

Batched::Batched() { ++held.batched; }

// Every end hands over, not only the outermost: an inner one ends where a
// call out to the host goes on running the host's code.
Batched::~Batched() {
    --held.batched;
    handOverHere();
}

CallOut::CallOut() : batched_(std::exchange(held.batched, 0)) { handOverHere(); }

CallOut::~CallOut() { held.batched = batched_; }

void handOver() { handOverHere(); }

std::vector<Record>* setAside(std::vector<Record>* to) { return std::exchange(held.aside, to); }

void handOn(std::span<Record> records) {
    if (records.empty()) return;
    if (held.aside) {
        held.aside->insert(held.aside->end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
        return;
    }
    if (held.deferred == 0 && held.batched == 0) {
        try {
            sink()->emitAll(records);
        } catch (...) {
        }
        return;
    }
    held.records.insert(held.records.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    if (held.records.size() >= kMostKept || nowNs() - held.records.front().madeNs >= kLongestKeptNs) handOverHere();
}

void setSink(std::shared_ptr<Sink> s) {
    std::lock_guard lock(sinkMutex());
    sinkSlot() = s ? std::move(s) : std::make_shared<StderrSink>();
    levelsChanged();
}

namespace {
std::atomic<BatchWriter> theBatchWriter{nullptr};
}  // namespace

void setBatchWriter(BatchWriter writer) { theBatchWriter.store(writer, std::memory_order_release); }

BatchWriter batchWriter() { return theBatchWriter.load(std::memory_order_acquire); }

void levelsChanged() { detail::levelGeneration.fetch_add(1, std::memory_order_acq_rel); }

std::shared_ptr<Sink> sink() {
    std::lock_guard lock(sinkMutex());
    return sinkSlot();
}

bool Logger::enabledAsked(int level) const {
    if (level < DEBUG || level > CRITICAL || level % 10 != 0) return sink()->enabled(name_, level);
    // The generation is read before the sink is asked: a change that comes
    // while it answers leaves an old generation behind, so the next message
    // asks again.
    const std::uint64_t gen = detail::levelGeneration.load(std::memory_order_acquire);
    std::uint64_t known = known_.load(std::memory_order_acquire);
    if ((known >> 8) != gen) {
        known = (gen << 8) | (sink()->enabledLevels(name_) & 0xFFu);
        known_.store(known, std::memory_order_release);
    }
    return (known >> (level / 10 - 1)) & 1u;
}

void Logger::log(int level, std::string_view message) const {
    if (keep(*this, level, message, {})) return;
    sink()->emit(name_, level, message, extra_, {});
}

void Logger::exception(std::string_view message, const std::exception& e) const {
    if (!enabled(ERROR)) return;
    // Inside the handler of `e` the exception object itself is at hand; a
    // copy would lose what it is (a Python error, an error number).
    std::exception_ptr current = std::current_exception();
    if (current) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& c) {
            if (&c != &e) current = nullptr;
        } catch (...) {
            current = nullptr;
        }
    }
    const std::exception_ptr failure = current ? current : copyFailure(e);
    if (keep(*this, ERROR, message, failure)) return;
    sink()->emit(name_, ERROR, message, extra_, failure);
}

void Logger::exception(std::string_view message, std::exception_ptr ep) const {
    if (!enabled(ERROR)) return;
    if (keep(*this, ERROR, message, ep)) return;
    sink()->emit(name_, ERROR, message, extra_, ep);
}

}  // namespace orvanta::log
