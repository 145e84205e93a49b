/*
 * Writes the core's log file and makes its lines. LogFile guards its descriptor with one mutex,
 * opens the file lazily on the first append and opens it again after close(). LineMaker builds
 * each record's line and keeps the formatted text of the last second, so records of the same
 * second reuse it.
 */
#include "orvanta/base/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "orvanta/base/wait.hpp"

namespace orvanta::log {

namespace {

std::atomic<std::uint64_t> directCount{0};

// Digits are produced lowest first into buf, then copied out in reverse; zeros pad up to `width`,
// so 7 with width 3 gives "007".
void appendDigits(std::string& out, unsigned value, int width) {
    char buf[16];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 || n < width);
    while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

LogFile::~LogFile() {
    if (fd_ >= 0) ::close(fd_);
}

LogFile::Outcome LogFile::openLocked() {
    if (fd_ >= 0) return {};
    int fd;
    do {
        fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {errno, true};
    fd_ = fd;
    return {};
}

LogFile::Outcome LogFile::open() {
    auto lock = wait::lock(mutex_);
    return openLocked();
}

LogFile::Outcome LogFile::append(std::string_view bytes) {
    auto lock = wait::lock(mutex_);
    if (Outcome o = openLocked(); o.error != 0) return o;
    // A write may take fewer bytes than asked: writing 10 with n = 4 leaves 6 for the next pass.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return {errno, false};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void LogFile::close() {
    auto lock = wait::lock(mutex_);
    // Setting fd_ to -1 makes the next append open the file again.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool LineMaker::appendTime(std::string& out, std::int64_t madeNs) {
    // The record's `created` is this double; time.localtime floors it, so a
    // time a hair before a second's end may read as the next second while
    // its milliseconds say 999, as Python's own lines do.
    const double created = static_cast<double>(madeNs) / 1e9;
    const std::int64_t second = static_cast<std::int64_t>(std::floor(created));
    // localtime_r and strftime run only when the second changes.
    if (!known_ || second != second_) {
        const std::time_t t = static_cast<std::time_t>(second);
        std::tm tm{};
        if (!::localtime_r(&t, &tm)) return false;
        size_ = std::strftime(text_, sizeof text_, "%Y-%m-%d %H:%M:%S", &tm);
        if (size_ == 0) return false;
        second_ = second;
        known_ = true;
    }
    out.append(text_, size_);
    out.push_back(',');
    // For example, madeNs ending in 123456789 gives 123 milliseconds, written as ",123".
    appendDigits(out, static_cast<unsigned>((madeNs % 1'000'000'000) / 1'000'000), 3);
    return true;
}

bool LineMaker::append(std::string& out, LineLayout layout, const Record& r, std::string_view levelName,
                       std::string_view user) {
    const std::size_t start = out.size();
    if (!appendTime(out, r.madeNs)) {
        // Drops anything partly added, so a failure appends nothing.
        out.resize(start);
        return false;
    }
    out.append(" - ");
    out.append(r.logger);
    out.append(" [");
    out.append(levelName);
    out.append("] ");
    if (layout == LineLayout::WithUser) {
        out.push_back('[');
        out.append(user);
        out.append("] ");
    }
    out.append(r.message);
    out.push_back('\n');
    return true;
}

// Relaxed ordering is enough, since only the count is read.
void countDirectLines(std::uint64_t n) { directCount.fetch_add(n, std::memory_order_relaxed); }

std::uint64_t directLines() { return directCount.load(std::memory_order_relaxed); }

}  // namespace orvanta::log
