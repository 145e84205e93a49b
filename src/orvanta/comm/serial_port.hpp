// A POSIX serial-port handle: created unopened, configured, then opened raw
// 8N1 with no echo, no line translation and no flow control, because the
// instruments speak JSON lines and a cooked tty would echo and rewrite them.
// Modem-line calls that the device does not support (pseudo-terminals answer
// ENOTTY or EINVAL) are skipped, so a port without modem lines still opens.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta::comm {

// A failure of the port itself; what() is the description shown to users.
// It reads as an OSError, of the subclass its error number gives.
struct SerialError : OSError {
    explicit SerialError(const std::string& text, int errnum = 0) : OSError(text, errnum) {}

protected:
    SerialError(const char* kind, const std::string& text) : OSError(kind, text, 0) {}
};

// A write that could not go out within the write time-out.
struct SerialTimeoutError : SerialError {
    explicit SerialTimeoutError(const std::string& text) : SerialError("TimeoutError", text) {}
};

// Access to the device was refused by the operating system.
struct SerialPermissionError : SerialError {
    SerialPermissionError(int err, const std::string& text) : SerialError(text, err), errnum(err) {}
    int errnum;
};

// Replies arrive as bytes; a line that is not UTF-8 is not an answer.
inline bool isValidUtf8(std::string_view s) { return text::isValidUtf8(s); }

class SerialPort {
public:
    SerialPort() = default;
    SerialPort(std::optional<std::string> port, int baudrate, double timeout, bool dtr);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opening an open handle closes it first, so the DTR level set since
    // applies (a reboot request on a live link still reboots).
    void open();
    void close();
    bool isOpen() const { return fd_ >= 0; }

    void setDtr(bool on);
    bool dtr() const { return dtr_; }
    bool dsr();
    bool xonxoff() const { return xonxoff_; }
    bool rtscts() const { return rtscts_; }

    double timeout() const { return timeout_; }
    void setTimeout(double seconds) { timeout_ = seconds; }

    // At most n bytes; waits for the first one at most the read time-out.
    std::string read(std::size_t n);
    // Up to and including a line feed, or what came before the read
    // time-out (or `seconds`) ended (possibly nothing).
    std::string readLine() { return readLine(timeout_); }
    std::string readLine(double seconds);
    // What is waiting to be read now, at most n bytes, without waiting.
    std::string readWaiting(std::size_t n);
    void write(const std::string& data);
    // Waits until all written output has gone out.
    void flush();

    const std::optional<std::string>& port() const { return port_; }

private:
    [[noreturn]] void fail(const std::string& what, int err) const;
    bool waitReadable(double seconds);
    // One read of at most n bytes from a port that polled readable: the count
    // read, or 0 when the read was interrupted and should be tried again.
    std::size_t readSome(char* buf, std::size_t n);

    std::optional<std::string> port_;
    int baudrate_ = 115200;
    double timeout_ = 1.0;
    bool dtr_ = false;
    bool xonxoff_ = false;
    bool rtscts_ = false;
    int fd_ = -1;
};

}  // namespace orvanta::comm
