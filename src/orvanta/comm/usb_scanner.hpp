// Lists the converter modules attached through the USB-to-SPI bridge.
#pragma once

#include "orvanta/comm/dev_scanner.hpp"

namespace orvanta::comm {

class USBScanner : public DevScanner {
public:
    // Bridges programmed for a converter module carry this description.
    static constexpr const char* kModuleDescription = "Vesk-0620";

    // Enumeration has no listening window: the mode is ignored.
    RetType scan(ScanMode mode = ScanMode::SCAN_NORMAL) override;
};

}  // namespace orvanta::comm
