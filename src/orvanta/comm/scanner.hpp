// Discovery: one scanner per interface kind, each listing the instruments it
// finds as scan entries "SN,address,dev_type[,DFU]".
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"

namespace orvanta::comm {

// One scan entry read back into its fields.
struct ScanEntry {
    std::string sn;
    std::string address;
    std::int64_t devType = 0;
    bool dfu = false;
};

// Reads "SN,address,dev_type" or "SN,address,dev_type,DFU". Entries come from
// whatever answers on the network, so anything else is refused: another field
// count, an empty or non-printable field, a type that is not a decimal number.
std::optional<ScanEntry> parseScanEntry(std::string_view text);

// Dotted-quad IPv4 address text, nothing else.
bool isIPv4Address(std::string_view text);

// Entries found by one scanner, appended from several threads at once.
class ScanEntries {
public:
    void clear();
    void append(std::string entry);
    std::vector<std::string> snapshot() const;
    Value toValue() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class DevScanner {
public:
    DevScanner();
    virtual ~DevScanner();
    DevScanner(const DevScanner&) = delete;
    DevScanner& operator=(const DevScanner&) = delete;

    // Scanners whose scan takes options (the LAN's scan mode) offer them
    // through an overload; this one runs with their defaults.
    virtual RetType scan() = 0;

    const log::Logger& logger() const { return logger_; }
    // Entries of this scanner's latest scan, in the order found.
    std::vector<std::string> recvQueue() const { return recvQueue_.snapshot(); }

protected:
    log::Logger logger_;
    ScanEntries recvQueue_;
};

}  // namespace orvanta::comm
