#include "orvanta/comm/web_connection.hpp"

#include <cmath>

#include "orvanta/base/pyfmt.hpp"

namespace orvanta::comm {

WebConn::WebConn(std::string sn, WebCallback webCallback, std::string webClientId)
    : sn_(std::move(sn)), webCallback_(std::move(webCallback)), webClientId_(std::move(webClientId)) {}

RetType WebConn::handOver(const Value& cmd, RspType rspType) {
    // The host's own words for calling a missing callback.
    if (!webCallback_) throw TypeError("'NoneType' object is not callable");
    return webCallback_(sn_, cmd, rspType);
}

// Through the frame, as a device's sendCmd: the holder of the exchange lock
// may be in the host's callback for as long as the host takes, and a stop
// ends the wait, and the call, with nothing handed over.
RetType WebConn::send(const Value& cmd, RspType rspType, bool applySending) {
    return frame([&] { return sendInFrame(cmd, rspType, applySending); });
}

RetType WebConn::sendInFrame(const Value& cmd, RspType rspType, bool applySending) {
    if (!applySending) {
        batch_.push_back(cmd);
        return RetType::ok(Value(0));
    }
    // The applying command is part of the batch. A host that fails leaves the
    // batch as it is, applying command included, for the caller to decide.
    const bool batched = !batch_.empty();
    if (batched) batch_.push_back(cmd);
    try {
        RetType ret = batched ? handOver(Value::list(batch_), rspType) : handOver(cmd, rspType);
        batch_.clear();
        return ret;
    } catch (const WebResultError&) {
        batch_.clear();
        throw;
    } catch (const Interrupted&) {
        // Stopped in the host's hands (the adapter keeps what stopped it for
        // the caller): the batch went with the stopped call, and is never
        // handed over again with the next command.
        batch_.clear();
        return stoppedResult(logger_);
    }
}

void WebConn::setTimeout(const Value& timeout) {
    std::string seconds;
    if (timeout.isInt()) {
        seconds = pyfmt::repr(timeout.asInt());
    } else if (timeout.isFloat()) {
        double t = timeout.asDouble();
        if (std::isnan(t)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(t)) throw ValueError("cannot convert float infinity to integer");
        // Adding 0.0 turns -0.0 into 0.0, so that -0.5 gives "0" as int() does.
        seconds = pyfmt::fixed(std::trunc(t) + 0.0, 0);
    } else {
        throw TypeError("timeout must be a number");
    }
    try {
        send(Value("conn_param:" + seconds), RspType::RSP_NONE, true);
    } catch (const WebResultError&) {
        // The answer is not used, so its kind does not matter either.
    }
}

void WebConn::setWebCallback(WebCallback webCallback) {
    {
        auto lock = exchangeLock();
        std::swap(webCallback_, webCallback);
    }
    // The callback replaced is let go of here, outside the lock: dropping a
    // host's callable calls into the host.
}

WebCallback WebConn::webCallback() const {
    auto lock = exchangeLock();
    return webCallback_;
}

void WebConn::dropQueued() {
    auto lock = exchangeLock();
    batch_.clear();
}

std::vector<Value> WebConn::batch() const {
    auto lock = exchangeLock();
    return batch_;
}

}  // namespace orvanta::comm
