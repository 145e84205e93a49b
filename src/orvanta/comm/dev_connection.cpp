/*
 * Holds the stop handling shared by every transport: a check for a pending stop before a step,
 * sendCmd's exchange run inside frame(), and putting the line back in step after a stop cuts an
 * exchange.
 */
#include "orvanta/comm/dev_connection.hpp"

#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/log_names.hpp"

namespace orvanta::comm {

DevConnection::DevConnection() : logger_(log::names::kComm) {}

DevConnection::~DevConnection() = default;

std::optional<RetType> DevConnection::stoppedBefore() const {
    if (base::stopBeforeStep()) return stoppedResult(logger_);
    return std::nullopt;
}

RetType DevConnection::sendCmd(const Value& cmd, RspType rspType, double userDelay) {
    return frame([&] { return exchangeCmd(cmd, rspType, userDelay); });
}

RetType DevConnection::endStopped(const Interrupted& stop) {
    RetType stopped = stoppedResult(logger_);
    // The owed flag is read and cleared in one step; drainStoppedReply runs only when a reply was
    // owed, and a cut stream closes the connection without a drain.
    const bool owed = std::exchange(replyOwed_, false);
    // Half a command would start the next one's line, whatever answers it.
    if (stop.streamCut || (owed && !drainStoppedReply())) closeForLine();
    return stopped;
}

}  // namespace orvanta::comm
