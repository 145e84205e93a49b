#include "orvanta/comm/dev_connection.hpp"

#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/log_names.hpp"

namespace orvanta::comm {

DevConnection::DevConnection() : logger_(log::names::kComm) {}

DevConnection::~DevConnection() = default;

RetType DevConnection::sendCmd(const Value& cmd, RspType rspType, double userDelay) {
    if (base::stopPending()) return stoppedResult(logger_);
    return exchangeCmd(cmd, rspType, userDelay);
}

RetType DevConnection::endStopped(const Interrupted& stop, bool answerOwed) {
    RetType stopped = stoppedResult(logger_);
    // Half a command would start the next one's line, whatever answers it.
    if (stop.streamCut || (answerOwed && !dropOwedAnswer())) closeConnection();
    return stopped;
}

}  // namespace orvanta::comm
