#include "orvanta/comm/tcp_connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/base/wait.hpp"
#include "orvanta/comm/connection_table.hpp"
#include "orvanta/comm/reply_decoding.hpp"
#include "orvanta/comm/socket_io.hpp"
#include "orvanta/comm/unicode_escape.hpp"

namespace orvanta::comm {

namespace {

using Clock = std::chrono::steady_clock;

using wait::deadlineAfter;
using namespace socket_io;

constexpr const char* kClosedByInstrument = "connection closed by the instrument";

sockaddr_in resolve(const std::string& host, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (port < 0 || port > 65535) throw ExchangeError("OverflowError", "port must be 0-65535.");
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) == 1) return sa;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) throw OSError(fmt::format("[Errno {}] {}", rc, ::gai_strerror(rc)));
    sa.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return sa;
}

std::string systemName() {
    utsname u{};
    if (::uname(&u) != 0) return "";
    return u.sysname;
}

void setIntOption(int fd, int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0) throw socketError(errno);
}

// An instrument's TCP stack, as most embedded ones (no-delay off), holds a
// small answer back until the one before it is acknowledged, and Linux delays
// that acknowledgement (up to 40 ms) to send it with the next command: an
// answer owed to an earlier command (doubled, or the rest of a split one)
// would then always land just after the next command is written, and be read
// as its answer. Acknowledged at once, such an answer comes while the script
// pauses and is dropped before the next write. The kernel leaves the quick
// mode again by itself, so it is asked for after every receive.
void acknowledgeAtOnce(int fd) {
#if defined(TCP_QUICKACK)
    const int on = 1;
    // Nothing to report if it fails: the acknowledgement only comes later.
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)fd;
#endif
}

std::string bytesRepr(std::string_view b) { return pyfmt::repr(Value::bytes(std::string(b))); }

// The text of a host's str that the core carries as the object itself (one
// holding lone surrogates, or of a subclass of str).
std::optional<std::string> hostText(const Value& cmd) {
    if (!cmd.isObject() || !cmd.asObject()) return std::nullopt;
    std::optional<Value> form = cmd.asObject()->jsonForm();
    if (!form || !form->isText()) return std::nullopt;
    return form->asText();
}

// How a command appears in the log and in the refusal message.
std::string shownCommand(const Value& cmd) {
    if (cmd.isText()) return cmd.asText();
    if (cmd.isBytes()) return bytesRepr(cmd.asBytes());
    if (std::optional<std::string> t = hostText(cmd)) return std::move(*t);
    return pyfmt::repr(cmd);
}

// The bytes that go out for one command (kept in `made` when they are not
// the command's own), or the failure the host interpreter would meet trying
// to send it: a text with lone surrogates has no UTF-8 form.
const std::string& wireBytes(const Value& cmd, RspType rspType, std::string& made) {
    if (rspType == RspType::RSP_LIST) {
        if (cmd.isBytes()) return cmd.asBytes();
        throw ExchangeError("TypeError", fmt::format("a bytes-like object is required, not '{}'", cmd.typeName()));
    }
    const std::string* text = cmd.isText() ? &cmd.asText() : nullptr;
    if (!text) {
        std::optional<std::string> t = hostText(cmd);
        if (!t)
            throw ExchangeError("AttributeError", fmt::format("'{}' object has no attribute 'encode'", cmd.typeName()));
        made = std::move(*t);
        text = &made;
    }
    if (std::optional<std::string> why = text::encodeError(*text)) throw ExchangeError("UnicodeEncodeError", *why);
    return *text;
}

std::string sockName(int fd, bool peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len)
                  : ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    if (rc != 0) return "";
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return fmt::format("('{}', {})", text, ntohs(sa.sin_port));
}

}  // namespace

TcpConnection::TcpConnection(std::string address, int port) : host_(std::move(address)), port_(port) {}

TcpConnection::~TcpConnection() {
    if (fdOpen_) ::close(fd_);
}

std::string TcpConnection::repr() const { return fmt::format("<_TCPConn {}:{}>", host_, port_); }

void TcpConnection::closeSocketQuietly() {
    if (fdOpen_) ::close(fd_);
    // A closed socket keeps no number: the next descriptor the process opens
    // may get it, and a raw send through the old one would reach that.
    fd_ = -1;
    fdOpen_ = false;
    connected_ = false;
    untilClosed_ = false;
}

bool TcpConnection::initConnection(int retry) {
    auto lock = exchangeLock();
    try {
        return openWithRetries(retry);
    } catch (const Interrupted& e) {
        logger_.warning("TCP connecting to {}:{} {}", host_, port_, e.what());
        return false;
    }
}

bool TcpConnection::openWithRetries(int retry) {
    for (int i = 0; i < retry; ++i) {
        try {
            closeSocketQuietly();
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd_ < 0) throw socketError(errno);
            fdOpen_ = true;
            setIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
            setConnTimeout(std::nullopt);
            sockaddr_in sa = resolve(host_, port_);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                if (errno != EINPROGRESS) throw socketError(errno);
                if (!waitFd(fd_, POLLOUT, deadlineAfter(sockTimeout_))) throw TimeoutError();
                int err = 0;
                socklen_t len = sizeof err;
                if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) throw socketError(errno);
                if (err != 0) throw socketError(err);
            }
            // Connected: from here on the socket blocks, bounded by the
            // receive time-out setConnTimeout gave it, and every other call
            // passes MSG_DONTWAIT.
            int flags = ::fcntl(fd_, F_GETFL);
            if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) throw socketError(errno);
            connected_ = true;
            closedForLine_ = false;
            ready_ = true;
            logger_.info("{}) TCP connected to {}:{}", i, host_, port_);
            setTcpKeepalive();
            sleepThroughSignals(0.005);
            return true;
        } catch (const Interrupted&) {
            closeSocketQuietly();
            throw;
        } catch (const OSError& e) {
            logger_.exception(fmt::format("TCP exception while connecting to {}:{}", host_, port_), e);
        } catch (const std::exception& e) {
            logger_.exception(fmt::format("Other exception while connecting to {}:{}", host_, port_), e);
        }
    }
    return false;
}

void TcpConnection::setTcpKeepalive(int afterIdleSec, int intervalSec, int maxFails) {
    auto lock = exchangeLock();
    if (!fdOpen_) throw socketError(EBADF);
    const std::string sys = systemName();
    setIntOption(fd_, SOL_SOCKET, SO_KEEPALIVE, 1);
    logger_.info("Enable keepalive");
#if defined(__linux__)
    setIntOption(fd_, IPPROTO_TCP, TCP_KEEPIDLE, afterIdleSec);
    setIntOption(fd_, IPPROTO_TCP, TCP_KEEPINTVL, intervalSec);
    setIntOption(fd_, IPPROTO_TCP, TCP_KEEPCNT, maxFails);
#elif defined(__APPLE__)
    // This system's only tunable here is the idle time, and it gets the
    // interval: the behaviour instruments were qualified with.
    setIntOption(fd_, IPPROTO_TCP, 0x10, intervalSec);
    (void)maxFails;
#else
    (void)maxFails;
#endif
    logger_.debug("[{}] Setting TCP keepalive: idle={}s, interval={}s", sys, afterIdleSec, intervalSec);
}

std::optional<bool> TcpConnection::getConnAvailable() {
    auto lock = exchangeLock();
    if (!establishedTo(host_, port_)) {
        logger_.error("Remote connection({}:{}) not found", host_, port_);
        closeConnection();
        if (logger_.enabled(log::DEBUG)) {
            logger_.debug("{}", fdOpen_ ? fmt::format("<socket fd={}, laddr={}, raddr={}>", fd_, sockName(fd_, false),
                                                      sockName(fd_, true))
                                        : std::string("<socket [closed] fd=-1>"));
        }
    }
    return ready_;
}

void TcpConnection::setConnTimeout(std::optional<double> timeout) {
    auto lock = exchangeLock();
    if (timeout && (!std::isfinite(*timeout) || *timeout < 0)) {
        logger_.error("Timeout value out of range: {}", pyfmt::repr(*timeout));
        return;
    }
    if (timeout && *timeout != 0) timeout_ = *timeout;
    // Before the first opening there is no socket yet: the value is kept
    // and applied when one is made.
    sockTimeout_ = timeout_;
    if (fdOpen_) setReceiveTimeout(fd_, sockTimeout_);
    // Whole seconds, as "%d" prints them: 0.1 s reads as 0.
    logger_.debug("Setting timeout to {} sec", pyfmt::percentD(sockTimeout_));
}

bool TcpConnection::closeConnection() {
    auto lock = exchangeLock();
    if (!ready_.has_value()) {
        logger_.debug("Socket not init, skip closing");
        return true;
    }
    bool wasOpen = fdOpen_;
    const int fd = std::exchange(fd_, -1);
    fdOpen_ = false;
    connected_ = false;
    untilClosed_ = false;
    closedForLine_ = false;
    if (wasOpen && ::close(fd) != 0) {
        try {
            throw socketError(errno);
        } catch (const OSError& e) {
            logger_.exception(fmt::format("exception: {}", e.what()), e);
        }
        return false;
    }
    logger_.debug("Closed socket");
    ready_ = false;
    return true;
}

RetType TcpConnection::exchangeCmd(const Value& cmd, RspType rspType, double userDelay) {
    if (!ready_.has_value()) {
        std::string msg = "TCP connection not init, please init network first";
        logger_.error("{}", msg);
        return RetType::error(RetCode::ERROR_COMM_NOT_INIT, msg);
    }
    try {
        checkDelay(userDelay);
    } catch (const ValueError& e) {
        std::string msg = fmt::format("TCP cmd exception: {}", e.what());
        logger_.error("{}", msg);
        return RetType::error(RetCode::ERROR_SEND_CMD, msg);
    }
    if (cmd.isList() && !cmd.isTuple()) {
        RetType last = RetType::ok();
        bool first = true;
        for (const auto& one : cmd.asList()) {
            // Each command of a batch is a step of the call.
            if (!std::exchange(first, false))
                if (auto stopped = stoppedBefore()) return std::move(*stopped);
            last = sendOneCmd(one, rspType, userDelay);
            if (!last.isOk()) {
                logger_.error("[BatchCmd]: {}", last.msg.value_or("None"));
                return last;
            }
        }
        return last;
    }
    return sendOneCmd(cmd, rspType, userDelay);
}

// A reply that arrived after its command gave up (or the tail of one longer
// than a receive) would otherwise be read as the answer to this command.
void TcpConnection::discardWaitingBytes() {
    std::string stale;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            stale.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        throw socketError(errno);
    }
    if (!stale.empty()) {
        // A long dump would flood the log; its start tells what it was.
        constexpr std::size_t kShown = 64;
        logger_.warning("Discarded {} stale byte(s) waiting before the command: {}{}", stale.size(),
                        bytesRepr(std::string_view(stale).substr(0, kShown)), stale.size() > kShown ? "..." : "");
    }
}

void TcpConnection::closeForLine() {
    closeConnection();
    closedForLine_ = true;
}

void TcpConnection::abandonReply() {
    auto lock = exchangeLock();
    closeForLine();
}

// One look at the socket before a command, which in the common case finds
// nothing: bytes already waiting are discarded when a reply is expected, and
// a command written to a stream the instrument has already closed would be
// lost without an error, so that is reconnected instead. A new connection
// (one this settling closed, or one found closed) owes nothing yet.
void TcpConnection::settleLine(Write what) {
    if (untilClosed_) {
        logger_.debug("A reply without end may still come: opening a new connection");
        closeForLine();
        return;
    }
    if (what == Write::Raw || !connected_) return;
    const bool replyExpected = what == Write::Query;
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    int rc;
    do rc = ::poll(&p, 1, 0);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) throw socketError(errno);
    if (rc == 0) return;
    if (replyExpected && (p.revents & POLLIN)) discardWaitingBytes();
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) throw ConnectionError(kClosedByInstrument);
}

RetType TcpConnection::sendOneCmd(const Value& cmd, RspType rspType, double userDelay) {
    if (logger_.enabled(log::DEBUG)) logger_.debug("[CMD][SEND] \"{}\"", text::trimRight(shownCommand(cmd)));
    // The failure is made only when an attempt fails: the common exchange
    // returns from inside the loop, and a result with its message costs an
    // allocation on every command.
    std::optional<RetType> failed;
    // Every pass counts, a failed reconnection included, so an instrument
    // that refuses every reconnect ends the exchange instead of looping.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt is a step of the call: a stop that came during the
        // last one (a signal another thread took) ends it here.
        if (attempt > 0)
            if (auto stopped = stoppedBefore()) return std::move(*stopped);
        paid();
        try {
            settleLine(rspType != RspType::RSP_NONE ? Write::Query : Write::Command);
            if (!connected_ && !reconnect()) {
                failed = RetType::error(RetCode::ERROR_COMM_INIT,
                                        fmt::format("TCP reconnection to {}:{} failed", host_, port_));
                logger_.error("{}", *failed->msg);
                continue;
            }
            std::string made;
            const std::string& wire = wireBytes(cmd, rspType, made);
            sendAll(fd_, wire, sockTimeout_);
            if (rspType == RspType::RSP_NONE) return RetType::ok();
            owe();
            char buf[BUF_SIZE];
            for (int empty = 0;;) {
                const std::string_view reply = recvReply(fd_, sockTimeout_, buf, sizeof buf);
                acknowledgeAtOnce(fd_);
                if (logger_.enabled(log::DEBUG)) logger_.debug("[CMD][RECV] {}", bytesRepr(reply));
                if (isRefusal(reply)) {
                    std::string msg = fmt::format("Wrong response(0x{:X}), please check cmd:{} is valid or not", 255,
                                                  text::trim(shownCommand(cmd)));
                    logger_.error("{}", msg);
                    return RetType::error(RetCode::ERROR_SEND_CMD, msg);
                }
                // No bytes is the instrument closing its side, whatever the
                // reply kind: callers that read only the code would take a
                // command it never took as done. An empty text answer still
                // arrives as bytes (a line ending) and is told apart below.
                if (reply.empty()) throw ConnectionError(kClosedByInstrument);
                std::optional<Value> decoded = decodeReply(reply, rspType);
                if (!decoded) {
                    logger_.debug("retry due to zero size of recv_data: {}", bytesRepr(reply));
                    ++empty;
                    sleepThroughSignals(userDelay);
                    if (empty < 3) continue;
                    decoded = Value(std::string());
                }
                return RetType::ok(std::move(*decoded));
            }
        } catch (const Interrupted&) {
            throw;  // the frame's: it leaves the line as the owed state says
        } catch (const OSError& e) {
            failed = RetType::error(RetCode::ERROR_SEND_CMD_TIMEOUT, fmt::format("TCP cmd exception: {}", e.what()));
            logger_.exception(fmt::format("{}, trying to disconnect then reconnnect", e.what()), e);
            closeConnection();
        } catch (const std::exception& e) {
            failed = RetType::error(RetCode::ERROR_SEND_CMD, fmt::format("TCP cmd exception: {}", e.what()));
            logger_.exception(*failed->msg, e);
        }
    }
    // Every pass that does not return has set it.
    return std::move(*failed);
}

bool TcpConnection::reconnect() {
    logger_.info("Socket disconnected, reconnecting");
    return openWithRetries(kOpenAttempts);
}

bool TcpConnection::openForRaw() {
    if (ready_ == true && connected_) return true;
    if (ready_ != true && !closedForLine_) return false;
    if (reconnect()) return true;
    logger_.error("TCP reconnection to {}:{} failed", host_, port_);
    return false;
}

template <class Step, class Fail, class Stopped>
auto TcpConnection::rawTransfer(bool writes, Step&& step, Fail&& fail, Stopped&& stopped) -> decltype(step()) {
    using Result = decltype(step());
    return frame(
        [&]() -> Result {
            if (writes) settleLine(Write::Raw);
            if (!openForRaw()) return fail(nullptr);
            try {
                return step();
            } catch (const Interrupted&) {
                throw;
            } catch (const std::exception& e) {
                Result failed = fail(&e);
                if (dynamic_cast<const OSError*>(&e)) closeForLine();
                return failed;
            }
        },
        stopped);
}

namespace {
constexpr const char* kNotReady = "TCP connection not ready, please check network status";

RetType notReady(const log::Logger& logger) {
    logger.error("{}", kNotReady);
    return RetType::error(RetCode::ERROR_COMM_NOT_INIT, kNotReady);
}
}  // namespace

std::optional<RetType> TcpConnection::pureSend(const Value& cmd, bool untilClosed) {
    return rawTransfer(
        true,
        [&]() -> std::optional<RetType> {
            std::string made;
            const std::string& wire = wireBytes(cmd, RspType::RSP_NONE, made);
            // A stop part-way closes the stream (Interrupted::streamCut).
            sendAll(fd_, wire, sockTimeout_);
            untilClosed_ = untilClosed;
            return std::nullopt;
        },
        [&](const std::exception* e) -> std::optional<RetType> {
            if (!e) return notReady(logger_);
            std::string msg = fmt::format("TCP cmd exception: {}", e->what());
            logger_.exception(msg, *e);
            return RetType::error(RetCode::ERROR_SEND_CMD, msg);
        },
        [](RetType r) -> std::optional<RetType> { return r; });
}

std::optional<RetType> TcpConnection::pureSendTcpCmd(const Value& cmd) { return pureSend(cmd, false); }

std::optional<RetType> TcpConnection::pureSendTcpCmdUntilClosed(const Value& cmd) { return pureSend(cmd, true); }

RetType TcpConnection::pureRecvTcp(long bufSize) { return pureRecv(bufSize, std::nullopt); }

RetType TcpConnection::pureRecvTcpWithin(long bufSize, double seconds) { return pureRecv(bufSize, seconds); }

RetType TcpConnection::pureRecv(long bufSize, std::optional<double> seconds) {
    return rawTransfer(
        false,
        [&]() -> RetType {
            owe();
            std::string raw = recvOnce(fd_, bufSize, seconds.value_or(sockTimeout_));
            paid();
            acknowledgeAtOnce(fd_);
            // Nothing at all: the instrument closed its side, and a reply
            // without end is over.
            if (raw.empty()) untilClosed_ = false;
            try {
                return RetType::ok(decodeUnicodeEscape(raw));
            } catch (const std::exception& e) {
                // An escape cut in two by the receive boundary must not end a
                // log export: keep this chunk's bytes as they came.
                logger_.warning("Received bytes kept undecoded ({})", e.what());
                return RetType::ok(text::latin1ToUtf8(raw));
            }
        },
        [&](const std::exception* e) -> RetType {
            if (!e) return notReady(logger_);
            const bool timedOut = dynamic_cast<const TimeoutError*>(e) != nullptr;
            if (timedOut) logger_.info("TCP recv timeout");
            else logger_.exception("TCP recv exception", *e);
            return RetType::error(RetCode::ERROR_SEND_CMD, timedOut ? "TCP recv timeout" : "TCP recv exception");
        },
        [](RetType r) { return r; });
}

bool TcpConnection::sendRawBytes(std::string_view data) {
    return rawTransfer(
        true,
        [&] {
            sendAll(fd_, data, sockTimeout_);
            return true;
        },
        [&](const std::exception* e) {
            if (!e) logger_.error("TCP connection not ready for sendRawBytes");
            else logger_.exception(fmt::format("sendRawBytes exception: {}", e->what()), *e);
            return false;
        },
        [](RetType) { return false; });
}

std::string TcpConnection::recvRawBytes(long bufSize) {
    return rawTransfer(
        false,
        [&] {
            owe();
            std::string got = recvOnce(fd_, bufSize, sockTimeout_);
            paid();
            acknowledgeAtOnce(fd_);
            return got;
        },
        [&](const std::exception* e) {
            if (!e) logger_.error("TCP connection not ready for recvRawBytes");
            else logger_.exception(fmt::format("recvRawBytes exception: {}", e->what()), *e);
            return std::string();
        },
        [](RetType) { return std::string(); });
}

}  // namespace orvanta::comm
