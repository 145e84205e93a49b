// Base of the scanners: one per interface kind, each keeping the entries of
// its latest scan ("serial,address,device type[,DFU]").
#pragma once

#include <string>
#include <vector>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"

namespace orvanta::comm {

class DevScanner {
public:
    DevScanner() : logger_("Comm") {}
    virtual ~DevScanner() = default;

    // Scanners without a listening window ignore the mode.
    virtual RetType scan(ScanMode mode = ScanMode::SCAN_NORMAL) = 0;

    const std::vector<std::string>& recvQueue() const { return recvQueue_; }
    const log::Logger& logger() const { return logger_; }

protected:
    // The result's payload is this list as it stands when the scan ends.
    Value queueValue() const {
        Value::List l;
        for (const auto& e : recvQueue_) l.emplace_back(e);
        return Value::list(std::move(l));
    }

    log::Logger logger_;
    std::vector<std::string> recvQueue_;
};

}  // namespace orvanta::comm
