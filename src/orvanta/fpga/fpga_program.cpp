// Programming an image block by block, verifying it by read-back, and the
// update procedure around it.
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <memory>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/files.hpp"
#include "orvanta/base/json.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/fpga/digest.hpp"
#include "orvanta/fpga/fpga_tool.hpp"
#include "orvanta/fpga/image_file.hpp"

namespace orvanta::fpga {

namespace {

using Steady = std::chrono::steady_clock;

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One progress line, built in place: a programming writes one for every
// block and page, so it is made without allocating. Numbers are correctly
// rounded to their decimals, as "%.2f" and "%.4f" print them.
class ProgressLine {
public:
    ProgressLine(std::uint64_t done, std::uint64_t total, double elapsed) {
        const double percent = total ? static_cast<double>(done) / static_cast<double>(total) * 100.0 : 100.0;
        put("\rProgress: ");
        fixed(percent, 2);
        put("% (");
        whole(done);
        put("/");
        whole(total);
        put(" bytes), block time: ");
        fixed(elapsed, 4);
        put(" sec");
    }
    std::string_view text() const { return {buf_, static_cast<std::size_t>(end_ - buf_)}; }

private:
    void put(std::string_view s) {
        std::memcpy(end_, s.data(), s.size());
        end_ += s.size();
    }
    void whole(std::uint64_t n) { end_ = std::to_chars(end_, buf_ + sizeof buf_, n).ptr; }
    void fixed(double x, int decimals) {
        end_ = std::to_chars(end_, buf_ + sizeof buf_, x, std::chars_format::fixed, decimals).ptr;
    }

    // Room for the longest line: two 20-digit counts and two doubles of up
    // to 309 integral digits and their decimals (the texts use under 60).
    char buf_[768];
    char* end_ = buf_;
};

std::uint64_t fileSize(const std::string& path) {
    struct stat st {};
    const int err = path.find('\0') != std::string::npos ? EINVAL : ::stat(path.c_str(), &st) != 0 ? errno : 0;
    if (err) throw OSError(text::errnoText(err, path), err);
    return static_cast<std::uint64_t>(st.st_size);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Sends one block until the instrument acknowledges it, within the bound;
// then counts and reports it. False when the instrument never acknowledged.
bool FpgaTool::sendBlock(std::string_view block, std::uint64_t offset, std::uint64_t& sent, std::uint64_t total) {
    const auto giveUp = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                            std::chrono::duration<double>(kBlockGiveUpSeconds));
    for (int sends = 1;; ++sends) {
        const double start = wallSeconds();
        const bool acknowledged = fpgaProgram(block);
        const double end = wallSeconds();
        if (acknowledged) {
            sent += block.size();
            progress(ProgressLine(sent, total, end - start).text(), "write", sent, total);
            return true;
        }
        if (sends >= kMaxBlockSends || Steady::now() >= giveUp) {
            output("\n");
            endOutput();
            logger_.error("FPGA block at offset {} not acknowledged after {} sends; programming stopped", offset,
                          sends);
            return false;
        }
    }
}

// Where the blocks of a programming come from. open() is called once the
// erase and the first rewind are done and gives the total of the write
// phase; next() then hands out the blocks in order (false when none is left).
class ImageSource {
public:
    virtual ~ImageSource() = default;
    virtual std::uint64_t open() = 0;
    virtual bool next(std::string_view& block) = 0;
};

namespace {

// Bytes in memory, sliced into blocks.
class ImageBytes : public ImageSource {
public:
    explicit ImageBytes(std::string_view image) : image_(image) {}
    std::uint64_t open() override { return image_.size(); }
    bool next(std::string_view& block) override {
        if (at_ >= image_.size()) return false;
        block = image_.substr(at_, kBlockSize);
        at_ += block.size();
        return true;
    }

private:
    std::string_view image_;
    std::size_t at_ = 0;
};

// A header-carrying file, read whole when the programming reaches it.
class QbinFile : public ImageSource {
public:
    explicit QbinFile(const std::string& path) : path_(path) { (void)fileSize(path); }
    std::uint64_t open() override {
        file_ = files::readBounded(path_, kMaxImageFileBytes);
        image_.emplace(qbinLayout(file_).image);
        return image_->open();
    }
    bool next(std::string_view& block) override { return image_->next(block); }

private:
    const std::string& path_;
    std::string file_;
    std::optional<ImageBytes> image_;
};

// A plain image, streamed from the file a block at a time; its size is
// taken before anything is sent.
class PlainFile : public ImageSource {
public:
    explicit PlainFile(const std::string& path) : path_(path), size_(fileSize(path)) {}
    std::uint64_t open() override {
        f_.reset(std::fopen(path_.c_str(), "rb"));
        if (!f_) {
            const int err = errno;
            throw OSError(text::errnoText(err, path_), err);
        }
        return size_;
    }
    bool next(std::string_view& block) override {
        const std::size_t n = std::fread(buf_, 1, sizeof buf_, f_.get());
        if (n == 0 && std::ferror(f_.get())) throw OSError(text::errnoText(EIO, path_), EIO);
        block = std::string_view(buf_, n);
        return n != 0;
    }

private:
    const std::string& path_;
    std::uint64_t size_;
    std::unique_ptr<std::FILE, FileCloser> f_;
    char buf_[kBlockSize];
};

}  // namespace

bool FpgaTool::fpgaProgramFile(const std::string& imagePath, std::int64_t deviceType) {
    if (isQbinPath(imagePath)) {
        QbinFile source(imagePath);
        return programBlocks(deviceType, source);
    }
    PlainFile source(imagePath);
    return programBlocks(deviceType, source);
}

bool FpgaTool::programImage(std::string_view image, std::int64_t deviceType) {
    ImageBytes source(image);
    return programBlocks(deviceType, source);
}

bool FpgaTool::programBlocks(std::int64_t deviceType, ImageSource& source) {
    lineByLine_ = ::isatty(STDOUT_FILENO) == 1;
    // Whatever way the call ends, its lines are out before it returns.
    struct Flush {
        FpgaTool& t;
        ~Flush() { t.endOutput(); }
    } flush{*this};
    std::uint64_t sent = 0;
    const auto totalStart = Steady::now();
    Sha256 written;

    if (deviceType == 28) fpgaErase("14");
    else if (deviceType == 32) fpgaErase("12");
    fpgaRstPagePtr("CFG");
    progress({}, "write", 0, 0);

    const std::uint64_t total = source.open();
    std::string_view block;
    while (source.next(block)) {
        written.update(block);
        if (!sendBlock(block, sent, sent, total)) return false;
    }
    output("\n");
    endOutput();
    const std::string wDigest = written.hexDigest();
    logger_.debug("w hash: {}", wDigest);
    logger_.info("Verify Data");

    progress({}, "verify", 0, sent);
    Sha256 read;
    fpgaRstPagePtr("CFG");
    std::optional<std::uint64_t> missing;
    for (std::uint64_t at = 0; at < sent; at += kBlockSize) {
        const double start = wallSeconds();
        const std::string page = fpgaRead();
        const double end = wallSeconds();
        const std::uint64_t done = std::min<std::uint64_t>(at + kBlockSize, sent);
        progress(ProgressLine(done, sent, end - start).text(), "verify", done, sent);
        // A last page may come back longer than what was written there:
        // only the bytes the image put there are compared.
        read.update(std::string_view(page).substr(0, done - at));
        if (page.empty()) {
            // Nothing more can match: no use waiting out every other page.
            missing = at;
            break;
        }
    }
    output("\n");
    endOutput();
    if (missing) logger_.error("FPGA read-back stopped: no data for the page at offset {}", *missing);
    const std::string rDigest = read.hexDigest();
    logger_.debug("r hash: {}", rDigest);
    const bool verified = sameDigest(wDigest, rDigest);
    if (verified) logger_.info("Verify Success");
    else logger_.error("Verify Failed");
    fpgaDone();
    fpgaRefresh();
    const double seconds = std::chrono::duration<double>(Steady::now() - totalStart).count();
    logger_.info("FPGA program file finished. Total time: {:.4f} sec", seconds);
    return verified;
}

RetType FpgaTool::processFpgaUpdate(const std::optional<std::string>& imagePath, std::int64_t deviceType) {
    Value result = Value::map();
    result["success"] = false;
    result["error_message"] = "";
    result["fw_version"] = "";
    auto refuse = [this](const char* msg) {
        logger_.error("{}", msg);
        return RetType(RetCode::ERROR, std::string(msg));
    };
    if (!imagePath || imagePath->empty()) return refuse("FPGA image path is not provided.");
    if (!checkUpdateFile(*imagePath)) return refuse("FPGA update file check failed.");
    // A header-carrying image is read once: the bytes that passed the checks
    // are the bytes programmed and verified, whatever happens to the file.
    if (isQbinPath(*imagePath)) {
        const std::optional<std::string> file = readAuthenticQbin(*imagePath, deviceType);
        if (!file) return refuse("FPGA image header check failed.");
        if (!programImage(qbinLayout(*file).image, deviceType)) return refuse("FPGA update process failed.");
    } else {
        if (!checkFileHeader(*imagePath, deviceType)) return refuse("FPGA image header check failed.");
        if (!fpgaProgramFile(*imagePath, deviceType)) return refuse("FPGA update process failed.");
    }

    Value version("");
    if (deviceType == 32) {
        version = fpgaGetVersion();
    } else if (deviceType == 28) {
        const std::string reply = fpgaGetInfo();
        // The image is in and verified: an unreadable answer costs only the
        // version, not the outcome.
        try {
            const Value info = json::loads(reply);
            if (!info.isMap()) throw TypeError("the reply is not a JSON object");
            if (!info.asMap().empty()) {
                const Value& first = info.asMap().front().second;
                if (!first.isMap()) throw TypeError("the reply's first member is not an object");
                if (const Value* v = first.find(std::string_view("fpga_ver"))) version = *v;
            }
        } catch (const std::exception& e) {
            logger_.warning("FPGA version not read from the GET_FE_INFO reply: {}", describeFailure(e).text);
            version = Value("");
        }
    }
    logger_.info("Updated FPGA version: {}", pyfmt::str(version));
    logger_.info("FPGA update process completed successfully.");
    result["success"] = true;
    result["fw_version"] = std::move(version);
    return RetType(RetCode::OK, std::nullopt, std::move(result));
}

}  // namespace orvanta::fpga
