// The LAN connection's socket calls: each wait a signal may cut short asks
// resumeOrStop (comm/waits.hpp), and a time-out throws TimeoutError.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "orvanta/base/errors.hpp"

namespace orvanta::comm::socket_io {

using Clock = std::chrono::steady_clock;

// Socket failures are OSError (the subclass Python picks for the error
// number, "[Errno 111] Connection refused") or TimeoutError("timed out"),
// as the host interpreter words them.
OSError socketError(int err);

// Waits for `events` on fd until the deadline; false on time-out.
bool waitFd(int fd, short events, Clock::time_point deadline);

// Sends all of `data` within `timeout` seconds; a stop after part of it went
// out throws Interrupted with streamCut set.
void sendAll(int fd, std::string_view data, double timeout);

// One receive of at most `size` bytes; no bytes means the peer closed.
std::string recvOnce(int fd, long size, Clock::time_point deadline);
std::string recvOnce(int fd, long size, double timeout);

// One reply, read into buf[0, size) and viewed there.
std::string_view recvReply(int fd, double timeout, char* buf, std::size_t size);

// The socket's receive time-out; never 0, which would mean no time-out.
void setReceiveTimeout(int fd, double seconds);

}  // namespace orvanta::comm::socket_io
