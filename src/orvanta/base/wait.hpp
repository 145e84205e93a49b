// Waiting for a lock whose holder may be calling into the host interpreter
// (the log sink, a web host's callback). The bindings install a hook that
// lets the interpreter run while a thread waits, so a waiter that holds the
// interpreter lock never stops the holder from finishing.
#pragma once

#include <mutex>

namespace orvanta::wait {

using Hook = void (*)(void (*wait)(void*), void* arg);

// Installed once by the bindings; without one, waits run directly.
void setHook(Hook hook);
// Runs wait(arg) through the hook.
void blocking(void (*wait)(void*), void* arg);

// Takes `m`, waiting through the hook only when another thread holds it.
template <class M>
std::unique_lock<M> lock(M& m) {
    std::unique_lock<M> l(m, std::try_to_lock);
    if (!l.owns_lock()) blocking([](void* p) { static_cast<std::unique_lock<M>*>(p)->lock(); }, &l);
    return l;
}

}  // namespace orvanta::wait
