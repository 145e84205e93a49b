// Discovery: one scanner per interface kind, each listing the instruments it
// finds as scan entries (scan_entry.hpp).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/comm/scan_entry.hpp"

namespace orvanta::comm {

// Entries found by one scanner, appended from several threads at once.
class ScanEntries {
public:
    void clear();
    void append(ScanEntry entry);
    std::vector<ScanEntry> snapshot() const;
    // The entries' texts, as a scan's result holds them.
    Value toValue() const;

private:
    mutable std::mutex mutex_;
    std::vector<ScanEntry> entries_;
};

class DevScanner {
public:
    explicit DevScanner(DevInterface kind);
    virtual ~DevScanner();
    DevScanner(const DevScanner&) = delete;
    DevScanner& operator=(const DevScanner&) = delete;

    // Scanners whose scan takes options (the LAN's scan mode) offer them
    // through an overload; this one runs with their defaults.
    virtual RetType scan() = 0;

    const log::Logger& logger() const { return logger_; }
    DevInterface kind() const { return kind_; }
    // Entries of this scanner's latest scan, in the order found.
    std::vector<ScanEntry> entries() const { return recvQueue_.snapshot(); }
    // Their texts.
    std::vector<std::string> recvQueue() const;

protected:
    // Keeps an entry of this scanner's kind.
    void found(ScanEntry entry);

    log::Logger logger_;
    DevInterface kind_;
    ScanEntries recvQueue_;
};

}  // namespace orvanta::comm
