/*
 * Implements the POSIX serial handle over a non-blocking file descriptor. open() configures the
 * port raw 8N1 with no flow control and then applies the stored DTR level. Every read and write
 * waits with poll against its own deadline instead of relying on the tty's VMIN/VTIME. A poll or
 * write cut short by a signal asks resumeOrStop whether to go on. Failures throw SerialError with
 * the error number, and each failing path of open() closes the descriptor it had opened.
 */
#include "orvanta/comm/serial_port.hpp"

#include "orvanta/comm/waits.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace orvanta::comm {

namespace {

// A write may block only while the far end is not reading; past this the
// link counts as stuck.
constexpr double kWriteTimeout = 2.0;

// Only the listed rates map to termios constants; any other rate throws while open() configures
// the port, and open() then closes the descriptor it just opened.
speed_t speedOf(int baudrate) {
    switch (baudrate) {
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        default: throw SerialError("unsupported baud rate");
    }
}

// setDtr ignores these two error numbers and dsr() reads them as DSR low, so a port without modem
// lines still works.
bool modemLinesUnsupported(int err) { return err == ENOTTY || err == EINVAL; }

// Converts seconds to a poll time-out in whole milliseconds, rounded up so 0.0004 s still waits 1
// ms, and clamped to INT_MAX; zero, negative or NaN give 0, a poll that returns at once.
int pollMillis(double seconds) {
    if (!(seconds > 0)) return 0;
    double ms = std::ceil(seconds * 1000.0);
    return ms > 2147483647.0 ? 2147483647 : static_cast<int>(ms);
}

using Clock = std::chrono::steady_clock;

}  // namespace

SerialPort::SerialPort(std::optional<std::string> port, int baudrate, double timeout, bool dtr)
    : port_(std::move(port)), baudrate_(baudrate), timeout_(timeout), dtr_(dtr) {}

SerialPort::~SerialPort() {
    if (fd_ >= 0) ::close(fd_);
}

void SerialPort::fail(const std::string& what, int err) const {
    throw SerialError(what + ": " + text::errnoText(err), err);
}

void SerialPort::open() {
    if (!port_) throw SerialError("Port must be configured before it can be used.");
    if (fd_ >= 0) close();
    // O_NONBLOCK makes every later read and write return at once, leaving all waiting to poll;
    // O_NOCTTY keeps the port from becoming the process's controlling terminal.
    int fd = ::open(port_->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        std::string why = text::errnoText(err, *port_);
        if (err == EACCES || err == EPERM) throw SerialPermissionError(err, why);
        throw SerialError("could not open port " + *port_ + ": " + why, err);
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        int err = errno;
        ::close(fd);
        fail("Could not configure port " + *port_, err);
    }
    ::cfmakeraw(&tio);
    // cfmakeraw already drops echo and line processing; these lines clear parity, two stop bits
    // and hardware flow control, set 8 data bits, and set CLOCAL so modem status lines do not gate
    // the link.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN and VTIME at 0, a read returns whatever is buffered, possibly nothing, so all
    // timing comes from poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    try {
        speed_t sp = speedOf(baudrate_);
        ::cfsetispeed(&tio, sp);
        ::cfsetospeed(&tio, sp);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        int err = errno;
        ::close(fd);
        fail("Could not configure port " + *port_, err);
    }
    // Read back from the settings just applied, so both flags are false after a successful open.
    xonxoff_ = (tio.c_iflag & (IXON | IXOFF)) != 0;
    rtscts_ = (tio.c_cflag & CRTSCTS) != 0;
    // fd_ is set only once configuration succeeded, so a failed open leaves the handle closed.
    fd_ = fd;
    // DTR is applied after fd_ is stored because setDtr acts on fd_; if it fails, the half-open
    // port is closed again.
    try {
        setDtr(dtr_);
    } catch (...) {
        close();
        throw;
    }
}

void SerialPort::close() {
    if (fd_ < 0) return;
    int fd = fd_;
    // fd_ is cleared before ::close, so the handle reads as closed whatever close reports.
    fd_ = -1;
    ::close(fd);
}

void SerialPort::setDtr(bool on) {
    // The level is stored even while closed, so the next open() applies it.
    dtr_ = on;
    if (fd_ < 0) return;
    int bit = TIOCM_DTR;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0 && !modemLinesUnsupported(errno))
        fail("Could not set DTR", errno);
}

bool SerialPort::dsr() {
    if (fd_ < 0) throw SerialError("Port not open");
    int status = 0;
    if (::ioctl(fd_, TIOCMGET, &status) != 0) {
        if (modemLinesUnsupported(errno)) return false;
        fail("Could not read modem lines", errno);
    }
    return (status & TIOCM_DSR) != 0;
}

// Polls until data or hang-up, or until the deadline. After a signal the remaining time is
// recomputed from the fixed deadline, so repeated interruptions do not stretch the wait. A value
// of 0 checks once without waiting, and errors other than EINTR fail.
bool SerialPort::waitReadable(double seconds) {
    pollfd p{fd_, POLLIN, 0};
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds > 0 ? seconds : 0);
    for (;;) {
        int r = ::poll(&p, 1, pollMillis(seconds));
        if (r < 0 && errno == EINTR) {
            resumeOrStop();
            seconds = std::chrono::duration<double>(deadline - Clock::now()).count();
            continue;
        }
        if (r < 0) fail("read failed", errno);
        if (r == 0) return false;
        // A hung-up line (the far end went away) shows as readable; the read
        // that follows reports it.
        return true;
    }
}

// The read time-out bounds the whole call, not each chunk. Once the deadline passed with some
// bytes read, they are returned; with none read, one poll of 0 ms still runs. For example, read(1)
// with a 1.0 s time-out waits up to 1 s for one byte.
std::string SerialPort::read(std::size_t n) {
    if (fd_ < 0) throw SerialError("Attempting to use a port that is not open");
    std::string out;
    auto deadline = Clock::now() + std::chrono::duration<double>(timeout_);
    while (out.size() < n) {
        double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 && !out.empty()) break;
        if (!waitReadable(left > 0 ? left : 0)) break;
        char buf[256];
        std::size_t want = std::min(sizeof buf, n - out.size());
        // readSome gives 0 for EAGAIN or EINTR, and the loop then polls again against the same
        // deadline.
        std::size_t got = readSome(buf, want);
        out.append(buf, got);
    }
    return out;
}

std::size_t SerialPort::readSome(char* buf, std::size_t n) {
    ssize_t got = ::read(fd_, buf, n);
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) return 0;
        fail("read failed", errno);
    }
    // A zero-byte read right after poll reported readable means end of file, for example a device
    // that went away, so it throws instead of looping.
    if (got == 0)
        throw SerialError("device reports readiness to read but returned no data "
                          "(device disconnected or multiple access on port?)");
    return static_cast<std::size_t>(got);
}

std::string SerialPort::readLine(double seconds) {
    if (fd_ < 0) throw SerialError("Attempting to use a port that is not open");
    // One byte at a time, so nothing after the line feed is taken from the
    // port: the next line stays in the kernel's buffer for the next read.
    std::string out;
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        // Unlike read(), an expired deadline ends the call at once; a line that has no line feed
        // by then comes back partial.
        if (left <= 0) break;
        if (!waitReadable(left)) break;
        char c;
        if (readSome(&c, 1) == 0) continue;
        out.push_back(c);
        if (c == '\n') break;
    }
    return out;
}

std::string SerialPort::readWaiting(std::size_t n) {
    if (fd_ < 0) throw SerialError("Attempting to use a port that is not open");
    std::string out;
    char buf[256];
    // waitReadable(0) never blocks, so only bytes already buffered are taken; with n of 0 nothing
    // is read.
    while (out.size() < n && waitReadable(0)) {
        std::size_t got = readSome(buf, std::min(sizeof buf, n - out.size()));
        if (got == 0) break;
        out.append(buf, got);
    }
    return out;
}

void SerialPort::write(const std::string& data) {
    if (fd_ < 0) throw SerialError("Attempting to use a port that is not open");
    std::size_t done = 0;
    // kWriteTimeout bounds the whole write, counted from its start.
    auto deadline = Clock::now() + std::chrono::duration<double>(kWriteTimeout);
    try {
        while (done < data.size()) {
            ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                resumeOrStop();
                continue;
            }
            // A result of 0 or EAGAIN falls through to waiting until the port accepts more output;
            // any other error fails.
            if (n < 0 && errno != EAGAIN) fail("write failed", errno);
            double left = std::chrono::duration<double>(deadline - Clock::now()).count();
            pollfd p{fd_, POLLOUT, 0};
            // Once the deadline has passed, r is 0 without polling, which throws the time-out
            // below.
            int r = left > 0 ? ::poll(&p, 1, pollMillis(left)) : 0;
            if (r < 0 && errno != EINTR) fail("write failed", errno);
            // A poll cut short by a signal asks resumeOrStop and then retries the write.
            if (r < 0) resumeOrStop();
            if (r == 0) throw SerialTimeoutError("Write timeout");
        }
    } catch (const Interrupted&) {
        // Whether part of the line went out, for the caller to end that stream.
        throw Interrupted(done > 0);
    }
}

void SerialPort::flush() {
    if (fd_ < 0) throw SerialError("Attempting to use a port that is not open");
    // tcdrain blocks until the kernel has transmitted all queued output; it does not discard
    // input.
    if (::tcdrain(fd_) != 0) fail("flush failed", errno);
}

}  // namespace orvanta::comm
