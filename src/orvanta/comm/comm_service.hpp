// The local communication service: one scanner per interface kind, one open
// connection per serial number, and the few paths that reach an instrument by
// serial number without a device object.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/comm/dev_connection.hpp"
#include "orvanta/comm/scanner.hpp"
#include "orvanta/public/enums.hpp"

namespace orvanta::comm {

class VYXCommService;

// A path that reaches an instrument by serial number without a device
// object. The family it belongs to registers it in its own folder, under the
// name of the service's operation: `static const InstrumentPathRow row{"getXVNStat", ...};`.
using InstrumentPath = std::function<RetType(VYXCommService& service, const std::string& sn, const Value& arg)>;
struct InstrumentPathRow {
    InstrumentPathRow(std::string name, InstrumentPath path);
};

class VYXCommService {
public:
    static constexpr const char* kVersion = "1.1.5";

    // Makes the three scanners (LAN, serial ports, USB) and an empty table.
    VYXCommService();
    // Scanners are released; connections close when their last holder lets
    // them go (a device may still hold one).
    ~VYXCommService();
    VYXCommService(const VYXCommService&) = delete;
    VYXCommService& operator=(const VYXCommService&) = delete;

    RetType queryVer() const;

    // Scans the kinds in `interface` in the order serial ports, USB, LAN and
    // merges their results: RetData is always the list of entries.
    RetType scanDevices(ScanMode scanMode = ScanMode::SCAN_NORMAL, DevInterface interface = DevInterface::LAN);

    // ---- connection table ---------------------------------------------------
    RetType getCommState(const std::string& sn);
    // RetData is the connection itself (a core object).
    RetType getDeviceConn(const std::string& sn);
    // The kind whose scanner's latest entries hold `sn` as their serial
    // number. Throws ValueError when none does.
    DevInterface getDeviceInterface(const std::string& sn);
    RetType connectDevice(const std::string& sn, const std::string& address, DevInterface interface);
    RetType disConnDevice(const std::string& sn);
    RetType sendDevice(const std::string& sn, const Value& cmd, RspType rspType = RspType::RSP_NONE,
                       std::optional<double> userDelay = std::nullopt);
    RetType setConnParam(const std::string& sn, std::optional<double> timeout);

    // ---- instrument paths (of the families that register them) -------------
    RetType getXVNStat(const std::string& sn) { return instrumentPath("getXVNStat", sn, Value()); }
    RetType sendXVNCmd(const std::string& sn, const Value& cmd);
    RetType sendPD(const std::string& sn, const Value& cmd) { return instrumentPath("sendPD", sn, cmd); }
    RetType reInitPD(const std::string& sn) { return instrumentPath("reInitPD", sn, Value()); }
    RetType instrumentPath(std::string_view name, const std::string& sn, const Value& arg);

    // The scanners, in the order LAN, serial ports, USB.
    const std::vector<std::pair<DevInterface, std::shared_ptr<DevScanner>>>& scanners() const { return scanners_; }
    std::shared_ptr<DevScanner> scanner(DevInterface kind) const;
    // Replaces the scanner of one kind (tests hand in scanners with seams).
    void setScanner(DevInterface kind, std::shared_ptr<DevScanner> scanner);
    // Serial numbers of the table, in the order first connected.
    std::vector<std::string> connectedSerials() const;

    const log::Logger& logger() const { return logger_; }

private:
    // The connection of sn, or nullopt after logging the look-up failure.
    std::shared_ptr<DevConnection> lookUp(const std::string& sn, RetType& failure);
    std::shared_ptr<DevConnection> makeConnection(const std::string& sn, const std::string& address,
                                                  DevInterface interface);

    log::Logger logger_;
    std::vector<std::pair<DevInterface, std::shared_ptr<DevScanner>>> scanners_;
    mutable std::mutex mutex_;  // guards the table only; never held while a connection works
    std::vector<std::pair<std::string, std::shared_ptr<DevConnection>>> devConn_;
};

}  // namespace orvanta::comm
