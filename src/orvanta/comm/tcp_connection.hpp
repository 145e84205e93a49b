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

    // Raw transfer for callers that run their own protocol: no retry,
    // nothing logged of the data moved. Each runs in the exchange frame
    // (dev_connection.hpp): a connection found closed is opened again
    // first, as a command opens it, and one that cannot be answers a
    // failure. A transfer that ends without its data, by a stop that cuts
    // it or by its own time-out or another socket failure, closes the
    // connection: what the instrument still sends is owed to a protocol that
    // was given up, and what is sent next must not follow part of a command.
    // A stop before anything moved leaves the connection as it was.
    std::optional<RetType> pureSendTcpCmd(const Value& cmd);
    // pureSendTcpCmd of a command whose reply has no end but the instrument
    // closing its side (a log dump): until it does, or the connection is
    // closed, the reply may still come, so the next transfer that writes
    // (or command) opens a new connection first. Raw receives read the reply.
    std::optional<RetType> pureSendTcpCmdUntilClosed(const Value& cmd);
    RetType pureRecvTcp(long bufSize = BUF_SIZE);
    // pureRecvTcp waiting up to `seconds` rather than the connection's
    // time-out, which is left as it is: for the first block of a reply that
    // takes longer to start than its blocks take to follow each other.
    RetType pureRecvTcpWithin(long bufSize, double seconds);
    bool sendRawBytes(std::string_view data);
    std::string recvRawBytes(long bufSize = BUF_SIZE);
    // A reply that a caller's own protocol gave up part-way (a page read
    // past its deadline): its rest must not be read as what comes next, so
    // the connection is closed for the line, and the next transfer or
    // command opens it again.
    void abandonReply();

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // The remembered time-out, applied by every opening.
    double timeout() const { return timeout_; }

    std::string typeName() const override { return "_TCPConn"; }
    std::string repr() const override;

protected:
    RetType exchangeCmd(const Value& cmd, RspType rspType, double userDelay) override;

    // Before every write: a reply without end that may still come
    // (untilClosed_) is given up by closing for the line, so the write goes
    // out on a new connection; before a command on the open stream, bytes
    // already waiting are dropped (logged) when it expects a reply, and a
    // stream the instrument closed is found. A raw transfer's protocol is the
    // caller's, so its waiting bytes are left to it.
    void settleLine(Write what) override;
    // The connection's own closing, to keep the line in step: a raw transfer
    // opens it again, where one closed on request, or found dropped by the
    // availability check, is refused until something reconnects.
    void closeForLine() override;

private:
    RetType sendOneCmd(const Value& cmd, RspType rspType, double userDelay);
    std::optional<RetType> pureSend(const Value& cmd, bool untilClosed);
    // A raw receive bounded by `seconds`, or by the connection's time-out.
    RetType pureRecv(long bufSize, std::optional<double> seconds);
    // One raw transfer in the frame (see above). `fail` answers a
    // connection that cannot be opened (nullptr) or the failure its step
    // threw; `stopped` turns a stop's answer into the transfer's.
    template <class Step, class Fail, class Stopped>
    auto rawTransfer(bool writes, Step&& step, Fail&& fail, Stopped&& stopped) -> decltype(step());
    // Whether the connection is open for a raw transfer, opened again when
    // it was closed; throws Interrupted when a stop cuts the opening.
    bool openForRaw();
    // initConnection's attempts; throws Interrupted when a signal stops them.
    bool openWithRetries(int retry);
    // openWithRetries for a connection found closed before a command.
    bool reconnect();
    void discardWaitingBytes();
    void closeSocketQuietly();

    std::string host_;
    int port_;
    int fd_ = -1;            // socket of the latest opening attempt
    bool fdOpen_ = false;    // fd_ not yet closed
    bool connected_ = false; // fd_ reached the peer and has not been closed since
    double timeout_ = 3.0;   // remembered time-out (seconds)
    double sockTimeout_ = 3.0;
    std::optional<bool> ready_;
    // A reply without end was asked for on this stream and may still come.
    bool untilClosed_ = false;
    // Closed by closeForLine, and neither opened nor closed on request since.
    bool closedForLine_ = false;
};

}  // namespace orvanta::comm
