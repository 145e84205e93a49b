/*
 * Drives one converter module through the USB-to-SPI bridge and parses and logs every frame of a
 * transaction. The bridge library is loaded at construction. initConnection opens the device by
 * serial, sets up the SPI master and probes once; from then on ready_ and comm_ hold the open
 * device until closeConnection releases it. exchangeCmd checks readiness and passes a bytes
 * command to exchange. exchange writes the frame, checks the write acknowledgement, then sends
 * read requests until a read acknowledgement names the same command id. dumpBytesArray turns each
 * received frame into a map, which checkReadback judges.
 */
#include "orvanta/comm/usb_connection.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta {

ORVANTA_ENUM_TABLE_AS(SPITracSeq, "_SPITracSeq", "orvanta.VYXCommService", EnumKind::Plain, ORVANTA_SPITRACSEQ_MEMBERS)
ORVANTA_ENUM_TABLE_AS(SPIRet, "_SPIRet", "orvanta.VYXCommService", EnumKind::Plain, ORVANTA_SPIRET_MEMBERS)

}  // namespace orvanta

namespace orvanta::comm {

const char* const kBridgeMissingMessage =
    "[Import_Exception] USB scan failed due to FT4222 module not found!\r\n"
    "Please install the FT4222 bridge library (libft4222.so) with your system's package manager "
    "for USB scanning then re-plugin again,or DO NOT scan USB interface.";

namespace {

// Every acknowledgement must start with this header, read little-endian from its first two bytes.
constexpr std::uint16_t kAckHeader = 0xF0F0;
// A command that the module carries out without an answer to read back.
constexpr std::int64_t kNoReadCmdId = 0x0050;
// A query: only its command id is written, the rest of the frame is room
// for the answer.
constexpr std::int64_t kQueryBit = 0x1000;
constexpr int kMaxAttempts = 3;
// Start of every read request; the rest of the request is zero-filled up to the command's length
// plus four.
const spi::ByteVector kReadRequestHead{0x00, 0x2F};

std::string removeAll(std::string s, std::string_view what) {
    // Every occurrence is removed, not only a trailing one: "ABC-0620" becomes "ABC".
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos)) s.erase(pos, what.size());
    return s;
}

// Little-endian: {0x50, 0x00} gives 0x0050. The caller must make sure offset + 1 is in range.
int le16(const spi::ByteVector& b, std::size_t offset) { return b[offset] | (b[offset + 1] << 8); }

std::string frameText(const spi::ByteVector& frame) {
    return pyfmt::repr(Value::bytes(std::string(frame.begin(), frame.end())));
}

}  // namespace

// The module suffix is stripped so that usbSerial_ is the bridge's own serial, which
// initConnection opens by.
USBConn::USBConn(std::string sn) : usbSerial_(removeAll(std::move(sn), kModuleSuffix)) {
    try {
        // A missing library is logged, not thrown. The object still exists with a null bridge_,
        // and initConnection then refuses to open it.
        bridge_ = spi::loadBridge();
    } catch (const spi::LibraryMissing& e) {
        logger_.exception(kBridgeMissingMessage, e);
    }
}

USBConn::~USBConn() {
    // ready_ is an optional, so it is unset before any opening and false after a close.
    if (ready_ == true) {
        comm_.reset();
        ready_ = false;
    }
}

bool USBConn::initConnection() {
    auto lock = exchangeLock();
    logger_.info("initUSBConnection");
    if (!bridge_) {
        logger_.error("{}", kBridgeMissingMessage);
        return false;
    }
    try {
        // The device stays in a local until every step has succeeded. On a throw it is dropped
        // here, and comm_ and ready_ keep their previous values.
        std::unique_ptr<spi::BridgeDevice> dev = bridge_->openBySerial(usbSerial_);
        dev->spiMasterInit(spi::SpiMode::SINGLE, spi::SpiClock::DIV_4, spi::SpiPhase::CLK_LEADING,
                           spi::SpiPolarity::IDLE_LOW, spi::SpiSlaveSelect::SS0);
        // The probe only clocks the bus once; what comes back is logged, not judged.
        spi::ByteVector answer = dev->singleReadWrite(kReadRequestHead, true);
        // With SEQ_ORIGINAL dumpBytesArray only formats the bytes, so a short probe answer cannot
        // throw here.
        dumpBytesArray(answer, SPITracSeq::SEQ_ORIGINAL);
        ready_ = true;
        comm_ = std::move(dev);
        logger_.debug("initUSBConnection for USB/SPI OK");
        return true;
    } catch (const std::exception& e) {
        logger_.exception(fmt::format("USB exception while connecting to {}", usbSerial_), e);
        return false;
    }
}

bool USBConn::closeConnection() {
    auto lock = exchangeLock();
    try {
        // A connection never opened, or already closed, counts as closed successfully.
        if (!ready_) {
            logger_.debug("USB connection not init, skip closing");
            return true;
        }
        logger_.info("closeUSBConn");
        // The device is given up even when the library reports a failure
        // while releasing it, so the flag never claims a device we dropped.
        std::unique_ptr<spi::BridgeDevice> dev = std::move(comm_);
        ready_ = false;
        if (dev) dev->close();
        return true;
    } catch (...) {
        logger_.exception("exception", std::current_exception());
        return false;
    }
}

spi::ByteVector USBConn::transfer(const spi::ByteVector& frame) {
    if (!comm_) throw spi::BridgeError("no open bridge device");
    return comm_->singleReadWrite(frame, true);
}

RetType USBConn::exchangeCmd(const Value& cmd, RspType, double userDelay) {
    if (!ready_) {
        const char* msg = "USB connection not ready, please check USB status";
        logger_.error("{}", msg);
        return RetType(RetCode::ERROR_COMM_NOT_INIT, msg);
    }
    spi::ByteVector inUse;
    try {
        // A non-bytes command throws inside the try, so it answers ERROR_SEND_CMD like a transfer
        // failure; inUse is still empty then.
        if (!cmd.isBytes()) throw TypeError("a command frame must be bytes");
        return exchange(cmd.asBytes(), userDelay, inUse);
    } catch (const Interrupted&) {
        throw;  // the frame's (a read-back names its command: nothing owed)
    } catch (const std::exception& e) {
        // inUse holds the last frame prepared before the failure, so the log shows which step of
        // the transaction failed.
        std::string msg = "USB/SPI cmd exception: " + frameText(inUse);
        logger_.exception(msg, e);
        return RetType(RetCode::ERROR_SEND_CMD, msg);
    }
}

RetType USBConn::exchange(const std::string& cmd, double userDelay, spi::ByteVector& inUse) {
    // An empty command returns a default RetType without touching the bus.
    if (cmd.empty()) return RetType();
    const spi::ByteVector original(cmd.begin(), cmd.end());
    inUse = original;
    dumpBytesArray(original, SPITracSeq::SEQ_ORIGINAL);

    // The command id is the first two bytes read little-endian, or the single byte of a one-byte
    // command.
    const std::int64_t cmdId = original.size() >= 2 ? le16(original, 0) : original[0];
    spi::ByteVector frame = original;
    // Example: the bytes {0x01, 0x10, 0xAA, 0xBB} give id 0x1001, which has the query bit set, so
    // only {0x01, 0x10} is written.
    if (cmdId & kQueryBit) frame.resize(2);
    inUse = frame;
    dumpBytesArray(frame, SPITracSeq::SEQ_WRITE_SEND);

    pause(userDelay);
    // The write acknowledgement arrives during the same transfer that clocks the frame out. If it
    // is shorter than two bytes, dumpBytesArray throws and exchangeCmd's catch answers.
    Value writeAck = dumpBytesArray(transfer(frame), SPITracSeq::SEQ_WRITE_ACK);
    RetType check = checkReadback(writeAck);
    // A bad write acknowledgement uses up one of the attempts; the command
    // is not written again, since the module may already have acted on it,
    // and the read step's command-id check decides.
    int attempts = 0;
    if (check.isOk()) {
        // Command 0x0050 is finished once its write is acknowledged, and no read request follows.
        if (cmdId == kNoReadCmdId) return check;
    } else {
        attempts = 1;
    }

    // Example: a four-byte command gives an eight-byte request, whose answer holds the six-byte
    // acknowledgement head and a two-byte payload.
    spi::ByteVector request(original.size() + 4, 0);
    std::copy(kReadRequestHead.begin(), kReadRequestHead.end(), request.begin());
    inUse = request;
    dumpBytesArray(request, SPITracSeq::SEQ_READ_SEND);

    // After a bad write acknowledgement only two reads remain. A read failing on its header or
    // command id is tried again, while a firmware error (RetCode::ERROR) returns at once.
    while (attempts < kMaxAttempts) {
        pause(userDelay);
        Value readAck = dumpBytesArray(transfer(request), SPITracSeq::SEQ_READ_ACK);
        check = checkReadback(readAck, cmdId);
        ++attempts;
        // The read acknowledgement's payload list becomes the result's data.
        if (check.isOk()) return RetType(RetCode::OK, std::nullopt, *readAck.find(std::string_view("payload")));
        if (check.code == RetCode::ERROR) return check;
    }
    // Once every attempt has failed, the last check's error is returned.
    return check;
}

RetType USBConn::checkReadback(const Value& readback, std::optional<std::int64_t> cmdId) const {
    // field throws KeyError for a missing key or a non-map readback, so a write acknowledgement,
    // which has no cmd_id, must be checked without a cmdId.
    auto field = [&](std::string_view key) -> std::int64_t {
        const Value* v = readback.isMap() ? readback.find(key) : nullptr;
        if (!v) throw KeyError(pyfmt::reprText(key));
        return v->asInt();
    };
    if (field("header") != kAckHeader) {
        const char* msg = "Wrong ACK, please check USB connection and your device is powered on.";
        logger_.error("{}", msg);
        return RetType(RetCode::ERROR_SEND_CMD, msg);
    }
    if (cmdId) {
        std::int64_t got = field("cmd_id");
        if (got != *cmdId) {
            std::string msg = fmt::format("cmd_id(0x{:04X}) of READ ACK is NOT equal to previous WRITE SEND(0x{:04X})",
                                          got, *cmdId);
            logger_.error("{}", msg);
            return RetType(RetCode::ERROR_SEND_CMD, msg);
        }
    }
    // Write acknowledgements carry no ret_code, so this step applies only to read
    // acknowledgements.
    if (readback.isMap() && readback.find(std::string_view("ret_code"))) {
        std::int64_t code = field("ret_code");
        // A code outside the SPIRet members throws instead of returning, and exchangeCmd answers
        // it as ERROR_SEND_CMD.
        if (!enumFromValue<SPIRet>(code)) throw ValueError(fmt::format("{} is not a valid _SPIRet", code));
        if (code != static_cast<std::int64_t>(SPIRet::SPI_RET_OK)) {
            std::string msg = fmt::format("FW return error: {}:{}", code, enumInfo<SPIRet>().textOf(code));
            logger_.error("{}", msg);
            return RetType(RetCode::ERROR, msg);
        }
    }
    return RetType();
}

Value USBConn::dumpBytesArray(const spi::ByteVector& bytes, SPITracSeq seq) const {
    std::string text;
    Value parsed = Value::map();
    if (seq == SPITracSeq::SEQ_ORIGINAL) {
        for (auto b : bytes) text += fmt::format("0x{:02X} ", b);
    } else {
        const bool readAck = seq == SPITracSeq::SEQ_READ_ACK;
        // A write acknowledgement needs its two-byte header. A read acknowledgement also needs the
        // id, the return code and the reserved byte. Anything after these is payload.
        const std::size_t needed = readAck ? 6 : 2;
        if (bytes.size() < needed)
            throw ValueError(fmt::format("a {} frame of {} bytes is too short", enumName(seq), bytes.size()));
        int header = le16(bytes, 0);
        parsed.set("header", header);
        text += fmt::format("0x{:04X} ", header);
        if (readAck) {
            int cmdId = le16(bytes, 2);
            parsed.set("cmd_id", cmdId);
            parsed.set("ret_code", static_cast<int>(bytes[4]));
            parsed.set("reserved", static_cast<int>(bytes[5]));
            text += fmt::format("0x{:04X} 0x{:02X} 0x{:02X} ", cmdId, bytes[4], bytes[5]);
        }
        Value::List payload;
        text += "[";
        for (std::size_t i = needed; i < bytes.size(); ++i) {
            payload.emplace_back(static_cast<int>(bytes[i]));
            text += fmt::format("{:02X} ", bytes[i]);
        }
        parsed.set("payload", Value::list(std::move(payload)));
        // Trims the surrounding spaces before the payload bracket is closed: header 0xF0F0 with
        // payload 01 02 logs "0xF0F0 [01 02]", and an empty payload logs "0xF0F0 []".
        auto first = text.find_first_not_of(' ');
        auto last = text.find_last_not_of(' ');
        text = text.substr(first, last - first + 1) + "]";
    }
    logger_.info("[{:<14}]({:02d}): {}", enumName(seq), bytes.size(), text);
    // For SEQ_ORIGINAL the returned map is empty.
    return parsed;
}

}  // namespace orvanta::comm
