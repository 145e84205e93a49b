// Waits on an instrument that signals may cut short, and the pauses a
// connection makes between attempts; shared by every transport and the scan.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"

namespace orvanta::comm {

// ---- Stopping a call ---------------------------------------------------------
// A stop is the host asking to end the call in progress (Ctrl-C, or another
// signal whose handler raised). Every transport keeps the same contract:
// - A wait on the instrument that a signal cuts short asks the host
//   (resumeOrStop). When it says stop, the wait throws Interrupted and the
//   exchange ends at once: no reconnect, no re-send, no further attempt.
// - The exchange answers stoppedResult(): the same code and the same
//   warning on every transport.
// - Replies are unframed (one receive, or one line, is one reply), so an
//   exchange stopped after its command went out and before its reply was
//   read leaves an answer owed, which the next command would take for its
//   own. Before the call returns, a transport that can tell where a reply
//   ends (a serial line) reads that answer and drops it, waiting at most
//   what is left of the exchange's time-out; otherwise, or when it does not
//   come, the connection is closed, as a time-out closes it, and the next
//   command reconnects (the LAN: a reply has no end to wait for, and a stop
//   must end the call at once). A command cut part-way always closes the
//   connection; a stop before anything went out leaves it as it was. A USB
//   read-back names the command it answers, and a web host answers each
//   hand-over itself: neither leaves an answer owed.
// - A serial reopening leaves nothing behind either: the answer a port
//   closed while it was owed, and what the instrument says after an opening
//   before the first command (a ready line, as it restarts), are read and
//   dropped before anything is written, and a stop during that reading
//   leaves them for the next command. No serial command, first write or
//   retry, goes out while an earlier write's answer may still come.
// - What waits unread before a command that expects a reply is dropped and
//   logged, on every transport (the LAN's waiting bytes, the serial line's
//   waiting lines): a late or doubled answer, or one to a write that
//   expected none, is another command's at most until the next command is
//   written, never for good.
// - Every exchange and raw transfer runs in one frame (DevConnection::
//   frame): the exchange lock is taken unless stopped, the transport settles
//   what its line owes before each write, the step runs, and a stop leaves
//   the line as the owed state says (the rules above).
// - Until the call returns the host keeps the stop pending on the calling
//   thread (base::stopPending), and no further exchange starts: each
//   answers stoppedResult() at once, so a call whose family code goes on
//   past a failed exchange still ends promptly.
// - Each exchange, each attempt of one and each command of a batch is a step:
//   before it, base::stopBeforeStep asks. A signal that cut no wait short (it
//   came while the thread was taking an answer, or went to another thread)
//   has its handler run there, on the thread the host runs handlers on, so
//   it stops the call before its next step, as it would stop a loop of the
//   host's own socket calls. Running handlers takes the interpreter lock, so
//   a step asks at most once per base::kLookEveryMs of the call (a call's
//   first step does not): a call of many short exchanges beside a busy
//   Python thread waits for the lock once a look, not once an exchange.
// - Lock waits a stop cuts: the exchange lock (taken in the frame, and by a
//   web host's hand-over) and the device's lock (Device::lockOrThrow), each
//   of which may be held for a whole exchange with a slow instrument or a
//   host's callback. The waiter asks the host at every look (20 ms) and
//   gives up with the lock not taken (base::Interrupted): the stopped command
//   is never written. The short holds (opening, closing, a time-out, a ready
//   flag) wait as before. Destructors and teardown never throw from a wait:
//   they take the lock through wait::lockForTeardown (Device::teardownLock),
//   which no stop ends and no holder parked at exit throws out of; a stop
//   that comes meanwhile is kept for the script.
// - A raw transfer that ends by its own time-out leaves nothing behind
//   either: it closes the connection, as an exchange's time-out does, since
//   what the instrument still sends is owed to a protocol its caller gave up.
//   A reply with no end but the instrument closing its side (a log dump) is
//   marked so by its send: until the instrument closes, the next write opens
//   a new connection first. A raw transfer opens a closed connection again,
//   as a command does.
// - One stop per call, and it belongs to that call. The host raises the
//   handler's exception to the caller as the call returns, whatever else
//   ended it (a host exception raised inside the call, by a callback or a
//   hook, is chained as its context); the stopped result is what the family
//   code in between sees. Once a stop is kept the call runs no further step,
//   callbacks included, and nothing kept outlives the call: the next call
//   makes its exchanges.
// - The host's own code that a call runs (a callback, a check, a value's
//   text, a connection of the host's, a logging handler taking the call's
//   records) raising a stop is the same stop: the host keeps it and the
//   code's call throws Interrupted, which family code lets through or
//   answers as stopped, never as a failure or a result of its own. Once a
//   stop is kept, no more of the host's code runs for the call.
// - Only repeats merge. Python merges signals that come before its handler
//   runs, and a call hands its stop over as it returns: a second Ctrl-C
//   during the same call (its drain or reopening included) still cuts the
//   drain short, and merges into the first; nothing is queued for after the
//   call. "Repeat" means the same exception type as one the call kept
//   already. An exception of another kind that a handler raises while the
//   call runs or ends (a SIGTERM handler's SystemExit, a "press Ctrl-C
//   again" handler's exit, a handler's own exception) is never dropped: it
//   ends the call in place of the kept one, which becomes its context, as
//   Python raises it at its next check. An exit request stands: once the
//   call keeps a SystemExit, every later stop, of any kind, merges into it
//   (a stopped call's drain gives signals a window a plain read, which the
//   exit ends at once, does not have), while a SystemExit still replaces
//   another kind kept before it. A signal after the call returned is the
//   host's as ever.
// - A call that ends by a host exception that reaches the script as it is
//   (no binding frame to chain it under the stop) has its stop raised at the
//   host's next check, as a signal's handler would run there. That check
//   belongs to no call: where the script's next statement is itself a call
//   of the package, made before the host checks, the stop surfaces in the
//   first host code that call runs (a callback), which then stops it as its
//   own, exactly as a signal that came at that moment would.

// Thrown by a wait that a stop cut short (base/interrupt.hpp).
using base::Interrupted;

// The answer of a call, or of a step of one, that a stop ended or kept from
// starting: `code`, "<what> interrupted by a signal", unlogged. Only for a
// caller whose warning carries more than the text (the LAN scan names the
// address it was bound to); every other caller takes the one below.
RetType stoppedResult(RetCode code, std::string_view what);

// A logger the stop's warning can be written to: a connection's or a
// service's log::Logger, or a device's, which marks its records as its own.
template <class L>
concept WarningLogger = requires(const L& logger, const std::string& msg) { logger.warning("{}", msg); };

// The same answer, written to `logger` as a warning: a stop is no fault of
// the instrument, so never an error. The defaults are an exchange's answer,
// the same on every transport.
template <WarningLogger L>
RetType stoppedResult(const L& logger, RetCode code = RetCode::ERROR_SEND_CMD_TIMEOUT, std::string_view what = "Command") {
    RetType stopped = stoppedResult(code, what);
    logger.warning("{}", *stopped.msg);
    return stopped;
}

// Called where a wait returned EINTR: throws Interrupted when the host asks
// to stop the call; otherwise the caller resumes with the time it has left.
void resumeOrStop();

// Sleeps `seconds`, through signals the host lets the call go on after.
void sleepThroughSignals(double seconds);

// A pause between two steps of a call that polls or tries again: asks the
// host first (a stop may have come while the last step ran), then sleeps
// through signals; throws Interrupted when the host asks to stop the call.
void pauseOrStop(double seconds);
// pauseOrStop for a poll whose stop answers stoppedResult(logger, code, what):
// nullopt once paused, else that result, its warning logged.
template <WarningLogger L>
std::optional<RetType> pollPause(const L& logger, double seconds, RetCode code, std::string_view what) {
    try {
        pauseOrStop(seconds);
        return std::nullopt;
    } catch (const Interrupted&) {
        return stoppedResult(logger, code, what);
    }
}

// A connection's pause of `seconds` (user_delay). Every connection refuses
// the same values before anything goes to its instrument: a negative or
// non-finite pause, or one longer than the clock can count, throws ValueError.
void checkDelay(double seconds);
// Checks, then sleeps; zero does not sleep.
void pause(double seconds);

}  // namespace orvanta::comm
