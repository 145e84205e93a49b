// Lists the modules attached through the USB-to-SPI bridge that a family
// claims by the bridge's description.
#pragma once

#include <functional>
#include <string>

#include "orvanta/comm/scanner.hpp"

namespace orvanta::comm {

// A family's modules behind the bridge.
struct UsbModule {
    std::string description;  // the description the bridge is programmed with
    std::int64_t devType = 0;
    // The serial number of a module from the bridge's serial and description.
    std::function<std::string(const std::string& serial, const std::string& description)> serialNumber;
};

// Adds a rule at load time: `static const UsbModuleRow row{UsbModule{...}};`.
struct UsbModuleRow {
    explicit UsbModuleRow(UsbModule module);
};

class USBScanner : public DevScanner {
public:
    USBScanner() : DevScanner(DevInterface::USB) {}

    RetType scan() override;
};

}  // namespace orvanta::comm
