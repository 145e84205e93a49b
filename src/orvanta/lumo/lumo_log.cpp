// Device log export: the device's own log, dumped over the raw LAN stream
// until it falls silent, appended to a time-stamped file on the host.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/files.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/comm/tcp_connection.hpp"
#include "orvanta/comm/waits.hpp"
#include "orvanta/lumo/lumo.hpp"

namespace orvanta::lumo {

namespace {

constexpr int kSectorKsize = 256;
constexpr int kPageKsize = 2;
constexpr int kPages = (kSectorKsize - kPageKsize) / kPageKsize;  // 127
constexpr long kRecvLen = 1024;
constexpr double kDumpTimeout = 0.1;
// Far beyond a whole log (127 pages of 2K): a device that never falls
// silent cannot fill the host's memory.
constexpr std::size_t kMaxDump = std::size_t{64} << 20;
// The whole dump must end within one connection time-out (what the caller
// lets one reply take) per page of the log: 127 x 3 s, over six minutes at
// the default, where a device streams its 254 KiB in seconds.
// Falling silent for 0.1 s is the only other end, so without it a device
// that keeps sending a byte just inside that would hold the connection
// until the 64 MiB bound (15 days at a byte per 20 ms). Capped so that a
// huge time-out cannot overflow the clock.
constexpr double kLongestDump = 1e9;

double dumpDeadlineSeconds(double connTimeout) { return std::min(connTimeout * kPages, kLongestDump); }

constexpr const char* kHeader = "export started.\n---------------------------\r\n";
constexpr const char* kFooter = "\n---------------------------\nexport completed.\n";

std::string localStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Puts the connection's time-out back however the export ends.
class TimeoutRestore {
public:
    explicit TimeoutRestore(comm::TcpConnection& c) : conn_(c), saved_(c.timeout()) {}
    ~TimeoutRestore() {
        try {
            conn_.setConnTimeout(saved_);
        } catch (...) {
        }
    }

private:
    comm::TcpConnection& conn_;
    double saved_;
};

}  // namespace

RetType Lumo::exportDevLog(const std::string& exportFolder) {
    auto failed = [this](const std::exception& e) {
        logger().exception("exception", e);
        return RetType(RetCode::ERROR_EXPORT_LOG, "exception");
    };
    try {
        // Only the LAN connection offers the raw stream; any other kind is
        // refused before it is touched (a web host must not see a time-out change).
        auto conn = std::dynamic_pointer_cast<comm::TcpConnection>(connection());
        if (!conn) throw TypeError("the device log is exported only over a LAN connection");
        // The serial number becomes part of the file name.
        if (!files::isSafeName(sn())) throw ValueError("the serial number cannot name a file: " + sn());

        namespace fs = std::filesystem;
        std::error_code ec;
        if (!fs::is_directory(exportFolder, ec)) {
            fs::create_directory(exportFolder, ec);
            if (ec) throw OSError::fromErrno(ec.value());
        }
        const std::string path = (fs::path(exportFolder) / ("DevLog_" + sn() + "_" + localStamp() + ".log")).string();

        std::string kept;
        std::chrono::steady_clock::time_point start;
        {
            TimeoutRestore restore(*conn);
            const double allowed = dumpDeadlineSeconds(conn->timeout());
            // The 0.1 s of silence ends a dump once it flows; before its
            // first byte the device is still answering the command, and is
            // given what the caller lets any answer take (never less than
            // that silence).
            const double firstWait = std::max(conn->timeout(), kDumpTimeout);
            conn->setConnTimeout(kDumpTimeout);
            // A send that failed reads as a silent device. Once the command
            // went out the dump is owed, and the device marks no end of it
            // but closing its side: the connection is told so, and wherever
            // the reading ends short of that (a time-out, the bound, a stop),
            // what still comes is never read as a later command's answer.
            // A connection an earlier export left closed is opened again,
            // with the caller's time-out, as a command opens it.
            (void)conn->pureSendTcpCmdUntilClosed(Value(fmt::format("DUMP_LOG {}\r\n", kPages)));
            start = std::chrono::steady_clock::now();
            const auto deadline =
                start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(allowed));
            std::size_t received = 0;
            bool unanswered = false;  // the last receive got nothing in its time
            for (;;) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    throw TimeoutError("the device log did not end within " + pyfmt::seconds(allowed) + " s (" +
                                       pyfmt::repr(static_cast<std::int64_t>(received)) +
                                       " bytes received); the export is abandoned");
                }
                RetType r = received == 0 ? conn->pureRecvTcpWithin(kRecvLen, firstWait) : conn->pureRecvTcp(kRecvLen);
                if (!r.isOk() || !r.data.isText()) {
                    unanswered = true;
                    break;
                }
                const std::string& block = r.data.asText();
                // Nothing at all: the device closed the stream, the dump is over.
                if (block.empty()) break;
                for (char ch : block) {
                    if (static_cast<unsigned char>(ch) < 0x80) kept += ch;
                }
                received += block.size();
                if (received > kMaxDump) {
                    logger().warning("Device log export stopped after {} bytes", received);
                    break;
                }
            }
            if (received == 0 && !base::stopPending()) {
                if (unanswered) logger().warning("Device sent no log within {} s", pyfmt::seconds(firstWait));
                else logger().warning("Device sent no log before closing the connection");
            }
        }

        // A stop ended the dump part-way: what came is not the device's
        // whole log, and nothing of it is written as an export completed.
        if (base::stopPending()) return comm::stoppedResult(logger(), RetCode::ERROR_EXPORT_LOG, "Export log");

        // The file is replaced whole by its old content with this export
        // appended, so a failure never leaves half an export in it.
        std::string content;
        if (fs::exists(path)) {
            std::ifstream in(path, std::ios::binary);
            if (!in) throw OSError::fromErrno(errno);
            content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        content.append(kHeader).append(kept).append(kFooter);
        files::writeAtomic(path, content);

        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        logger().info("Export log: {} completed, takes {:.6f}s", path, elapsed);
        return RetType::ok();
    } catch (const std::exception& e) {
        return failed(e);
    }
}

}  // namespace orvanta::lumo
