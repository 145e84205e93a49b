// Gain and phase steps, the per-path checks, and the converter's gain.

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/device/operation.hpp"
#include "orvanta/ostra/beams.hpp"
#include "orvanta/ostra/ostra.hpp"
#include "orvanta/ostra/path_checks.hpp"

namespace orvanta::ostra {

namespace {

// Converts as the host's int() does, so a value with no integer raises here rather than being
// refused.
std::int64_t number(const Value& v) { return host::intOf(v); }

// Arguments arrive as the list (polar, rfMode, gain), built in that order by setUdGain.
double gainOf(const Value& args) { return args.asList()[2].asDouble(); }

std::optional<RetType> gainRefusal(const device::Device&, const Value& args) {
    // The accepted range is closed: 0 and 30 dB both pass.
    const double gain = gainOf(args);
    // NaN fails both comparisons: it is refused as out of range rather than
    // reaching the step arithmetic.
    if (gain >= 0 && gain <= static_cast<double>(MAX_UD_GAIN_DB)) return std::nullopt;
    return RetType(RetCode::ERROR_INVALID_PARAMETER, "Invalid TX gain: " + pyfmt::repr(gain) + " dB. Valid range: 0-" +
                                                         pyfmt::repr(MAX_UD_GAIN_DB) + " dB");
}

// The guards run in list order, so an invalid polarisation is reported before an invalid RF mode,
// and both before the gain; the line sent is "path,steps".
const device::Operation udGain{
    .key = "_setUdicAtt",
    .format = [](const Value& a) {
        // The converter takes attenuation steps, counted down from 200 at 0 dB gain. For example,
        // 10 dB is 40 quarter-dB steps, so 160 is sent; 30 dB sends 80.
        const std::int64_t steps = MAX_UD_GAIN_STEPS - Ostra::dB2Step(gainOf(a), "UD");
        return Value(pyfmt::repr(static_cast<std::int64_t>(pathOf(a))) + "," + pyfmt::repr(steps));
    },
    .guards = {polarRefusal, rfModeRefusal, gainRefusal},
    .failCode = RetCode::ERROR,
    .failText = [](const Value& a, const RetType& r) {
        return "Failed to set UD gain: " + pyfmt::repr(gainOf(a)) + " dB (error: " + pyfmt::str(Value(r.code)) + ")";
    },
    .note = [](const device::Device& d, const Value&, const Value& line) {
        // The command text is only formatted when debug logging is on.
        if (d.logger().enabled(log::DEBUG)) d.logger().debug("Set UD gain command: {}", pyfmt::str(line));
    },
};

}  // namespace

// Both arguments are converted before the polarisation is compared, so an unconvertible RF mode
// raises even when the polarisation is valid.
std::optional<RetType> polarRefusal(const device::Device&, const Value& args) {
    const Value& polar = args.asList()[0];
    const std::int64_t pol = number(polar);
    // The result is discarded; the call is made only so that the RF mode's conversion error, if
    // any, comes first.
    number(args.asList()[1]);
    const auto p1 = static_cast<std::int64_t>(POLARIZATION_TYPE::POL_1);
    const auto p2 = static_cast<std::int64_t>(POLARIZATION_TYPE::POL_2);
    if (pol == p1 || pol == p2) return std::nullopt;
    return RetType(RetCode::ERROR_INVALID_PARAMETER, "Invalid polarization value: " + pyfmt::str(polar) +
                                                         ". Valid values: POL.POL_1 (" + pyfmt::repr(p1) +
                                                         "), POL.POL_2 (" + pyfmt::repr(p2) + ")");
}

std::optional<RetType> rfModeRefusal(const device::Device&, const Value& args) {
    const Value& rfMode = args.asList()[1];
    const std::int64_t mode = number(rfMode);
    const auto tx = static_cast<std::int64_t>(CellRFMode::TX);
    const auto rx = static_cast<std::int64_t>(CellRFMode::RX);
    if (mode == tx || mode == rx) return std::nullopt;
    return RetType(RetCode::ERROR_INVALID_PARAMETER, "Invalid RF mode value: " + pyfmt::str(rfMode) +
                                                         ". Valid values: CellRFMode.TX (" + pyfmt::repr(tx) +
                                                         "), CellRFMode.RX (" + pyfmt::repr(rx) + ")");
}

OstraTMode pathOf(const Value& args) { return polTRx2TMode(args.asList()[0], args.asList()[1]); }

// For example, 7.3 dB on "UD" is 29.2, which rounds to 29; 0.125 dB is exactly 0.5, which ties to
// 0.
std::int64_t Ostra::dB2Step(double dB, std::string_view ic) {
    double x = 0;
    if (ic == "UD") x = dB * 4;
    else if (ic == "BF") x = dB * 2;
    else throw ValueError("Unknown IC type: " + std::string(ic));
    return nearestInt(x);
}

// For example, 90 degrees is 16 steps; 8.4375 degrees is 1.5, which ties to 2.
std::int64_t Ostra::deg2Step(double deg) { return nearestInt(deg / 5.625); }

RetType Ostra::setUdGain(const Value& polar, const Value& rfMode, double gainDb) {
    return device::runOperation(*this, udGain, Value::list({polar, rfMode, Value(gainDb)}));
}

}  // namespace orvanta::ostra
