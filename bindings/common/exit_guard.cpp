// Calls in from core code while the interpreter exits: counted in, parked
// once the package's exit function has run, as is any other thread coming
// back to the bindings then.
#include <unistd.h>

#include <atomic>

#include "common/exit_guard.hpp"
#include "interp/forced_unwind.hpp"
#include "orvanta/base/wait.hpp"

namespace orvanta::py {

namespace {

std::atomic<int> callsIn{0};
std::atomic<bool> closing{false};
std::atomic<unsigned long> exitingThread{0};
thread_local int callingInDepth = 0;

// Whether this thread parks where it comes back to the bindings: the
// package has closed for exit, and it is neither the exiting thread nor a
// thread of the core's own (no thread state of the interpreter's: it is
// joined by the thread that started it, which may be the exiting one, and
// parking it would leave that join waiting for ever).
bool parksNow() noexcept {
    return closing.load() && PyThread_get_thread_ident() != exitingThread.load() &&
           PyGILState_GetThisThreadState() != nullptr;
}

[[noreturn]] void parkLettingGo() noexcept {
    if (PyGILState_Check()) PyEval_SaveThread();
    parkForever();
}

}  // namespace

void parkForever() noexcept {
    // A call counted in never ends now: the exiting thread does not wait for it.
    if (callingInDepth > 0) {
        callingInDepth = 0;
        callsIn.fetch_sub(1);
    }
    // What this thread holds is never let go: a waiter for one of its locks
    // gives up rather than waiting with it.
    wait::stoppingForGood();
    for (;;) pause();
}

void parkIfClosed() noexcept {
    // A call counted in is waited for by the exiting thread: it ends first.
    if (callingInDepth == 0 && parksNow()) parkLettingGo();
}

CallingIn::CallingIn() {
    if (callingInDepth++ > 0) return;  // already counted in, further out
    callsIn.fetch_add(1);
    if (parksNow()) parkLettingGo();  // counted out again as it parks
}

CallingIn::~CallingIn() {
    if (--callingInDepth == 0) callsIn.fetch_sub(1);
}

void closeForExit() noexcept {
    exitingThread.store(PyThread_get_thread_ident());
    closing.store(true);
    // A call counted in before may need the lock to end; bounded, as a
    // handler's Python code may wait on anything.
    const bool holding = PyGILState_Check();
    PyThreadState* state = holding ? PyEval_SaveThread() : nullptr;
    for (int waited = 0; callsIn.load() > 0 && waited < 3000; ++waited) usleep(1000);
    if (state) PyEval_RestoreThread(state);
}

PyGILState_STATE ensureGil() noexcept {
    // The interpreter ends this thread as it takes the lock: it finalises.
    return interp::parkingIfEnded([] { return PyGILState_Ensure(); }, parkForever);
}

}  // namespace orvanta::py
