// The delta-frequency table of an up/down converter: one integer, read from
// "<serial>.csv" in the files directory, that the distance between the
// converter's LO and IF frequencies should exceed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"

namespace orvanta::tables {

// A delta file is a few lines; anything larger is refused, not read.
inline constexpr std::size_t kMaxDeltaFileBytes = 1 << 20;

// The delta of a delta file's text, read as comma-separated values: empty
// rows, rows whose first cell is `sn` and rows whose first cell begins with
// "#" are skipped; the first other row's first cell is the delta (an
// optionally signed decimal integer, blanks around it allowed) and ends the
// reading. nullopt when no such row exists. Throws ValueError when the text
// is not UTF-8, a cell is longer than a CSV reader accepts, or the value
// cell is no integer of 64 bits.
std::optional<std::int64_t> readDeltaTable(std::string_view text, std::string_view sn);

class UDDeltaFreqTableManager {
public:
    // Takes the files directory as it is now; reads no file and logs nothing.
    explicit UDDeltaFreqTableManager(std::string sn);

    // Reads the delta file anew. A file that is missing, holds no value or
    // is malformed leaves the value found before in place.
    RetType parse();
    // The value the last successful parse found; 0 before any.
    RetType getUDDeltaFreq() const;

    const std::string& sn() const { return sn_; }
    const std::string& defaultDir() const { return defaultDir_; }

private:
    log::Logger logger_{"UDDeltaTbl"};
    std::string sn_;
    std::string defaultDir_;
    // Threads may parse and read at once: the interpreter lock is let go
    // while the file is read.
    std::atomic<std::int64_t> deltaFreq_{0};
};

}  // namespace orvanta::tables
