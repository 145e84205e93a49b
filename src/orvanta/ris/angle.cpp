// Angle-driven patterns.
#include "orvanta/ris/ris_controller.hpp"

namespace orvanta::ris {

RetType RISController::setRISAngle(const Value&, const Value&, const Value&, bool, PatternPath) {
    return RetType(RetCode::ERROR_METHOD_NOT_SUPPORT, "setRISAngle is not available yet");
}

}  // namespace orvanta::ris
