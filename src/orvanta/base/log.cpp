#include "orvanta/base/log.hpp"

#include <cstdio>
#include <mutex>

#include "orvanta/base/errors.hpp"

namespace orvanta::log {

Sink::~Sink() = default;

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

void Logger::log(int level, std::string_view message) const { sink()->emit(name_, level, message, extra_, {}); }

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
    sink()->emit(name_, ERROR, message, extra_, current ? current : copyFailure(e));
}

void Logger::exception(std::string_view message, std::exception_ptr ep) const {
    if (!enabled(ERROR)) return;
    sink()->emit(name_, ERROR, message, extra_, ep);
}

}  // namespace orvanta::log
