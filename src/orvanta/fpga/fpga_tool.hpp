// FpgaTool: updates an instrument's FPGA image over the instrument's LAN
// text command port. It vets the image file (suffix, header, device type,
// keyed digest) before anything is sent, erases, programs 16-byte blocks,
// reads every block back and compares digests, and reports progress.
//
// Every operation runs to completion on the caller's thread; the only calls
// out of the core are the progress hooks between blocks.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/fpga/link.hpp"

namespace orvanta::fpga {

inline constexpr std::size_t kRecvSize = 1024;
inline constexpr const char* kFpgaFwVerMin = "0.1.0.6";
inline constexpr const char* kFpgaVerMinDev32 = "0.2.3.4";
inline constexpr std::array<std::int64_t, 1> kDeviceWhitelist = {32};
inline constexpr std::size_t kBlockSize = 16;
// A block the instrument does not acknowledge is sent again at once, up to
// this many sends or for this long, whichever ends first.
inline constexpr int kMaxBlockSends = 8;
inline constexpr double kBlockGiveUpSeconds = 20.0;
// A raw reply (a read-back page: 22 bytes that an instrument sends at once,
// at worst in two pieces) must be whole within this many receive time-outs
// of the link. Each receive waits one time-out for its next bytes, so a peer
// that keeps every byte just inside it would otherwise hold one page for a
// receive per byte of a reply, up to kRecvSize of them (17 minutes at a byte
// a second); four time-outs are more than any instrument takes for a page.
inline constexpr int kRawReplyTimeouts = 4;
// Where the image key comes from when the constructor was given none.
inline constexpr const char* kKeyVariable = "ORVANTA_FPGA_KEY";

class ImageSource;

class FpgaTool {
public:
    // Progress of a programming: stage ("write", "verify"), bytes done, total.
    using ProgressCallback = std::function<void(std::string_view, std::uint64_t, std::uint64_t)>;

    // Over a connection the caller owns: used as it is, never opened or closed.
    explicit FpgaTool(std::shared_ptr<Link> connection, std::optional<std::string> key = std::nullopt);
    // Over a LAN connection of its own, opened here and closed by disconnect().
    // Throws ConnectionError "Cannot connect to <address>:<port>".
    FpgaTool(const std::string& address, int port, std::optional<std::string> key = std::nullopt);
    virtual ~FpgaTool();
    FpgaTool(const FpgaTool&) = delete;
    FpgaTool& operator=(const FpgaTool&) = delete;

    // Throws ValueError unless `key` is the 8 decimal digits of an image key.
    static void checkKey(std::string_view key);

    const std::shared_ptr<Link>& link() const { return link_; }
    bool ownsConnection() const { return ownConn_ != nullptr; }
    // The connection opened by the constructor, when it opened one.
    const std::shared_ptr<comm::TcpConnection>& ownConnection() const { return ownConn_; }
    const log::Logger& logger() const { return logger_; }

    // ---- the command channel ----
    // One line (cmd + CR LF). Decoded: the reply text, "" without a usable
    // answer. Raw: the reply's payload (see getRecv).
    std::string sendCmd(std::string_view cmd, bool logPrint = false, std::size_t size = kRecvSize,
                        bool decode = true);
    // One receive. Decoded: the bytes as UTF-8 text (UnicodeDecodeError when
    // they are not). Raw: the payload between a 4-byte prefix and the line
    // end; a block ("#" + digit count + length + data + CR LF) that arrives
    // in pieces is received whole first.
    std::string getRecv(bool logPrint = false, std::size_t size = kRecvSize, bool decode = true);

    // ---- the control commands ----
    std::string fpgaCtrlInit();
    std::string fpgaGetId();
    std::string fpgaGetVersion();
    std::string fpgaCfgMode(std::string_view mode);
    std::string fpgaErase(std::string_view eraseBits);
    std::string fpgaRstPagePtr(std::string_view section);
    // True exactly when the instrument acknowledged the block ("0").
    bool fpgaProgram(std::string_view dataBlock);
    std::string fpgaRead();
    std::string fpgaDone();
    std::string fpgaRefresh();
    std::string fpgaGetInfo();
    std::string fpgaGetControlFwVer();
    std::string fpgaGetSerialNumber();

    // ---- bring-up ----
    RetType initFpga(std::int64_t deviceType, bool disableFwCheck = false);
    bool checkControlFwVersion();

    // ---- image files ----
    bool checkUpdateFile(const std::string& imagePath);
    // With a device type, an authenticated image must also name that type.
    bool checkFileHeader(const std::string& imagePath, std::optional<std::int64_t> deviceType = std::nullopt);

    // ---- programming and the update ----
    bool fpgaProgramFile(const std::string& imagePath, std::int64_t deviceType = 28);
    RetType processFpgaUpdate(const std::optional<std::string>& imagePath, std::int64_t deviceType = 32);

    void setProgressCallback(ProgressCallback callback) { callback_ = std::move(callback); }
    void disconnect();

protected:
    // Calls the progress callback, if any, with (stage, done, total).
    virtual void reportProgress(std::string_view stage, std::uint64_t done, std::uint64_t total);

private:
    // Progress lines go to the process's standard output, buffered, and
    // out at the end of each phase; line by line when it is a terminal.
    void output(std::string_view text);
    void endOutput();
    void progress(std::string_view line, std::string_view stage, std::uint64_t done, std::uint64_t total);

    std::optional<std::string> imageKey() const;
    // The file's bytes when it is a header-carrying image that passes the
    // header and tag checks (for `deviceType`, when given); nullopt, logged,
    // otherwise. Programming uses these bytes, never a second read.
    std::optional<std::string> readAuthenticQbin(const std::string& imagePath,
                                                 std::optional<std::int64_t> deviceType);
    // Erases, programs the blocks of `source` and verifies them by read-back.
    bool programBlocks(std::int64_t deviceType, ImageSource& source);
    bool programImage(std::string_view image, std::int64_t deviceType);
    bool sendBlock(std::string_view block, std::uint64_t offset, std::uint64_t& sent, std::uint64_t total);

    log::Logger logger_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<comm::TcpConnection> ownConn_;
    std::optional<std::string> key_;
    ProgressCallback callback_;
    std::atomic<bool> lineByLine_{false};
};

}  // namespace orvanta::fpga
