#include "orvanta/base/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>

namespace orvanta::log {

Sink::~Sink() = default;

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
}

std::shared_ptr<Sink> sink() {
    std::lock_guard lock(sinkMutex());
    return sinkSlot();
}

bool Logger::enabled(int level) const { return sink()->enabled(name_, level); }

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
