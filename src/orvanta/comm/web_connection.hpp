// The connection of web mode: the hosting application owns the path to the
// instrument, so commands go to its callback instead of a transport. Commands
// can be queued and handed over later as one batch, so that lines which must
// take effect together reach the host together.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/comm/dev_connection.hpp"

namespace orvanta::comm {

// Called with the serial number, one command or the batch (a list, oldest
// first, ending with the applying command) and the reply kind. Whatever it
// throws reaches the caller of sendCmd unchanged, save Interrupted: the host
// was stopped in the callback (Ctrl-C, or a signal handler's exception, which
// the adapter keeps for the caller, see waits.hpp), and the exchange answers
// stoppedResult().
using WebCallback = std::function<RetType(const std::string& sn, const Value& cmd, RspType rspType)>;

// Thrown by a callback adapter when the host answered with something that is
// not a result object. The host did take the commands, so the batch is gone.
struct WebResultError : TypeError {
    using TypeError::TypeError;
};

// To Python this is no DevConnection: nothing to open or close, and the third
// argument of sendCmd queues instead of delaying. Devices hold it through the
// connection interface all the same; there, the third argument arrives as the
// delay, and a zero one (a false value passed along) queues the command, as
// handing it on by position does. One hand-over at a time: a second thread
// waits until the host has answered the first, so batches never mix.
class WebConn : public DevConnection {
public:
    WebConn(std::string sn, WebCallback webCallback, std::string webClientId);

    // applySending false queues cmd and answers OK with data 0 without
    // calling the host. A stop while it waits for another thread's hand-over,
    // or in the host's callback, answers stoppedResult(); the batch handed
    // over then is dropped with the stopped call.
    RetType send(const Value& cmd, RspType rspType = RspType::RSP_NONE, bool applySending = true);
    // Whole seconds (an Int, or a Float cut toward zero), handed to the host
    // as "conn_param:<n>"; the host's answer is dropped. TypeError when
    // timeout is not a number.
    void setTimeout(const Value& timeout);

    // The connection interface, as devices reach it.
    bool initConnection() override { return true; }
    std::optional<bool> getConnAvailable() override { return true; }
    void setConnTimeout(std::optional<double> timeout) override {
        if (timeout) setTimeout(Value(*timeout));
    }
    bool closeConnection() override { return true; }
    // Queued commands stay queued and go to the new callback.
    void setWebCallback(WebCallback webCallback);

    const std::string& sn() const { return sn_; }
    WebCallback webCallback() const;
    const std::string& webClientId() const { return webClientId_; }
    std::vector<Value> batch() const;
    // Forgets the queued commands: a batch given up part-way must not ride
    // along with the next command sent.
    void dropQueued();

    std::string typeName() const override { return "_webConn"; }

protected:
    RetType exchangeCmd(const Value& cmd, RspType rspType, double userDelay) override {
        return sendInFrame(cmd, rspType, userDelay != 0.0);
    }

private:
    // send's step, run inside the exchange frame (dev_connection.hpp).
    RetType sendInFrame(const Value& cmd, RspType rspType, bool applySending);
    RetType handOver(const Value& cmd, RspType rspType);

    std::string sn_;
    WebCallback webCallback_;
    std::string webClientId_;
    std::vector<Value> batch_;
};

}  // namespace orvanta::comm
