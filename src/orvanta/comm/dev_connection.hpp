// The one interface through which a device reaches its instrument, whatever
// the transport. Created closed; opened by initConnection; shared between the
// communication service's table and the device that received it.
#pragma once

#include <exception>
#include <mutex>
#include <optional>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/base/wait.hpp"
#include "orvanta/comm/waits.hpp"

namespace orvanta::comm {

class DevConnection : public Object {
public:
    DevConnection();
    ~DevConnection() override;

    // True when the connection is ready for commands; failures are logged.
    virtual bool initConnection() = 0;
    // Ready flag: nullopt until the first successful open, then true while
    // open and false after closeConnection.
    virtual std::optional<bool> getConnAvailable() = 0;
    // Seconds; nullopt means the connection's own time-out.
    virtual void setConnTimeout(std::optional<double> timeout) = 0;
    // cmd is text, bytes or (where the transport takes one) a list of commands.
    // While the caller's stop is pending nothing is sent (see waits.hpp).
    RetType sendCmd(const Value& cmd, RspType rspType = RspType::RSP_NONE, double userDelay = 0.01);
    // True when closed or never opened.
    virtual bool closeConnection() = 0;

    const log::Logger& logger() const { return logger_; }
    std::string typeName() const override { return "DevConnection"; }

protected:
    // stoppedResult(logger_) while the caller's stop is pending, checked where
    // a connection is entered: no exchange starts then (see waits.hpp).
    std::optional<RetType> stoppedBefore() const;
    // sendCmd's exchange, once no stop is pending.
    virtual RetType exchangeCmd(const Value& cmd, RspType rspType, double userDelay) = 0;
    // The answer to `stop`, which cut an exchange whose reply is still owed
    // when `answerOwed`: the stream is put back in step first (see waits.hpp).
    RetType endStopped(const Interrupted& stop, bool answerOwed);
    // Reads and drops the reply a stopped exchange still owes, within what
    // is left of its time-out, where the transport can tell where a reply
    // ends; true when it did. Otherwise the connection is closed.
    virtual bool dropOwedAnswer() { return false; }

    // Held across a command and its reply, so that threads sharing the
    // connection never interleave their exchanges. Recursive: an operation
    // may call another (a send that reopens the port). A waiter lets the
    // interpreter run, since the holder may be logging through it.
    std::unique_lock<wait::OwnedMutex> exchangeLock() const { return wait::lock(exchange_); }
    // exchangeLock for a call the host may stop while it waits: not taken
    // when it did (wait::lockUnlessStopped).
    std::unique_lock<wait::OwnedMutex> exchangeLockUnlessStopped() const { return wait::lockUnlessStopped(exchange_); }

    log::Logger logger_;

private:
    mutable wait::OwnedMutex exchange_;
};

}  // namespace orvanta::comm
