// Lists the converter modules attached through the USB-to-SPI bridge.
#pragma once

#include "orvanta/comm/scanner.hpp"

namespace orvanta::comm {

class USBScanner : public DevScanner {
public:
    USBScanner() : DevScanner(DevInterface::USB) {}

    // Bridges programmed for a converter module carry this description.
    static constexpr const char* kModuleDescription = "Vesk-0620";

    RetType scan() override;
};

}  // namespace orvanta::comm
