// Finds power detectors on serial ports: every port whose USB ids are those
// of the detectors' adapters is opened, asked "IDN?\n" and its answer checked.
// The port list comes through a narrow seam so that tests can hand in a
// pseudo-terminal with the adapters' ids; the real lister reads sysfs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/comm/scanner.hpp"

namespace orvanta::comm {

struct PortInfo {
    std::string device;
    std::string description;
    std::string hwid;  // "USB VID:PID=XXXX:YYYY ..." for USB adapters, else "n/a"
};

using PortLister = std::function<std::vector<PortInfo>()>;

// Every tty under <sysRoot>/sys/class/tty that belongs to a device (virtual
// consoles and pseudo-terminals have none; legacy platform UARTs are left
// out), named /dev/<name>.
std::vector<PortInfo> listSerialPorts(const std::string& sysRoot = "/");

class ComPortScanner : public DevScanner {
public:
    static constexpr int kBaudrate = 115200;
    static constexpr double kTimeout = 0.5;
    static constexpr int kTries = 3;

    ComPortScanner();

    RetType scan() override;

    // Empty restores the real lister.
    void setPortLister(PortLister lister);

private:
    bool probe(const PortInfo& port);

    PortLister lister_;
};

}  // namespace orvanta::comm
