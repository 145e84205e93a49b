// The core's wait hook, beside the lock let go that it uses (release.hpp).
#include "common/release.hpp"

#include "interp/interp.hpp"

namespace orvanta::py {

// A thread that waits for a connection with the interpreter lock lets the
// interpreter run meanwhile: the holder may need it to log or to call a host.
void releaseWhileWaiting(void (*wait)(void*), void* arg) {
    if (Py_IsInitialized() && !interp::finalizing() && PyGILState_Check()) {
        // Inside core code: an interrupt kept meanwhile is raised as the
        // operation around it returns.
        Released release{Released::KeepPending{}};
        wait(arg);
    } else {
        wait(arg);
    }
}

}  // namespace orvanta::py
