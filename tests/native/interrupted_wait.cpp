// A wait on an instrument that a signal interrupts, on the core alone: the
// check the bindings would install is a plain function here, and the signal
// is sent to the thread that waits (its handler set without SA_RESTART, as
// the host interpreter sets its own).
// Usage: interrupted_wait <host> <port> stop|resume
//   Sends "Q?" (the instrument answers it late) with a 30 s time-out and
//   signals the waiting thread 0.2 s into the wait. "stop": the check asks
//   to stop, and once the late answer has had time to come, "P?" is sent on
//   the same connection. "resume": the check lets the wait go on.
//   Prints one line per command: code, message, data; then the checks that
//   found a signal.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/comm/tcp_connection.hpp"
#include "orvanta/host.hpp"

using namespace orvanta;

namespace {

std::atomic<int> checks{0};
std::atomic<bool> signalled{false};
bool stop = false;

// As the bindings' check runs the host's handlers: only for a signal that
// came since it was last asked (it is also asked before each exchange).
bool check() noexcept {
    if (!signalled.exchange(false)) return false;
    ++checks;
    return stop;
}

void onSignal(int) { signalled = true; }

void show(const RetType& r) {
    std::printf("%d|%s|%s\n", static_cast<int>(r.code), r.msg.value_or("None").c_str(), pyfmt::repr(r.data).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    stop = std::string(argv[3]) == "stop";
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    base::setInterruptCheck(check);

    comm::TcpConnection conn(argv[1], std::atoi(argv[2]));
    if (!conn.initConnection()) return 3;
    conn.setConnTimeout(30.0);
    const pthread_t waiter = pthread_self();
    std::thread signaller([waiter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pthread_kill(waiter, SIGUSR1);
    });
    show(conn.sendCmd(Value("Q?\r\n"), RspType::RSP_STRING, 0.01));
    signaller.join();
    if (stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        show(conn.sendCmd(Value("P?\r\n"), RspType::RSP_STRING, 0.01));
    }
    std::printf("checks %d\n", checks.load());
    return 0;
}
