// The kernel's table of TCP connections (/proc/net/tcp), which tells
// whether a connection is still established when the socket cannot.
#pragma once

#include <string>

namespace orvanta::comm {

// Whether /proc/net/tcp lists an ESTABLISHED connection to host:port.
bool establishedTo(const std::string& host, int port);

}  // namespace orvanta::comm
