// The connection of an instrument on a serial port (the power detectors):
// text commands out, one JSON result line back per attempt. It reopens a
// port it finds closed before sending, and can open the port with DTR
// asserted so that the instrument restarts, then wait for its ready line.
// One exchange at a time: a command and its reply line hold the connection,
// so a second thread never reads the first one's reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvanta/comm/dev_connection.hpp"
#include "orvanta/comm/serial_port.hpp"

namespace orvanta::comm {

class ComPortConn : public DevConnection {
public:
    static constexpr int kBaudrate = 115200;
    static constexpr double kTimeout = 1.0;

    explicit ComPortConn(std::optional<std::string> devPort = std::nullopt);
    ~ComPortConn() override;

    bool initConnection() override { return initConnection(false); }
    bool initConnection(bool reboot);
    std::optional<bool> getConnAvailable() override;
    void setConnTimeout(std::optional<double> timeout) override;
    bool closeConnection() override;

    const std::optional<std::string>& devPort() const { return devPort_; }
    // How many times the port was opened, its reopenings within a command
    // included: an instrument behind a port opened anew may have restarted.
    std::uint64_t openings() const { return openings_.load(); }
    // Read time-out of the current handle; nullopt before the first opening.
    std::optional<double> portTimeout() const;

    std::string typeName() const override { return "_ComPortConn"; }

protected:
    RetType exchangeCmd(const Value& cmd, RspType rspType, double userDelay) override;
    // Replies are lines: the rest of the one owed is read up to its line
    // ending, by the time the stopped exchange would have given up on it.
    bool drainStoppedReply() override;
    // Before any write (a retry's too): reads and drops what the instrument
    // still sends that answers no command to come (answerOwed_,
    // firstLineOwed_), and before a write that expects a reply what already
    // waits unread.
    void settleLine(Write what) override;

private:
    std::string portName() const { return devPort_ ? *devPort_ : "None"; }
    // At most 5 line reads; the first non-empty line, or nothing.
    std::optional<std::string> waitFirstLine();
    // Reads and logs what waits unread on the port, a bounded amount.
    void discardWaiting();

    // Reads lines until the answer owed came (dropped) or its time-out
    // passed; whether it came. A stop cuts it with the answer still owed.
    bool awaitOwedAnswer();
    // Notes a whole line taken from the port: a reply line is the answer
    // owed, any other line is the first line an opening owes.
    void noteLineRead(std::string_view line);

    std::optional<std::string> devPort_;
    std::unique_ptr<SerialPort> port_;
    std::optional<bool> ready_;
    std::atomic<std::uint64_t> openings_{0};
    // When the reply of the command written last is given up on.
    std::chrono::steady_clock::time_point answerDue_;
    // The reply of the command written last has not been read yet and may
    // still come until answerDue_. Kept across stops, closings and
    // reopenings: no command is written until it came or its time passed.
    bool answerOwed_ = false;
    // The port was opened anew within a command, and what the instrument
    // says first (a ready line, after the restart an opening may cause) has
    // not been read yet. Kept until it has, or its wait ran out: a stop
    // during the wait leaves it for the next command.
    bool firstLineOwed_ = false;
};

}  // namespace orvanta::comm
