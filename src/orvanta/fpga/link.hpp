// What the FPGA updater needs of the connection it talks through: a text
// exchange, a raw send, a raw receive, and closing. The LAN connection
// offers all four; a connection handed in by a script may be any object
// that does (the bindings adapt it).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace orvanta::comm {
class TcpConnection;
}

namespace orvanta::fpga {

class Link {
public:
    virtual ~Link();
    // Sends `line` unchanged and returns the reply's text (decoded, blanks
    // stripped), or "" when the exchange gave no usable answer.
    virtual std::string sendCmd(std::string line) = 0;
    virtual bool sendRawBytes(std::string_view data) = 0;
    // One receive of at most `size` bytes; "" when nothing came.
    virtual std::string recvRawBytes(std::size_t size) = 0;
    virtual bool closeConnection() = 0;
    // How long one receive waits for bytes, in seconds: what an overall
    // deadline of a reply is measured in. A link that cannot say gets the
    // LAN connection's default.
    virtual double replyTimeout() const { return kDefaultReplyTimeout; }

    static constexpr double kDefaultReplyTimeout = 3.0;
    // A reply given up part-way: its rest must not be read as the answer to
    // whatever is sent next. A link that cannot tell does nothing.
    virtual void abandonReply() {}
};

// The LAN connection as a link.
class TcpLink final : public Link {
public:
    explicit TcpLink(std::shared_ptr<comm::TcpConnection> conn) : conn_(std::move(conn)) {}
    std::string sendCmd(std::string line) override;
    bool sendRawBytes(std::string_view data) override;
    std::string recvRawBytes(std::size_t size) override;
    bool closeConnection() override;
    double replyTimeout() const override;
    void abandonReply() override;
    const std::shared_ptr<comm::TcpConnection>& connection() const { return conn_; }

private:
    std::shared_ptr<comm::TcpConnection> conn_;
};

}  // namespace orvanta::fpga
