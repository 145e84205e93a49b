#include "orvanta/comm/socket_io.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/wait.hpp"
#include "orvanta/comm/waits.hpp"

namespace orvanta::comm::socket_io {

using wait::deadlineAfter;

OSError socketError(int err) { return OSError::fromErrno(err); }

// Waits for `events` on fd until the deadline; false on time-out.
bool waitFd(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        // Round up so a short time-out still waits once.
        int ms = left > INT_MAX - 1 ? INT_MAX : static_cast<int>(left) + 1;
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, ms);
        if (rc > 0) return true;
        if (rc == 0) {
            if (Clock::now() >= deadline) return false;
            continue;
        }
        if (errno != EINTR) throw socketError(errno);
        resumeOrStop();
    }
}

void sendAll(int fd, std::string_view data, double timeout) {
    auto deadline = deadlineAfter(timeout);
    std::size_t done = 0;
    try {
        while (done < data.size()) {
            ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) {
                resumeOrStop();
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) throw socketError(errno);
            if (!waitFd(fd, POLLOUT, deadline)) throw TimeoutError();
        }
    } catch (const Interrupted&) {
        throw Interrupted(done > 0);
    }
}

// One receive of at most `size` bytes; no bytes means the peer closed.
std::string recvOnce(int fd, long size, Clock::time_point deadline) {
    if (size < 0) throw ValueError("negative buffersize in recv");
    std::string buf(static_cast<std::size_t>(size), '\0');
    for (;;) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n >= 0) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        if (errno == EINTR) {
            resumeOrStop();
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) throw socketError(errno);
        if (!waitFd(fd, POLLIN, deadline)) throw TimeoutError();
    }
}

std::string recvOnce(int fd, long size, double timeout) { return recvOnce(fd, size, deadlineAfter(timeout)); }

// A reply: one receive of at most `size` bytes on the blocking socket,
// whose receive time-out (SO_RCVTIMEO) is the connection's time-out. The
// kernel does the waiting, so a reply costs one system call; a signal that
// cuts the wait short leaves the rest of it to poll.
// The reply is read into the caller's buffer and viewed there.
std::string_view recvReply(int fd, double timeout, char* buf, std::size_t size) {
    const auto deadline = deadlineAfter(timeout);
    ssize_t n = ::recv(fd, buf, size, 0);
    if (n >= 0) return std::string_view(buf, static_cast<std::size_t>(n));
    if (errno == EINTR) resumeOrStop();
    else if (errno != EAGAIN && errno != EWOULDBLOCK) throw socketError(errno);
    // The kernel rounds its time-out up, so EAGAIN normally means the time
    // is out; what is left after an early return is waited out with poll.
    if (Clock::now() >= deadline) throw TimeoutError();
    const std::string rest = recvOnce(fd, static_cast<long>(size), deadline);
    rest.copy(buf, size);
    return std::string_view(buf, std::min(rest.size(), size));
}

// The socket's receive time-out; never 0, which would mean no time-out.
void setReceiveTimeout(int fd, double seconds) {
    timeval tv{};
    const double whole = std::floor(seconds);
    tv.tv_sec = whole >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<time_t>(whole);
    tv.tv_usec = static_cast<suseconds_t>(std::ceil((seconds - whole) * 1e6));
    if (tv.tv_usec >= 1000000) tv.tv_sec += 1, tv.tv_usec = 0;
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) throw socketError(errno);
}

}  // namespace orvanta::comm::socket_io
