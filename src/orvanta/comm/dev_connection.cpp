#include "orvanta/comm/dev_connection.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/log_names.hpp"

namespace orvanta::comm {

namespace {
// The longest pause the sleeping clock can count in its nanoseconds.
constexpr double kMaxDelay = std::chrono::duration<double>(std::chrono::nanoseconds::max()).count();
}  // namespace

void checkDelay(double seconds) {
    if (!(seconds >= 0) || !std::isfinite(seconds)) throw ValueError("sleep length must be a non-negative finite number");
    if (seconds >= kMaxDelay) throw ValueError("sleep length is too large");
}

void pause(double seconds) {
    checkDelay(seconds);
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

DevConnection::DevConnection() : logger_(log::names::kComm) {}

DevConnection::~DevConnection() = default;

}  // namespace orvanta::comm
