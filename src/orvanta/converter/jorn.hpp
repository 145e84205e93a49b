// The Jorn converter board: the core's text command set, two serial numbers
// (the board's and its converter module's), the LO configuration, a 100 MHz
// external reference and a firmware-update mode.
#pragma once

#include "orvanta/converter/ud_converter.hpp"

namespace orvanta::converter {

class Jorn : public UDConverter {
public:
    using UDConverter::UDConverter;
    explicit Jorn(RestoreTag t) : UDConverter(t) {}

    std::string typeName() const override { return "Jorn"; }

    void initDevCmd() override;
    void onConstructed() override;

    RetType querySN() override { return querySN(UD_SN_TYPE::HOLLIN_UNIT); }
    RetType querySN(UD_SN_TYPE snType);
    RetType getLOConfig(bool returnIntValue);
    RetType setLOConfig(UD_LO_CONFIG config);
};

}  // namespace orvanta::converter
