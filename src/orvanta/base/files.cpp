#include "orvanta/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"

namespace fs = std::filesystem;

namespace orvanta::files {

namespace {

[[noreturn]] void fail(int errnum, const std::string& path) { throw OSError(text::errnoText(errnum, path), errnum); }

// Closes the descriptor and removes the temporary file unless released.
struct TempFile {
    std::string path;
    int fd = -1;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

// fchown's refusal of an owner or group that the process may not give (or
// that has no id here): the file is written all the same, owned as the
// process makes it.
bool notPermitted(int errnum) { return errnum == EPERM || errnum == EINVAL; }

}  // namespace

bool isSafeName(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0' || c == '*' || c == '?' || c == '[' || c == ']') return false;
    return true;
}

std::optional<std::string> pathInside(const std::string& folder, std::string_view name) {
    if (!isSafeName(name)) return std::nullopt;
    std::string path = folder + "/" + std::string(name);
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::path(folder), ec);
    if (ec) return std::nullopt;
    const fs::path full = fs::weakly_canonical(fs::path(path), ec);
    if (ec || full.parent_path() != base) return std::nullopt;
    return path;
}

void writeAtomic(const std::string& path, std::string_view content) {
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    TempFile tmp;
    std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    tmp.fd = ::mkstemp(name.data());
    if (tmp.fd < 0) fail(errno, path);
    tmp.path = name.data();
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // A rewritten file stays as private as its owner made it, and with
        // the owner and group it had where the process may give them; the
        // mode comes after the owner, which would clear set-id bits.
        if (::fchown(tmp.fd, old.st_uid, old.st_gid) != 0) {
            if (!notPermitted(errno)) fail(errno, path);
            // Another owner's file: its group at least, where the process belongs to it.
            if (::fchown(tmp.fd, static_cast<uid_t>(-1), old.st_gid) != 0 && !notPermitted(errno)) fail(errno, path);
        }
        if (::fchmod(tmp.fd, old.st_mode & 07777) != 0) fail(errno, path);
    } else {
        // mkstemp makes the file 0600; a new table file is as readable as any other.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(tmp.fd, 0666 & ~mask);
    }
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(tmp.fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, path);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(tmp.fd) != 0) fail(errno, path);
    int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0) fail(errno, path);
    if (::rename(tmp.path.c_str(), path.c_str()) != 0) fail(errno, path);
    tmp.keep = true;
}

std::string readBounded(const std::string& path, std::size_t maxBytes) {
    // Opened without waiting, so that a FIFO (or a device) named like a
    // table cannot hold the reader until some writer comes; only a regular
    // file is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) fail(errno, path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno, path);
    if (!S_ISREG(st.st_mode)) fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail(errno, path);
    std::string out;
    // Room for the whole file at once: a table runs to megabytes, and
    // growing the text as it comes would copy it over and over.
    if (st.st_size > 0) out.reserve(std::min(static_cast<std::size_t>(st.st_size), maxBytes) + 1);
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, path);
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > maxBytes)
            throw ValueError("file " + pyfmt::reprText(path) + " is larger than " +
                             pyfmt::repr(static_cast<std::int64_t>(maxBytes)) + " bytes");
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace orvanta::files
