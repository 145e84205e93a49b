#include "orvanta/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // mkstemp makes the file 0600; a table file is as readable as any other.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(tmp.fd, 0666 & ~mask);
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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno, path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string out;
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
