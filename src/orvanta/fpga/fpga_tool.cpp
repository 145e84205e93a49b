#include "orvanta/fpga/fpga_tool.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <variant>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/log_names.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/base/ver.hpp"
#include "orvanta/base/wait.hpp"
#include "orvanta/comm/tcp_connection.hpp"
#include "orvanta/fpga/digest.hpp"

namespace orvanta::fpga {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// A count in decimal, without allocating.
class Decimal {
public:
    explicit Decimal(std::size_t n) : end_(std::to_chars(buf_, buf_ + sizeof buf_, n).ptr) {}
    std::string_view text() const { return {buf_, static_cast<std::size_t>(end_ - buf_)}; }

private:
    char buf_[24];
    char* end_;
};

std::string textExchange(Link& link, std::string_view cmd) {
    std::string line;
    line.reserve(cmd.size() + kLineEnd.size());
    line.append(cmd).append(kLineEnd);
    return link.sendCmd(std::move(line));
}

// Whether `r` so far could be the start of a block header ("#", a digit
// 1-9, that many length digits) that is not all there yet.
bool partialBlockHeader(std::string_view r) {
    if (r.empty() || r[0] != '#') return false;
    if (r.size() == 1) return true;
    if (r[1] < '1' || r[1] > '9') return false;
    const std::size_t digits = static_cast<std::size_t>(r[1] - '0');
    for (std::size_t i = 2; i < r.size() && i < 2 + digits; ++i)
        if (r[i] < '0' || r[i] > '9') return false;
    return r.size() < 2 + digits;
}

// The length of a block reply ("#" D digits-of-L L-bytes CR LF) announced by
// its first bytes; nullopt when they are no block header.
std::optional<std::size_t> announcedLength(std::string_view r) {
    if (r.size() < 2 || r[0] != '#' || r[1] < '1' || r[1] > '9') return std::nullopt;
    const std::size_t digits = static_cast<std::size_t>(r[1] - '0');
    if (r.size() < 2 + digits) return std::nullopt;
    std::size_t len = 0;
    for (std::size_t i = 2; i < 2 + digits; ++i) {
        if (r[i] < '0' || r[i] > '9') return std::nullopt;
        len = len * 10 + static_cast<std::size_t>(r[i] - '0');
    }
    return 2 + digits + len + kLineEnd.size();
}

using Steady = std::chrono::steady_clock;

// Why a raw reply was given up before it was whole: its rest may still
// come, and must not be read as the answer to what is sent next.
enum class Cut { Late, Stopped };

// The page of a raw reply. A block split by the network is received whole
// first (within `size` bytes in all) and gives its data; any other reply
// gives what lies between its first four and its last two bytes. A Cut when
// the block was still not whole at `deadline`, or when the call was stopped
// before it was: no more is waited for.
std::variant<std::string, Cut> payload(Link& link, std::string data, std::size_t size,
                                       Steady::time_point deadline) {
    // A stopped receive gives nothing: what the reply still has to send is
    // owed. Otherwise nothing came within a receive's wait.
    if (data.empty() && base::stopPending()) return Cut::Stopped;
    std::optional<Cut> cut;
    auto receiveMore = [&](std::size_t upTo) {
        if (Steady::now() >= deadline) {
            cut = Cut::Late;
            return false;
        }
        std::string more = link.recvRawBytes(upTo - data.size());
        if (more.empty()) {
            if (base::stopPending()) cut = Cut::Stopped;
            return false;
        }
        data += more;
        return true;
    };
    while (partialBlockHeader(data) && data.size() < size && receiveMore(size)) {
    }
    if (cut) return *cut;
    if (auto whole = announcedLength(data)) {
        const std::size_t want = std::min(*whole, size);
        while (data.size() < want && receiveMore(want)) {
        }
        if (cut) return *cut;
        if (data.size() >= *whole) {
            const std::size_t head = 2 + static_cast<std::size_t>(data[1] - '0');
            return data.substr(head, *whole - head - kLineEnd.size());
        }
    }
    return data.size() > 6 ? data.substr(4, data.size() - 6) : std::string();
}

}  // namespace

FpgaTool::FpgaTool(std::shared_ptr<Link> connection, std::optional<std::string> key)
    : logger_(log::names::kFpga), link_(std::move(connection)), key_(std::move(key)) {
    if (!link_) throw ValueError("Either connection or address must be provided");
    if (key_) checkKey(*key_);
}

FpgaTool::FpgaTool(const std::string& address, int port, std::optional<std::string> key)
    : logger_(log::names::kFpga), key_(std::move(key)) {
    if (key_) checkKey(*key_);
    auto conn = std::make_shared<comm::TcpConnection>(address, port);
    if (!conn->initConnection()) throw ConnectionError("Cannot connect to " + address + ":" + pyfmt::repr(port));
    ownConn_ = conn;
    link_ = std::make_shared<TcpLink>(std::move(conn));
}

FpgaTool::~FpgaTool() {
    if (key_) wipe(*key_);
}

void FpgaTool::checkKey(std::string_view key) {
    bool digits = key.size() == 8;
    for (char c : key) digits = digits && c >= '0' && c <= '9';
    // The key itself is never shown.
    if (!digits) throw ValueError("the FPGA image key must be 8 decimal digits");
}

std::optional<std::string> FpgaTool::imageKey() const {
    if (key_) return key_;
    if (const char* env = std::getenv(kKeyVariable)) return std::string(env);
    return std::nullopt;
}

// ---- the command channel ------------------------------------------------------

std::string FpgaTool::sendCmd(std::string_view cmd, bool logPrint, std::size_t size, bool decode) {
    if (decode) return textExchange(*link_, cmd);
    std::string line(cmd);
    line += kLineEnd;
    link_->sendRawBytes(line);
    return getRecv(logPrint, size, false);
}

std::string FpgaTool::getRecv(bool logPrint, std::size_t size, bool decode) {
    const double allowed = kRawReplyTimeouts * link_->replyTimeout();
    const auto deadline = wait::deadlineAfter(allowed);
    std::string data = link_->recvRawBytes(size);
    if (decode) {
        if (auto why = text::utf8Error(data)) throw Failure("UnicodeDecodeError", *why);
    } else {
        auto page = payload(*link_, std::move(data), size, deadline);
        if (auto* got = std::get_if<std::string>(&page)) {
            data = std::move(*got);
        } else {
            // As a reply that never came: the caller sees no data.
            if (std::get<Cut>(page) == Cut::Late)
                logger_.error("FPGA reply still incomplete after {} s: receiving stopped", pyfmt::seconds(allowed));
            link_->abandonReply();
            data.clear();
        }
    }
    if (logPrint && logger_.enabled(log::DEBUG))
        logger_.debug("Received data: {}", decode ? pyfmt::reprText(data) : pyfmt::repr(Value::bytes(data)));
    return data;
}

// ---- the control commands -------------------------------------------------------

std::string FpgaTool::fpgaCtrlInit() { return sendCmd("FPGA_CTRL_INIT"); }
std::string FpgaTool::fpgaGetId() { return sendCmd("FPGA_GET_ID"); }
std::string FpgaTool::fpgaGetVersion() { return sendCmd("GET_FPGA_VER"); }
std::string FpgaTool::fpgaCfgMode(std::string_view mode) { return sendCmd("FPGA_CFG_MODE " + std::string(mode)); }
std::string FpgaTool::fpgaErase(std::string_view bits) { return sendCmd("FPGA_ERASE " + std::string(bits)); }
std::string FpgaTool::fpgaRstPagePtr(std::string_view section) {
    return sendCmd("FPGA_RST_PAGE_PTR " + std::string(section));
}

bool FpgaTool::fpgaProgram(std::string_view block) {
    // A definite-length block: "#", the count of length digits, the length,
    // the data. A length under 10 has one digit. Built whole, line end
    // included, as it goes out once per 16 bytes of an image.
    constexpr std::string_view head = "FPGA_PROGRAM #";
    Decimal len(block.size());
    Decimal digits(len.text().size());
    std::string line;
    line.reserve(head.size() + digits.text().size() + len.text().size() + block.size() + kLineEnd.size());
    line.append(head).append(digits.text()).append(len.text()).append(block).append(kLineEnd);
    return text::trim(link_->sendCmd(std::move(line))) == "0";
}

std::string FpgaTool::fpgaRead() { return sendCmd("FPGA_READ", false, kRecvSize, false); }
std::string FpgaTool::fpgaDone() { return sendCmd("FPGA_DONE"); }
std::string FpgaTool::fpgaRefresh() { return sendCmd("FPGA_REFRESH"); }
std::string FpgaTool::fpgaGetInfo() { return sendCmd("GET_FE_INFO"); }
std::string FpgaTool::fpgaGetControlFwVer() { return sendCmd("GET_FW_VER"); }
std::string FpgaTool::fpgaGetSerialNumber() { return sendCmd("GET_SN"); }

// ---- bring-up ----------------------------------------------------------------------

RetType FpgaTool::initFpga(std::int64_t deviceType, bool disableFwCheck) {
    Value result = Value::map();
    result["success"] = false;
    result["error_message"] = "";
    result["device_count"] = 0;
    result["device_info"] = Value();
    result["fpga_id"] = "";
    result["fw_version"] = "";
    result["fpga_version"] = "";
    if (std::find(kDeviceWhitelist.begin(), kDeviceWhitelist.end(), deviceType) == kDeviceWhitelist.end()) {
        std::string msg = "Device type " + pyfmt::repr(deviceType) + " is not supported for firmware version check.";
        logger_.warning("{}", msg);
        return RetType(RetCode::WARNING, msg);
    }
    try {
        fpgaCtrlInit();
        fpgaCfgMode("TRANS");
        const std::string id = fpgaGetId();
        result["fpga_id"] = id;
        logger_.info("FPGA ID: {}", id);
        if (deviceType == 32) {
            const std::string version = fpgaGetVersion();
            result["fpga_version"] = version;
            logger_.info("FPGA Version: {}", version);
            if (!version.empty() && !disableFwCheck && VER(version) < VER(std::string_view(kFpgaVerMinDev32))) {
                std::string msg = "FPGA version " + version + " is lower than minimum required version " +
                                  kFpgaVerMinDev32 + ".";
                logger_.warning("{}", msg);
                return RetType(RetCode::WARNING, msg);
            }
        }
        result["success"] = true;
        return RetType(RetCode::OK, "FPGA initialized successfully", std::move(result));
    } catch (const std::exception& e) {
        std::string msg = "FPGA initialization failed: " + describeFailure(e).text;
        logger_.error("{}", msg);
        return RetType(RetCode::ERROR, msg);
    }
}

bool FpgaTool::checkControlFwVersion() {
    const VER fw(fpgaGetControlFwVer());
    logger_.debug("RIS control FW version: {}", fw.str());
    if (fw < VER(std::string_view(kFpgaFwVerMin))) {
        logger_.warning("RIS control FW version {} is lower than minimum required version {}", fw.str(),
                        kFpgaFwVerMin);
        return false;
    }
    return true;
}

// ---- output ----------------------------------------------------------------------------

void FpgaTool::output(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (lineByLine_) std::fflush(stdout);
}

void FpgaTool::endOutput() { std::fflush(stdout); }

void FpgaTool::progress(std::string_view line, std::string_view stage, std::uint64_t done, std::uint64_t total) {
    // A stopped call runs no further step, its callback included: the step
    // that reports was cut short, so there is no progress to report.
    if (base::stopPending()) throw base::Interrupted();
    if (!line.empty()) output(line);
    reportProgress(stage, done, total);
}

void FpgaTool::reportProgress(std::string_view stage, std::uint64_t done, std::uint64_t total) {
    if (callback_) callback_(stage, done, total);
}

void FpgaTool::disconnect() {
    if (!ownConn_) return;
    link_->closeConnection();
    logger_.info("Disconnected from FPGA device.");
}

}  // namespace orvanta::fpga
