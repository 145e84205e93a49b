// Connection to a converter module behind the USB-to-SPI bridge. Every
// command is one SPI transaction: the command frame goes out while the write
// acknowledgement comes in, then a read request goes out while the answer
// comes in. The connection never reconnects by itself. One transaction at a
// time: a second thread waits, so its read request never collects the answer
// to the first thread's command.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "orvanta/comm/dev_connection.hpp"
#include "orvanta/comm/spi_bridge.hpp"

namespace orvanta {

// Steps of one transaction; the member name appears in every frame dump.
#define ORVANTA_SPITRACSEQ_MEMBERS(X) \
    X(SEQ_ORIGINAL, 0) X(SEQ_WRITE_SEND, 1) X(SEQ_WRITE_ACK, 2) X(SEQ_READ_SEND, 3) X(SEQ_READ_ACK, 4)
ORVANTA_ENUM(SPITracSeq, ORVANTA_SPITRACSEQ_MEMBERS)

// Return code byte of a read acknowledgement.
#define ORVANTA_SPIRET_MEMBERS(X) \
    X(SPI_RET_OK, 0) X(SPI_RET_ERROR_PAYLOAD, 1) X(SPI_RET_ERROR_OPERATION, 2) X(SPI_RET_ERROR, 3)
ORVANTA_ENUM(SPIRet, ORVANTA_SPIRET_MEMBERS)

}  // namespace orvanta

namespace orvanta::comm {

// Logged, and returned by the USB scan, when the bridge library is absent.
extern const char* const kBridgeMissingMessage;

class USBConn : public DevConnection {
public:
    // Module serial numbers are the bridge serial plus this suffix.
    static constexpr const char* kModuleSuffix = "-0620";

    explicit USBConn(std::string sn = "");
    ~USBConn() override;

    bool initConnection() override;
    std::optional<bool> getConnAvailable() override {
        auto lock = exchangeLock();
        return ready_;
    }
    // The bridge transfers have no time-out to set.
    void setConnTimeout(std::optional<double>) override {}
    bool closeConnection() override;

    // Checks a parsed acknowledgement; with no cmdId only the header counts.
    RetType checkReadback(const Value& readback, std::optional<std::int64_t> cmdId = std::nullopt) const;
    // Parses a frame of the given kind, logs it on one line and returns the
    // parsed map. Throws ValueError for a frame too short for its kind.
    Value dumpBytesArray(const spi::ByteVector& bytes, SPITracSeq seq = SPITracSeq::SEQ_ORIGINAL) const;

    const std::string& usbSerial() const { return usbSerial_; }
    bool libraryLoaded() const { return bridge_ != nullptr; }
    std::string typeName() const override { return "_USBConn"; }

protected:
    RetType exchangeCmd(const Value& cmd, RspType rspType, double userDelay) override;

private:
    RetType exchange(const std::string& cmd, double userDelay, spi::ByteVector& inUse);
    spi::ByteVector transfer(const spi::ByteVector& frame);

    std::string usbSerial_;
    std::shared_ptr<spi::SpiBridge> bridge_;
    std::unique_ptr<spi::BridgeDevice> comm_;
    std::optional<bool> ready_;
};

}  // namespace orvanta::comm
