/*
 * Implements the pauses and stop checks declared in waits.hpp on the monotonic clock, asking the
 * host each time a signal cuts a sleep short.
 */
#include "orvanta/comm/waits.hpp"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cmath>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/interrupt.hpp"

namespace orvanta::comm {

namespace {
// The longest pause the sleeping clock can count in its nanoseconds.
constexpr double kMaxDelay = std::chrono::duration<double>(std::chrono::nanoseconds::max()).count();
}  // namespace

void checkDelay(double seconds) {
    // Written as !(seconds >= 0) so that NaN, which fails every comparison, is refused as well.
    if (!(seconds >= 0) || !std::isfinite(seconds)) throw ValueError("sleep length must be a non-negative finite number");
    if (seconds >= kMaxDelay) throw ValueError("sleep length is too large");
}

RetType stoppedResult(RetCode code, std::string_view what) {
    std::string msg(what);
    msg.append(" ").append(Interrupted().what());
    return RetType::error(code, std::move(msg));
}

void resumeOrStop() {
    if (base::interruptRequested()) throw Interrupted();
}

void sleepThroughSignals(double seconds) {
    // Zero, negative, NaN and infinite lengths return at once without sleeping.
    if (!(seconds > 0) || !std::isfinite(seconds)) return;
    // An absolute end on the monotonic clock: each resumed sleep waits only
    // for what is left.
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    const double whole = std::floor(seconds);
    end.tv_sec += static_cast<time_t>(whole);
    // Example: 1.25 s adds 1 to tv_sec and 250000000 to tv_nsec; a carry past a whole second is
    // moved into tv_sec below.
    end.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
    if (end.tv_nsec >= 1000000000L) end.tv_sec += 1, end.tv_nsec -= 1000000000L;
    // clock_nanosleep returns its error number rather than setting errno. Any error other than
    // EINTR ends the wait early. Because the end is absolute, a resumed sleep needs no
    // recomputing.
    while (int rc = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr)) {
        if (rc != EINTR) return;
        resumeOrStop();
    }
}

void pauseOrStop(double seconds) {
    // Asking before sleeping catches a stop that came while the previous step ran.
    resumeOrStop();
    sleepThroughSignals(seconds);
}

void pause(double seconds) {
    checkDelay(seconds);
    sleepThroughSignals(seconds);
}

}  // namespace orvanta::comm
