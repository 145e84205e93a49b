// The checks an image file passes before anything is sent: the file itself,
// then its header and tags.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/files.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/fpga/digest.hpp"
#include "orvanta/fpga/fpga_tool.hpp"
#include "orvanta/fpga/image_file.hpp"

namespace orvanta::fpga {

namespace {

// stat() of a path; a path with a NUL names no file.
int statPath(const std::string& path, struct stat& st) {
    // c_str() would end the path at its first NUL and stat a shorter, different path. Refusing it
    // with EINVAL lets callers that format errno report it like any other stat failure.
    if (path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    return ::stat(path.c_str(), &st);
}

// Opens the file and reads one byte of it; the error text when that fails.
std::optional<std::string> readOneByte(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text::errnoText(errno, path);
    char byte;
    ssize_t n;
    // A read that a signal interrupts before any byte arrives is retried. Zero bytes (end of file)
    // also counts as readable, since only n < 0 is treated as an error.
    do n = ::read(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    // errno is saved before close(), which may overwrite it, so the message names the read's own
    // failure.
    const int err = errno;
    ::close(fd);
    if (n < 0) return text::errnoText(err);
    return std::nullopt;
}

// The secret built for one check, gone when the check ends.
struct Secret {
    std::string bytes;
    ~Secret() { wipe(bytes); }
};

// Builds the list for the device-type mismatch message: {28, 32} gives "28, 32", and an empty list
// gives "none".
std::string typesText(const std::vector<std::int64_t>& types) {
    std::string out;
    for (std::int64_t t : types) out += (out.empty() ? "" : ", ") + pyfmt::repr(t);
    return out.empty() ? "none" : out;
}

}  // namespace

// Each failing step logs its own message and returns false at once. The steps run from existence,
// suffix, regular file and non-zero size to actually opening and reading, so a directory named
// x.bin fails at the regular-file step.
bool FpgaTool::checkUpdateFile(const std::string& path) {
    struct stat st {};
    if (statPath(path, st) != 0) {
        logger_.error("FPGA image path not found: {}", path);
        return false;
    }
    const std::string suffix = imageSuffix(path);
    if (suffix != ".bin" && suffix != ".qbin") {
        logger_.error("FPGA image file type error: {}", path);
        return false;
    }
    if (statPath(path, st) != 0 || !S_ISREG(st.st_mode)) {
        logger_.error("FPGA image not found: {}", path);
        return false;
    }
    if (statPath(path, st) != 0) {
        logger_.error("FPGA image file error: {}, {}", path, text::errnoText(errno, path));
        return false;
    }
    if (st.st_size == 0) {
        logger_.error("FPGA image is empty: {}", path);
        return false;
    }
    // A file can pass stat yet refuse open or read, for example through permissions. readOneByte
    // returns error text only in that case.
    if (auto why = readOneByte(path)) {
        logger_.error("FPGA image file not readable: {}, {}", path, *why);
        return false;
    }
    return true;
}

bool FpgaTool::checkFileHeader(const std::string& path, std::optional<std::int64_t> deviceType) {
    // A .bin file passes on its size being readable, with a warning, and no key, digest or device
    // type is checked for it. Every other suffix goes to readAuthenticQbin, and only whether that
    // passed is kept here.
    if (imageSuffix(path) == ".bin") {
        struct stat st {};
        if (statPath(path, st) != 0) {
            logger_.error("FPGA image file not readable: {}, {}", path, text::errnoText(errno, path));
            return false;
        }
        logger_.debug("FPGA image header check: {}, size={}", path, static_cast<std::int64_t>(st.st_size));
        logger_.warning("FPGA image {} is a plain image without authentication", path);
        return true;
    }
    return readAuthenticQbin(path, deviceType).has_value();
}

std::optional<std::string> FpgaTool::readAuthenticQbin(const std::string& path,
                                                       std::optional<std::int64_t> deviceType) {
    // The key is moved into the Secret so that every return below, including those after caught
    // exceptions, ends its life in the destructor.
    Secret secret;
    if (auto key = imageKey()) {
        secret.bytes = std::move(*key);
    } else {
        logger_.error("FPGA image key is not set: give FpgaTool a key or set {}", kKeyVariable);
        return std::nullopt;
    }
    try {
        // A key taken from the environment is checked here, since the constructor only checks a
        // key it is given. The ValueError text never contains the key.
        checkKey(secret.bytes);
    } catch (const ValueError& e) {
        logger_.error("FPGA image key from {} is not usable: {}", kKeyVariable, e.what());
        return std::nullopt;
    }

    std::string file;
    try {
        file = files::readBounded(path, kMaxImageFileBytes);
    } catch (const std::exception& e) {
        logger_.error("FPGA image file not readable: {}, {}", path, describeFailure(e).text);
        return std::nullopt;
    }
    QbinLayout layout;
    QbinHeader header;
    try {
        layout = qbinLayout(file);
        header = readQbinHeader(layout.headerBytes);
        if (logger_.enabled(log::DEBUG)) logger_.debug("FPGA qbin header: {}", pyfmt::repr(header.json));
    } catch (const std::exception& e) {
        logger_.error("FPGA qbin header parse error: {}", describeFailure(e).text);
        return std::nullopt;
    }
    if (!header.devtypeDigits) {
        logger_.warning("FPGA qbin header missing dev_type/DEV_TYPE");
        return std::nullopt;
    }
    // The HMAC key is the 8 key digits followed by the header's own device-type digits. A header
    // edited to claim another type therefore yields a different key, and its tags no longer match.
    secret.bytes += *header.devtypeDigits;
    if (!sameDigest(hmacSha256(secret.bytes, layout.headerBytes), layout.headerTag)) {
        logger_.error("FPGA qbin header hash mismatch");
        return std::nullopt;
    }
    // The image tag is checked only after the header tag has matched, both with the same extended
    // key.
    if (!sameDigest(hmacSha256(secret.bytes, layout.image), layout.imageTag)) {
        logger_.error("FPGA qbin image hash mismatch");
        return std::nullopt;
    }
    // An image made for another instrument family is authentic all the same:
    // only the family it names may be programmed with it.
    if (deviceType && std::find(header.deviceTypes.begin(), header.deviceTypes.end(), *deviceType) ==
                          header.deviceTypes.end()) {
        logger_.error("FPGA qbin image device type mismatch: the image is for {}, the update for {}",
                      typesText(header.deviceTypes), *deviceType);
        return std::nullopt;
    }
    logger_.debug("FPGA qbin hash verify success");
    // The caller receives exactly the bytes that were just authenticated.
    return file;
}

}  // namespace orvanta::fpga
