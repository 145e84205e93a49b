// The applied beam of one path read back, and all beams of one path's
// beamformer ICs switched on or off.
#include <cmath>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/device/operation.hpp"
#include "orvanta/fastbeam/records.hpp"
#include "orvanta/ostra/ostra.hpp"
#include "orvanta/ostra/path_checks.hpp"
#include "orvanta/ostra/replies.hpp"

namespace orvanta::ostra {

namespace {

std::string pathNumber(const Value& args) { return pyfmt::repr(static_cast<std::int64_t>(pathOf(args))); }

// The instrument reports theta and phi; the read-back gives azimuth and
// elevation as magnitudes, which is what the EIRP estimate needs of it.
RetType readAngle(const device::Device& d, const Value&, RetType reply) {
    const auto [theta, phi] = readThetaPhi(reply.data);
    // The sine of an infinite angle is no number: the conversion refuses it
    // as the host's math does, instead of reading back a beam of NaNs.
    if (std::isinf(theta) || std::isinf(phi)) throw ValueError("math domain error");
    auto [az, el] = device::thetaPhiToAzEl(theta, phi);
    az = std::fabs(az);
    el = std::fabs(el);
    if (d.logger().enabled(log::DEBUG))
        d.logger().debug("Convert theta={}, phi={} to azimuth={}, elevation={}", pyfmt::fixed(theta, 2),
                         pyfmt::fixed(phi, 2), pyfmt::fixed(az, 2), pyfmt::fixed(el, 2));
    return RetType::ok(Value(fastbeam::AnglePair::make(fastbeam::AnglePair::Kind::AzEl, Value(az), Value(el))));
}

const char* trueFalse(const Value& args) { return args.asList()[2].asBool() ? "True" : "False"; }

const device::Operation beamAngle{
    .key = "_getBeamAngle",
    .format = [](const Value& a) { return Value(pathNumber(a)); },
    .guards = {externalControlRefusal},
    .failCode = RetCode::ERROR_BF_PHASE,
    .failText = [](const Value& a, const RetType& r) {
        return "Failed to get beam angle for polar " + pyfmt::str(a.asList()[0]) + " and rf_mode " +
               pyfmt::str(a.asList()[1]) + " (error: " + pyfmt::str(Value(r.code)) + ")";
    },
    .readOn = readAngle,
};

const device::Operation bficEnable{
    .key = "_setAllBficEnable",
    .format = [](const Value& a) { return Value(pathNumber(a) + (a.asList()[2].asBool() ? ",1" : ",0")); },
    .guards = {externalControlRefusal, polarRefusal, rfModeRefusal},
    .failText = [](const Value& a, const RetType& r) {
        return fmt::format("Failed to set all BFIC beams enable: {} (error: {})", trueFalse(a), r.value());
    },
    .note = [](const device::Device& d, const Value& a, const Value&) {
        if (d.logger().enabled(log::DEBUG))
            d.logger().debug("Set all BFIC beams enable: polar={}, rf_mode={}, enable={}", pyfmt::str(a.asList()[0]),
                             pyfmt::str(a.asList()[1]), trueFalse(a));
    },
};

}  // namespace

RetType Ostra::getBeamAngle(const Value& polar, const Value& rfMode) {
    return device::runOperation(*this, beamAngle, Value::list({polar, rfMode}));
}

RetType Ostra::setAllBficEnable(const Value& polar, const Value& rfMode, bool enable) {
    return device::runOperation(*this, bficEnable, Value::list({polar, rfMode, Value(enable)}));
}

}  // namespace orvanta::ostra
