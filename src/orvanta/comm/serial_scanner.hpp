// Finds instruments on serial ports: every port whose USB ids are those of a
// family's adapters is opened, asked the family's query and its answer read
// by the family's rule (registered from the family's folder).
// The port list comes through a narrow seam so that tests can hand in a
// pseudo-terminal with the adapters' ids; the real lister reads sysfs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/comm/scan_entry.hpp"
#include "orvanta/comm/scanner.hpp"

namespace orvanta::comm {

struct PortInfo {
    std::string device;
    std::string description;
    std::string hwid;  // "USB VID:PID=XXXX:YYYY ..." for USB adapters, else "n/a"
};

using PortLister = std::function<std::vector<PortInfo>()>;

// What a family's rule makes of one answer line (blanks and line ends gone):
// the instrument's entry (as readScanEntry or entryFromAnswer make it) and
// the line to log on success; else no entry and the warning to log before
// the next try.
struct ProbeVerdict {
    std::optional<ScanEntry> entry;
    std::string message;
};

// How a family recognises its instruments on a serial port.
struct SerialProbe {
    std::vector<std::string> usbIds;  // found inside the port's hwid, e.g. "VID:PID=1A86:7523"
    std::string query;
    std::function<ProbeVerdict(const std::string& answer, const std::string& port)> read;
};

// Adds a rule at load time: `static const SerialProbeRow row{SerialProbe{...}};`.
struct SerialProbeRow {
    explicit SerialProbeRow(SerialProbe probe);
};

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
    bool probe(const PortInfo& port, const SerialProbe& rule);

    PortLister lister_;
};

}  // namespace orvanta::comm
