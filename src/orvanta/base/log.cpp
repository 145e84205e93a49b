#include "orvanta/base/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>

namespace orvanta::log {

Sink::~Sink() = default;

unsigned Sink::enabledLevels(std::string_view logger) {
    unsigned bits = 0;
    for (int k = 0; k < 5; ++k)
        if (enabled(logger, 10 * (k + 1))) bits |= 1u << k;
    return bits;
}

namespace {

class StderrSink final : public Sink {
public:
    bool enabled(std::string_view, int level) override { return level >= WARNING; }
    void emit(std::string_view logger, int level, std::string_view message, const Extra&) override {
        const char* lv = level >= ERROR ? "ERROR" : level >= WARNING ? "WARNING" : level >= INFO ? "INFO" : "DEBUG";
        std::fprintf(stderr, "%.*s [%s] %.*s\n", static_cast<int>(logger.size()), logger.data(), lv,
                     static_cast<int>(message.size()), message.data());
    }
};

// Bumped whenever an answer of the sink may have changed.
std::atomic<std::uint64_t> generation{1};

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Sink>& sinkSlot() {
    static auto* slot = new std::shared_ptr<Sink>(std::make_shared<StderrSink>());
    return *slot;
}

std::string demangledType(const std::exception& e) {
    int status = 0;
    const char* raw = typeid(e).name();
    char* d = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    std::string out = (status == 0 && d) ? d : raw;
    std::free(d);
    return out;
}

}  // namespace

void setSink(std::shared_ptr<Sink> s) {
    std::lock_guard lock(sinkMutex());
    sinkSlot() = s ? std::move(s) : std::make_shared<StderrSink>();
    levelsChanged();
}

void levelsChanged() { generation.fetch_add(1, std::memory_order_acq_rel); }

std::shared_ptr<Sink> sink() {
    std::lock_guard lock(sinkMutex());
    return sinkSlot();
}

bool Logger::enabled(int level) const {
    if (level < DEBUG || level > CRITICAL || level % 10 != 0) return sink()->enabled(name_, level);
    // The generation is read before the sink is asked: a change that comes
    // while it answers leaves an old generation behind, so the next message
    // asks again.
    const std::uint64_t gen = generation.load(std::memory_order_acquire);
    std::uint64_t known = known_.load(std::memory_order_acquire);
    if ((known >> 8) != gen) {
        known = (gen << 8) | (sink()->enabledLevels(name_) & 0xFFu);
        known_.store(known, std::memory_order_release);
    }
    return (known >> (level / 10 - 1)) & 1u;
}

void Logger::log(int level, std::string_view message) const { sink()->emit(name_, level, message, extra_); }

void Logger::exception(std::string_view message, const std::exception& e) const {
    if (!enabled(ERROR)) return;
    std::string text(message);
    text += "\n";
    text += demangledType(e);
    text += ": ";
    text += e.what();
    log(ERROR, text);
}

void Logger::exception(std::string_view message, std::exception_ptr ep) const {
    try {
        if (ep) std::rethrow_exception(ep);
        log(ERROR, message);
    } catch (const std::exception& e) {
        exception(message, e);
    } catch (...) {
        log(ERROR, std::string(message) + "\nunknown exception");
    }
}

}  // namespace orvanta::log
