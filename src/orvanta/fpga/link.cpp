/*
 * Adapts the shared LAN connection to the Link interface; each member forwards to that connection.
 */
#include "orvanta/fpga/link.hpp"

#include "orvanta/comm/tcp_connection.hpp"

namespace orvanta::fpga {

Link::~Link() = default;

std::string TcpLink::sendCmd(std::string line) {
    // A reply whose data is not text gives "", which Link treats as no usable answer.
    RetType r = conn_->sendCmd(Value::bytes(std::move(line)), RspType::RSP_LIST);
    if (r.data.isText()) return r.data.asText();
    return {};
}

bool TcpLink::sendRawBytes(std::string_view data) { return conn_->sendRawBytes(data); }

// The size is narrowed to long for the connection's call.
std::string TcpLink::recvRawBytes(std::size_t size) { return conn_->recvRawBytes(static_cast<long>(size)); }

bool TcpLink::closeConnection() { return conn_->closeConnection(); }

double TcpLink::replyTimeout() const { return conn_->timeout(); }

void TcpLink::abandonReply() { conn_->abandonReply(); }

}  // namespace orvanta::fpga
