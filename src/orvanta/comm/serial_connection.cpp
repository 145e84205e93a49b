#include "orvanta/comm/serial_connection.hpp"

#include <chrono>
#include <thread>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta::comm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReadyLineReads = 5;
constexpr int kAttempts = 3;

std::string strip(std::string_view s) { return std::string(text::trim(s)); }

// A whole line the exchange takes for a reply: a JSON object. Anything else
// (a ready line, a line of noise) answers no command.
bool isReplyLine(std::string_view line) {
    return !line.empty() && line.back() == '\n' && text::trim(line).starts_with('{');
}

double secondsUntil(Clock::time_point t) { return std::chrono::duration<double>(t - Clock::now()).count(); }

// A failure of the third kind: not the port's, so neither closing nor
// retrying can mend it.
struct ReplyError : Failure {
    using Failure::Failure;
};

}  // namespace

ComPortConn::ComPortConn(std::optional<std::string> devPort) : devPort_(std::move(devPort)) {}

ComPortConn::~ComPortConn() {
    try {
        if (port_) port_->close();
    } catch (...) {
    }
}

std::optional<bool> ComPortConn::getConnAvailable() {
    auto lock = exchangeLock();
    return ready_;
}

std::optional<double> ComPortConn::portTimeout() const {
    auto lock = exchangeLock();
    if (!port_) return std::nullopt;
    return port_->timeout();
}

std::optional<std::string> ComPortConn::waitFirstLine() {
    for (int i = 0; i < kReadyLineReads; ++i) {
        std::string line = port_->readLine();
        if (!line.empty()) return line;
        logger_.debug("Timedout, retry for reboot ready msg");
    }
    return std::nullopt;
}

void ComPortConn::discardWaiting() {
    constexpr std::size_t kMaxDiscarded = 65536;
    std::string stale = port_->readWaiting(kMaxDiscarded);
    if (stale.empty()) return;
    for (std::size_t at = 0, end; (end = stale.find('\n', at)) != std::string::npos; at = end + 1)
        noteLineRead(std::string_view(stale).substr(at, end + 1 - at));
    // A long dump would flood the log; its start tells what it was.
    constexpr std::size_t kShown = 64;
    logger_.warning("Discarded {} stale byte(s) waiting before the command: {}{}", stale.size(),
                    pyfmt::repr(Value::bytes(stale.substr(0, kShown))), stale.size() > kShown ? "..." : "");
}

void ComPortConn::noteLineRead(std::string_view line) {
    if (line.empty() || line.back() != '\n') return;
    if (isReplyLine(line)) answerOwed_ = false;
    else firstLineOwed_ = false;
}

bool ComPortConn::awaitOwedAnswer() {
    while (answerOwed_) {
        const double left = secondsUntil(answerDue_);
        if (left <= 0) {
            answerOwed_ = false;
            return false;
        }
        const std::string line = port_->readLine(left);
        if (line.empty()) continue;
        logger_.debug("Dropped the answer owed to an earlier command: {}", pyfmt::repr(Value::bytes(line)));
        noteLineRead(line);
        if (!answerOwed_) return true;
    }
    return false;
}

void ComPortConn::settleLine(Write what) {
    const bool replyExpected = what == Write::Query;
    // What waits unread before a command that expects a reply goes first,
    // as on the LAN (a late or doubled answer, or one to a write that
    // expected none), unless the port was just opened: then the first line
    // the instrument says must be read as such.
    const bool reopened = firstLineOwed_;
    if (replyExpected && !reopened) discardWaiting();
    // An answer still owed was written before any line the opening caused.
    awaitOwedAnswer();
    for (int i = 0; i < kReadyLineReads && firstLineOwed_; ++i) {
        const std::string line = port_->readLine();
        if (line.empty()) {
            logger_.debug("Timedout, retry for reboot ready msg");
        } else if (isReplyLine(line)) {
            // Owed to a command whose time passed: not what the opening owes.
            logger_.debug("Dropped a late answer after reopening: {}", pyfmt::repr(Value::bytes(line)));
        } else {
            logger_.info("Re-plugin then read: {}", line);
            firstLineOwed_ = false;
        }
    }
    firstLineOwed_ = false;
    if (replyExpected && reopened) discardWaiting();
}

bool ComPortConn::initConnection(bool reboot) {
    auto lock = exchangeLock();
    try {
        if (!port_ || !port_->isOpen() || ready_ != true)
            port_ = std::make_unique<SerialPort>(devPort_, kBaudrate, kTimeout, false);
        port_->setDtr(reboot);
        port_->open();
        logger_.debug("FlowCtl:{}, RTS/CTS:{}, DSR:{}/DTR:{}", int(port_->xonxoff()), int(port_->rtscts()),
                      int(port_->dsr()), int(port_->dtr()));
        if (reboot) {
            if (auto line = waitFirstLine()) logger_.debug("Got reboot ready msg: {}", *line);
        }
        logger_.info("ComPort connected to {}{}", portName(), reboot ? " with rebooting" : "");
        ready_ = true;
        ++openings_;
        return true;
    } catch (const SerialError& e) {
        logger_.exception(fmt::format("ComPort exception while connecting to {}: {}", portName(), e.what()), e);
    } catch (const std::exception& e) {
        logger_.exception(fmt::format("ComPort exception while connecting to {}", portName()), e);
    }
    return false;
}

void ComPortConn::setConnTimeout(std::optional<double> timeout) {
    // Nothing to set before the first opening; a handle made later starts
    // from the default anyway.
    auto lock = exchangeLock();
    if (!port_) return;
    port_->setTimeout(timeout && *timeout != 0 ? *timeout : kTimeout);
}

RetType ComPortConn::exchangeCmd(const Value& cmd, RspType rspType, double userDelay) {
    if (!ready_.has_value()) {
        RetType r(RetCode::ERROR_COMM_NOT_INIT, "ComPort connection not ready, please check ComPort status");
        logger_.error("{}", *r.msg);
        return r;
    }
    const std::string cmdText = cmd.isText() ? cmd.asText() : std::string();
    auto unknown = [&](const std::exception* e) {
        RetType r(RetCode::ERROR_SEND_CMD, "ComPort unknown exception for: " + cmdText);
        if (e) logger_.exception(strip(*r.msg), *e);
        else logger_.error("{}", strip(*r.msg));
        return r;
    };
    if (!cmd.isText()) {
        TypeError e("the command must be text");
        return unknown(&e);
    }
    try {
        checkDelay(userDelay);
    } catch (const ValueError& e) {
        return unknown(&e);
    }

    // What an attempt recorded (an empty reply or a port failure) wins over
    // attempts that recorded nothing; if none recorded anything, the last
    // of those attempts says why, so a reply that never came is never OK.
    std::optional<RetType> recorded;
    std::optional<RetType> unrecorded;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Each attempt is a step of the call: a stop that came during the
        // last one (a signal another thread took) ends it here.
        if (attempt > 0)
            if (auto stopped = stoppedBefore()) return std::move(*stopped);
        paid();
        try {
            if (!port_ || !port_->isOpen() || ready_ != true) {
                logger_.info("ComPort disconnected, reconnecting");
                if (!initConnection(false)) {
                    unrecorded = RetType(RetCode::ERROR_SEND_CMD, "ComPort reconnection failed for: " + cmdText);
                    continue;
                }
                // An instrument may restart when its port opens: its ready
                // line must not be read as this command's answer.
                firstLineOwed_ = true;
            }
            // Whatever the instrument sends that answers an earlier write (the
            // rest of an answer that came with noise before it, one that came
            // late or twice, one a stop left owed before a reopening) would
            // otherwise be read as this one's answer, leaving this one's for
            // the next command; a retry is written again, so the same holds
            // for it.
            settleLine(rspType != RspType::RSP_NONE ? Write::Query : Write::Command);
            port_->write(cmdText);
            if (rspType == RspType::RSP_NONE) return RetType();
            owe();
            answerOwed_ = true;
            answerDue_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(userDelay + port_->timeout()));

            pause(userDelay);
            userDelay *= 2;

            std::string raw = port_->readLine();
            noteLineRead(raw);
            if (auto why = text::utf8Error(raw)) throw ReplyError("UnicodeDecodeError", *why);
            std::string text = strip(raw);
            logger_.info("Read ComPort: {}", text);
            if (text.empty()) {
                recorded = RetType(RetCode::ERROR_SEND_CMD, "Empty data from ComPort!");
                logger_.error("{}", *recorded->msg);
                continue;
            }
            if (text.front() == '{') {
                // A fresh result per reply: a message left by an earlier
                // attempt must not stick to this reply's code.
                RetType r;
                r.reload(text);
                if (r.data.isList() && !r.data.isTuple() && r.data.asList().size() == 1) {
                    Value only = r.data.asList().front();
                    r.data = std::move(only);
                }
                return r;
            }
            logger_.debug("Not json format -> retry");
            unrecorded = RetType(RetCode::ERROR_SEND_CMD, "Not json format");
        } catch (const Interrupted&) {
            throw;  // the frame's: the answer owed stays marked (answerOwed_)
        } catch (const SerialTimeoutError& e) {
            recorded = RetType(RetCode::ERROR_SEND_CMD, "ComPort timeout for: " + cmdText);
            logger_.exception(strip(*recorded->msg), e);
            closeConnection();
        } catch (const SerialError& e) {
            recorded = RetType(RetCode::ERROR_SEND_CMD, "ComPort exception(" + std::string(e.what()) + ") for: " + cmdText);
            logger_.exception(strip(*recorded->msg), e);
            closeConnection();
        } catch (const std::exception& e) {
            return unknown(&e);
        }
    }
    if (recorded) return *recorded;
    if (unrecorded) {
        logger_.error("{}", strip(*unrecorded->msg));
        return *unrecorded;
    }
    return RetType(RetCode::ERROR_SEND_CMD, "ComPort unknown exception for: " + cmdText);
}

bool ComPortConn::drainStoppedReply() {
    if (!port_ || !port_->isOpen()) return false;
    try {
        return awaitOwedAnswer();
    } catch (const std::exception&) {
        // Stopped again, or the port failed: it is closed instead, and the
        // answer stays owed, for the next command to read away first.
        return false;
    }
}

bool ComPortConn::closeConnection() {
    auto lock = exchangeLock();
    try {
        if (!ready_.has_value()) {
            logger_.debug("ComPort connection not init, skip closing");
            return true;
        }
        logger_.info("closeComPortConn");
        if (port_) port_->close();
        ready_ = false;
        return true;
    } catch (const std::exception& e) {
        logger_.exception("exception", e);
        return false;
    }
}

}  // namespace orvanta::comm
