// The one interface through which a device reaches its instrument, whatever
// the transport. Created closed; opened by initConnection; shared between the
// communication service's table and the device that received it.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "orvanta/base/interrupt.hpp"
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
    // ---- the exchange frame ------------------------------------------------
    // Every exchange (sendCmd) and raw transfer of every transport runs its
    // step inside frame() (the stop contract is in waits.hpp):
    // - nothing starts while the caller's stop is pending, or when a signal
    //   whose handler ran here stops the call (base::stopBeforeStep);
    // - the exchange lock is taken unless a stop comes while waiting for it,
    //   and then nothing is written;
    // - the step settles what the line owes before each write, in the
    //   transport's one hook (settleLine), and marks the reply it waits for
    //   as owed (owe/paid);
    // - a stop that cuts the step (Interrupted) leaves the line as the owed
    //   state says: a reply still owed is read and dropped where the
    //   transport can tell where it ends (drainStoppedReply), else the
    //   connection is closed (closeForLine); a command cut part-way always
    //   closes it.
    // `stopped` turns the stopped exchange's answer (stoppedResult, logged)
    // into what the entry returns.
    template <class Step, class Stopped>
    auto frame(Step&& step, Stopped&& stopped) -> decltype(step()) {
        if (auto before = stoppedBefore()) return stopped(std::move(*before));
        std::unique_lock<wait::OwnedMutex> held;
        try {
            held = exchangeLockUnlessStopped();
        } catch (const Interrupted&) {
            return stopped(stoppedResult(logger_));
        }
        const bool outer = !inFrame_;
        inFrame_ = true;
        if (outer) replyOwed_ = false;
        struct Leave {
            DevConnection& c;
            bool outer;
            ~Leave() {
                if (outer) c.inFrame_ = false;
            }
        } leave{*this, outer};
        try {
            return step();
        } catch (const Interrupted& e) {
            return stopped(endStopped(e));
        }
    }
    // frame() for a step that answers a RetType: a stop answers stoppedResult.
    template <class Step>
    RetType frame(Step&& step) {
        return frame(std::forward<Step>(step), [](RetType r) { return r; });
    }
    // stoppedResult(logger_) when the call is to stop before its next step
    // (base::stopBeforeStep): asked where the frame is entered and between
    // two attempts of one exchange, each attempt being a step of the call,
    // so a stop (a signal another thread took, whose handler runs here)
    // ends it before the next attempt is written.
    std::optional<RetType> stoppedBefore() const;

    // What a write about to go out is, as far as settling the line goes.
    enum class Write {
        Query,    // a command whose reply is read next
        Command,  // a command sent without reading a reply
        Raw,      // bytes of a caller's own protocol (a raw transfer)
    };
    // The transport's one hook before each write of a step, a retry's too:
    // what the line still owes to earlier writes, or what waits unread on
    // it, is read and dropped, or the connection closed for the line to be
    // opened anew, so that the reply read next is this write's.
    virtual void settleLine(Write what) { (void)what; }

    // The reply to what the step wrote is owed from now until paid(): a
    // stop in between leaves it to drainStoppedReply or closes the connection.
    void owe() { replyOwed_ = true; }
    void paid() { replyOwed_ = false; }

    // sendCmd's exchange, run inside frame().
    virtual RetType exchangeCmd(const Value& cmd, RspType rspType, double userDelay) = 0;
    // The answer to `stop`, which cut an exchange (a reply owed by the
    // owed state): the stream is put back in step first (see waits.hpp).
    RetType endStopped(const Interrupted& stop);
    // Reads and drops the reply a stopped exchange still owes, within what
    // is left of its time-out, where the transport can tell where a reply
    // ends; true when it did. Otherwise the connection is closed.
    virtual bool drainStoppedReply() { return false; }
    // Closes the connection to keep the line in step (a stop, a reply given
    // up), not on request: by default as closeConnection does.
    virtual void closeForLine() { closeConnection(); }

    // Held across a command and its reply, so that threads sharing the
    // connection never interleave their exchanges. Recursive: an operation
    // may call another (a send that reopens the port). A waiter lets the
    // interpreter run, since the holder may be logging through it. Taken
    // this way by what is no exchange (opening, closing, a time-out); an
    // exchange, a web host's hand-over included, takes it in frame(), where
    // a stop cuts the wait.
    std::unique_lock<wait::OwnedMutex> exchangeLock() const { return wait::lock(exchange_); }

    log::Logger logger_;

private:
    // The frame's way of taking the exchange lock: throws Interrupted, not
    // taken, when a stop comes first or while it waits.
    std::unique_lock<wait::OwnedMutex> exchangeLockUnlessStopped() const { return wait::lockUnlessStopped(exchange_); }

    mutable wait::OwnedMutex exchange_;
    // Under the exchange lock: a frame is running on this connection (a
    // nested one, a batch's command, shares its owed state), and the reply
    // its step wrote for is owed.
    bool inFrame_ = false;
    bool replyOwed_ = false;
};

}  // namespace orvanta::comm
