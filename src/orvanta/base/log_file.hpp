// The package's log file, written by the core: the lines its own handler
// writes, byte for byte as Python's logging.FileHandler (UTF-8, "\n" after
// each line, the file opened for appending at the first line), so that a
// batch of records handed over at the end of an operation costs one write
// and no Python record at all. Lines that Python's logging formats itself
// (records made by Python code, and every record whose way through logging
// is not the plain one) go through the same file, under the same lock, so
// each thread's order holds in the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "orvanta/base/log.hpp"

namespace orvanta::log {

class LogFile {
public:
    explicit LogFile(std::string path) : path_(std::move(path)) {}
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    const std::string& path() const { return path_; }

    // What a write ended with: the errno of the open or of the write that
    // failed (0 when all of it was written), and whether it was the open.
    struct Outcome {
        int error = 0;
        bool opening = false;
    };
    // Opens the file if it is not open (appending, created 0666 less the
    // umask, as Python's open(path, "a") does).
    Outcome open();
    // Appends `bytes`, opening the file first if needed; one write unless
    // the system takes less. The lock is waited for without the host's lock
    // (wait::lock), so a writer holding it never stops the holder.
    Outcome append(std::string_view bytes);
    // Closes the file; the next line opens it again.
    void close();

private:
    Outcome openLocked();

    const std::string path_;
    std::mutex mutex_;
    int fd_ = -1;
};

// The two lines the logging set-up gives its handler, as the formatter
// makes them: "%(asctime)s - %(name)s [%(levelname)s] %(message)s", and for
// the web-mode logger the same with " [%(user)s]" before the message.
enum class LineLayout { Plain, WithUser };

// Makes the lines of one hand-over. The time of a line is the local time of
// the record's making as logging.Formatter.formatTime shows it: time.localtime
// of the record's `created` (a double, floored to the second as Python
// floors it), strftime "%Y-%m-%d %H:%M:%S", then "," and the record's whole
// milliseconds. The text of a second is made once for the lines of that
// second: a maker lives for one hand-over, during which the host's code
// (which alone would change the time zone) does not run.
class LineMaker {
public:
    // Appends the line of `r` with its "\n"; `levelName` as logging names
    // the level, `user` the record's user field (or the formatter's default).
    // False, with nothing appended, when the time has no local time.
    bool append(std::string& out, LineLayout layout, const Record& r, std::string_view levelName,
                std::string_view user);

private:
    bool appendTime(std::string& out, std::int64_t madeNs);

    std::int64_t second_ = 0;
    bool known_ = false;
    char text_[64] = {};
    std::size_t size_ = 0;
};

// Lines written without a Python record, counted for the tests that must
// know the direct way was taken.
void countDirectLines(std::uint64_t n);
std::uint64_t directLines();

}  // namespace orvanta::log
