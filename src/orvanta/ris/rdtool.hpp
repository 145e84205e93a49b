// The RIS controller of the RD tool fixture: one 28 GHz module on port 1
// that it is never asked about, no network information, no boot-loader query
// and no firmware-update mode. Everything else is the controller's.
#pragma once

#include "orvanta/ris/ris_controller.hpp"

namespace orvanta::ris {

class RISRdtool : public RISController {
public:
    using RISController::RISController;

    void initDevCmd() override;
    std::string typeName() const override { return "RISRdtool"; }

    // The built-in module, the frequency configuration rebuilt from it; sends nothing.
    RetType getRISModuleInfo() override;
    RetType getNetInfo() override;

protected:
    void onConstructed() override;
};

}  // namespace orvanta::ris
