#include "orvanta/ostra/eirp.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/fastbeam/records.hpp"
#include "orvanta/ostra/ostra.hpp"
#include "orvanta/ostra/replies.hpp"

namespace orvanta::ostra {

double outputPowerDbm(const std::vector<double>& powersDbm) {
    double sum = 0.0;
    for (double p : powersDbm) sum += std::pow(10.0, p / 10);
    if (sum > 0) return 10 * std::log10(sum);
    return -std::numeric_limits<double>::infinity();
}

double bandExponent(std::int64_t loFreqKhz) {
    if (loFreqKhz < 27000000) return 1.1;
    if (loFreqKhz < 28500000) return 1.2;
    return 1.3;
}

double scanLossDb(double azimuth, double elevation, std::int64_t loFreqKhz) {
    // round() of an angle that is no number has no integer: an unreadable
    // beam gives no estimate (the floor of the formula would pass for one).
    if (std::isnan(azimuth) || std::isnan(elevation)) throw ValueError("cannot convert float NaN to integer");
    if (pyfmt::roundHalfEven(azimuth) == 60 && pyfmt::roundHalfEven(elevation) == 30) return -14;
    constexpr double kRad = std::numbers::pi / 180.0;
    const double sa = std::sin(azimuth * kRad), se = std::sin(elevation * kRad);
    const double s = (1 - sa * sa) - se * se;
    double c = s > 0.0 ? std::sqrt(s) : 0.0;
    if (!(c > 1e-12)) c = 1e-12;
    return (bandExponent(loFreqKhz) * 10) * std::log10(c);
}

namespace {

// polar == POL_1 or polar == POL_2, as the host compares numbers (a truth
// value or a real of that value is equal; text never is).
std::optional<std::int64_t> singlePolarisation(const Value& polar) {
    double n;
    if (polar.isBool()) n = polar.asBool() ? 1 : 0;
    else if (polar.isNumber()) n = polar.asDouble();
    else if (polar.isEnum() && polar.asEnumValue().type->isInteger()) n = static_cast<double>(polar.asEnumValue().value);
    else return std::nullopt;
    if (n == 0) return 0;
    if (n == 1) return 1;
    return std::nullopt;
}

// The polarisation as POLARIZATION_TYPE's own call takes it
// (host::memberNumber): a value equal to a member (a real, a Fraction, a
// NumPy integer) is that member, and what the call refuses raises its
// refusal. An integer and a member stay as given, for the messages.
Value polarisationOf(const Value& polar) {
    if (polar.isInt() || (polar.isEnum() && polar.asEnumValue().type == &enumInfo<POLARIZATION_TYPE>())) return polar;
    if (auto member = host::memberNumber<POLARIZATION_TYPE>(polar)) return Value(*member);
    return polar;
}

}  // namespace

RetType Ostra::estimateEIRP(const Value& given) {
    RetType guard = validateNotExternalControl();
    if (!guard.isOk()) return guard;
    const Value polar = polarisationOf(given);
    const std::optional<std::int64_t> pol = singlePolarisation(polar);
    if (!pol)
        return refuseLogged(RetCode::ERROR_INVALID_PARAMETER,
                          "Invalid polarization for EIRP estimation: " + pyfmt::str(polar) + ". Must be POL_1 or POL_2.");
    RetType mode = getRFMode();
    if (!mode.isOk())
        return refuseLogged(RetCode::ERROR,
                          "Failed to get RF mode for EIRP estimation (error: " + pyfmt::str(Value(mode.code)) + ")");
    std::string modeName;
    if (const Value* named = mode.data.isMap() ? mode.data.find("mode") : nullptr) modeName = pyfmt::str(*named);
    else if (mode.data.isEnum()) modeName = mode.data.asEnumValue().type->memberNameOf(mode.data.asEnumValue().value);
    else modeName = pyfmt::str(mode.data);
    if (modeName != "TX") {
        std::string msg = "EIRP estimation is only applicable in TX mode, current mode: " + modeName;
        logger().log(log::WARNING, msg);
        return RetType(RetCode::ERROR_BF_STATE, std::move(msg));
    }
    RetType lo = getLoFreq();
    if (!lo.isOk())
        return refuseLogged(RetCode::ERROR_UD_FREQ,
                          "Failed to get LO frequency for EIRP estimation (error: " + pyfmt::str(Value(lo.code)) + ")");
    const std::string loText = lo.data.isText() ? lo.data.asText() : pyfmt::str(lo.data);
    // Only the band is taken from it: a frequency past 64 bits, which int()
    // still reads, lies beyond every threshold on its side of zero.
    const StatusCode loRead = readStatusCode(Value(loText));
    const std::int64_t loFreq = loRead.number.value_or(loRead.shown.front() == '-'
                                                           ? std::numeric_limits<std::int64_t>::min()
                                                           : std::numeric_limits<std::int64_t>::max());

    const auto tmode = static_cast<std::int64_t>(*pol == 0 ? OstraTMode::TX_A : OstraTMode::TX_B);
    RetType powers = getAntEleEirpList(tmode);
    if (!powers.isOk()) return powers;
    std::vector<double> dbm;
    for (const Value& p : powers.data.asList()) dbm.push_back(p.asDouble());
    const double output = outputPowerDbm(dbm);
    const bool debug = logger().enabled(log::DEBUG);
    if (debug) logger().debug("Total RF output power from BFIC Pdet: {} dBm", pyfmt::fixed(output, 3));

    const double arrayGain = model_.arrayGain;
    // Both by their int(), as the read-back takes its arguments.
    RetType angle = getBeamAngle(Value(std::make_shared<host::IntArg>(polar)),
                                 Value(std::make_shared<host::IntArg>(Value(CellRFMode::TX))));
    auto azEl = angle.data.objectAs<fastbeam::AnglePair>();
    if (!azEl || azEl->items().size() != 2)
        return refuseLogged(RetCode::ERROR, "Failed to get beam angle for EIRP estimation");
    const double scanLoss = scanLossDb(azEl->items()[0].asDouble(), azEl->items()[1].asDouble(), loFreq);
    const double af = arrayGain + scanLoss;
    if (debug)
        logger().debug("Array gain: {} dB, Scan loss: {} dB, Total AF: {} dB", pyfmt::fixed(arrayGain, 3),
                       pyfmt::fixed(scanLoss, 3), pyfmt::fixed(af, 3));
    const double eirp = (output + af) + model_.elementPattern;
    if (debug) logger().debug("Estimated EIRP: {} dBm", pyfmt::fixed(eirp, 3));
    return RetType::ok(Value(eirp));
}

}  // namespace orvanta::ostra
