// The LAN connection: one TCP stream to an instrument's command port, text
// commands out, unframed replies back (one receive of at most BUF_SIZE bytes
// is one reply; a lone 0xFF means the instrument refused the command).
//
// One caller at a time: every operation takes the connection's exchange
// lock, so two threads sharing a connection are serialised instead of
// interleaving their commands and replies on the socket.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "orvanta/comm/dev_connection.hpp"

namespace orvanta::comm {

class TcpConnection : public DevConnection {
public:
    static constexpr std::size_t BUF_SIZE = 1024;
    static constexpr int kDefaultPort = 5025;
    static constexpr const char* kDefaultAddress = "192.168.100.10";

    explicit TcpConnection(std::string address = kDefaultAddress, int port = kDefaultPort);
    ~TcpConnection() override;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Attempts at opening the socket, by default and when a command reconnects.
    static constexpr int kOpenAttempts = 3;
    bool initConnection() override { return initConnection(kOpenAttempts); }
    bool initConnection(int retry);
    std::optional<bool> getConnAvailable() override;
    void setConnTimeout(std::optional<double> timeout) override;
    bool closeConnection() override;

    // Must be called after the connection is made.
    void setTcpKeepalive(int afterIdleSec = 10, int intervalSec = 5, int maxFails = 4);

    // Raw transfer for callers that run their own protocol: no retry, no
    // reconnection, nothing logged of the data moved. A transfer that ends
    // without its data, by a stop that cuts it or by its own time-out or
    // another socket failure, closes the connection: what the instrument
    // still sends is owed to a protocol that was given up, and what is sent
    // next must not follow part of a command. A stop before anything moved
    // leaves the connection as it was.
    std::optional<RetType> pureSendTcpCmd(const Value& cmd);
    RetType pureRecvTcp(long bufSize = BUF_SIZE);
    bool sendRawBytes(std::string_view data);
    std::string recvRawBytes(long bufSize = BUF_SIZE);
    // What a command does first, for a caller about to run its own
    // protocol: a connection that was closed is opened again (one never
    // opened stays so). True when the connection is open; a stop pending
    // or met while opening leaves it closed, for the transfer to answer.
    bool reopenIfClosed();

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // The remembered time-out, applied by every opening.
    double timeout() const { return timeout_; }

    std::string typeName() const override { return "_TCPConn"; }
    std::string repr() const override;

protected:
    RetType exchangeCmd(const Value& cmd, RspType rspType, double userDelay) override;

private:
    RetType sendOneCmd(const Value& cmd, RspType rspType, double userDelay);
    // initConnection's attempts; throws Interrupted when a signal stops them.
    bool openWithRetries(int retry);
    // openWithRetries for a connection found closed before a command.
    bool reconnect();
    void discardWaitingBytes();
    void checkBeforeCommand(bool replyExpected);
    void closeSocketQuietly();

    std::string host_;
    int port_;
    int fd_ = -1;            // socket of the latest opening attempt
    bool fdOpen_ = false;    // fd_ not yet closed
    bool connected_ = false; // fd_ reached the peer and has not been closed since
    double timeout_ = 3.0;   // remembered time-out (seconds)
    double sockTimeout_ = 3.0;
    std::optional<bool> ready_;
};

}  // namespace orvanta::comm
