// Waits on an instrument that signals may cut short, and the pauses a
// connection makes between attempts; shared by every transport and the scan.
#pragma once

#include <exception>

namespace orvanta::comm {

// A wait on the instrument that a signal cut short, when the host asked to
// stop the call (base::interruptRequested). The exchange ends with a failure
// at once: no reconnect, no re-send, no further attempt. `streamCut` says a
// command went out only in part, so the stream no longer starts a line.
struct Interrupted : std::exception {
    explicit Interrupted(bool cut = false) : streamCut(cut) {}
    const char* what() const noexcept override { return "interrupted by a signal"; }
    bool streamCut;
};

// Called where a wait returned EINTR: throws Interrupted when the host asks
// to stop the call; otherwise the caller resumes with the time it has left.
void resumeOrStop();

// Sleeps `seconds`, through signals the host lets the call go on after.
void sleepThroughSignals(double seconds);

// A pause between two steps of a call that polls or tries again: asks the
// host first (a stop may have come while the last step ran), then sleeps
// through signals; throws Interrupted when the host asks to stop the call.
void pauseOrStop(double seconds);

// A connection's pause of `seconds` (user_delay). Every connection refuses
// the same values before anything goes to its instrument: a negative or
// non-finite pause, or one longer than the clock can count, throws ValueError.
void checkDelay(double seconds);
// Checks, then sleeps; zero does not sleep.
void pause(double seconds);

}  // namespace orvanta::comm
