// The Ostra's beam commands: one path's "SETBEAM" by theta/phi or by
// azimuth/elevation, and the public steering of a polarisation, synthesised
// ones included, with the converter taking the gain first.
#include <cmath>

#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/fastbeam/records.hpp"
#include "orvanta/ostra/beams.hpp"
#include "orvanta/ostra/ostra.hpp"

namespace orvanta::ostra {

namespace {

// C++ % keeps the sign of the dividend, so a negative remainder gets 360 added and the result is
// always 0..359; for example -90 % 360 is -90, which becomes 270, and 720 becomes 0.
std::int64_t floorMod360(std::int64_t x) {
    const std::int64_t r = x % 360;
    return r < 0 ? r + 360 : r;
}

}  // namespace

// The message is logged at ERROR before it is moved into the reply, so the log line and the
// refusal returned to the caller always carry the same text and code.
RetType Ostra::refuseLogged(RetCode code, std::string message) const {
    logger().log(log::ERROR, message);
    return RetType(code, std::move(message));
}

// nullopt means the gain is accepted. Only the upper bound is tested here; the negated form is not
// used, but isfinite already sends NaN and both infinities to the refusal.
std::optional<RetType> Ostra::checkBeamGain(double gainDb) const {
    // A gain with no number (NaN, infinite) is refused here rather than
    // failing later while it is turned into steps.
    if (std::isfinite(gainDb) && gainDb <= static_cast<double>(MAX_BF_GAIN_DB)) return std::nullopt;
    return refuseLogged(RetCode::ERROR_BF_BEAM, "Invalid gain setting: " + pyfmt::repr(gainDb) +
                                                  " dB (max dB: " + pyfmt::repr(MAX_BF_GAIN_DB) + ")");
}

// Builds the argument in the field order this firmware reads, sends it under "_setBeam" and
// returns the reply unchanged. The shown angles are only for the failure log: the unrounded
// theta/phi on the azimuth/elevation path, so the log shows what was asked rather than what was
// rounded.
RetType Ostra::sendBeam(std::int64_t tmode, std::int64_t theta, std::int64_t phi, double gainDb, std::int64_t offset,
                        double shownTheta, double shownPhi) {
    const std::string setcmd = setBeamArgument(codesFirst(fwVer()), tmode, stageCodes(gainDb), theta, phi, offset);
    logger().debug("Set beam command: {}", setcmd);
    RetType ret = callKey("_setBeam", Value(setcmd));
    if (!ret.isOk())
        logger().error("Failed to set beam: theta={}, phi={} gain_db={} (error: {})", pyfmt::percentD(shownTheta),
                       pyfmt::percentD(shownPhi), pyfmt::fixed(gainDb, 1), static_cast<std::int64_t>(ret.code));
    return ret;
}

// phi is wrapped first, so both the theta limit and the refusal text use the wrapped value; phi =
// -90 is checked and sent as 270.
RetType Ostra::setThetaPhiBeam(std::int64_t tmode, std::int64_t theta, std::int64_t phi, double gainDb,
                               std::optional<std::int64_t> offset) {
    phi = floorMod360(phi);
    const double maxTheta =
        device::maxThetaAtPhi(static_cast<double>(model_.azMax), static_cast<double>(model_.elMax), static_cast<double>(phi));
    // theta must lie in 0..maxTheta, and maxTheta depends on the wrapped phi; an angle refusal is
    // returned before the gain is looked at.
    if (theta < 0 || static_cast<double>(theta) > maxTheta)
        return refuseLogged(RetCode::ERROR_BF_BEAM, "Invalid theta angle: " + pyfmt::repr(theta) + " (max theta=" +
                                                      pyfmt::repr(maxTheta) + " at phi=" + pyfmt::repr(phi) + ")");
    if (auto refused = checkBeamGain(gainDb)) return std::move(*refused);
    return sendBeam(tmode, theta, phi, gainDb, offset.value_or(0), static_cast<double>(theta), static_cast<double>(phi));
}

// Written as !(|x| <= max) so that a NaN angle, for which every comparison is false, is refused
// here too; az = NaN gives the "Invalid angles" refusal.
RetType Ostra::setAzElBeam(std::int64_t tmode, double azimuth, double elevation, double gainDb,
                           std::optional<std::int64_t> offset) {
    if (!(std::fabs(azimuth) <= static_cast<double>(model_.azMax)) ||
        !(std::fabs(elevation) <= static_cast<double>(model_.elMax)))
        return refuseLogged(RetCode::ERROR_BF_BEAM, "Invalid angles: az=" + pyfmt::repr(azimuth) + ", el=" +
                                                      pyfmt::repr(elevation) + " (max az=" + pyfmt::repr(model_.azMax) +
                                                      ", max el=" + pyfmt::repr(model_.elMax) + ")");
    // The conversion yields reals. They are logged at info as computed, rounded half to even by
    // nearestInt only when passed to sendBeam, and kept unrounded for its failure log.
    const auto [theta, phi] = device::azElToThetaPhi(azimuth, elevation);
    logger().info("Convert azimuth={}, elevation={} to theta={}, phi={}", pyfmt::fixed(azimuth, 2),
                  pyfmt::fixed(elevation, 2), pyfmt::fixed(theta, 2), pyfmt::fixed(phi, 2));
    if (auto refused = checkBeamGain(gainDb)) return std::move(*refused);
    return sendBeam(tmode, nearestInt(theta), nearestInt(phi), gainDb, offset.value_or(0), theta, phi);
}

// The steps run in this order: external-control guard, angle kind, polarisation, RF mode, total
// gain range, converter gain of each polarisation involved, then the beam or beams. Every
// converter gain is set before any beam is sent, so a beam refused or failed afterwards leaves the
// converter gain already changed.
RetType Ostra::setBeamAngle(const Value& polar, const Value& rfMode, const BeamDirection& angle, double gainDb) {
    RetType guard = validateNotExternalControl();
    if (!guard.isOk()) return guard;
    if (angle.kind == BeamDirection::Kind::Other)
        return refuseLogged(RetCode::ERROR_INVALID_PARAMETER,
                          "Invalid angle type: " + angle.typeText + ". Must be AzElAngle or ThetaPhiAngle.");
    const std::int64_t pol = host::intOf(polar);
    const std::int64_t mode = host::intOf(rfMode);
    if (!enumFromValue<POLARIZATION_TYPE>(pol))
        return refuseLogged(RetCode::ERROR_INVALID_PARAMETER,
                          "Invalid polarization value: " + pyfmt::str(polar) +
                              ". Valid values: POL.POL_1 (0), POL.POL_2 (1), POL.POL_H (2), POL.POL_V (3), "
                              "POL.POL_RC (4), POL.POL_LC (5)");
    if (mode != static_cast<std::int64_t>(CellRFMode::TX) && mode != static_cast<std::int64_t>(CellRFMode::RX))
        return refuseLogged(RetCode::ERROR_INVALID_PARAMETER, "Invalid RF mode value: " + pyfmt::str(rfMode) +
                                                                ". Valid values: CellRFMode.TX (0), CellRFMode.RX (1)");
    // The negated test refuses NaN as well as anything outside 0..total.
    constexpr std::int64_t total = MAX_UD_GAIN_DB + MAX_BF_GAIN_DB;
    if (!(gainDb >= 0 && gainDb <= static_cast<double>(total)))
        return refuseLogged(RetCode::ERROR_INVALID_PARAMETER, "Invalid gain setting: " + pyfmt::repr(gainDb) +
                                                                " dB. Valid range: 0-" + pyfmt::repr(total) + " dB");
    // The converter takes the gain first. With a 30 dB converter maximum, 35 dB splits into 30 for
    // the converter and 5 for the beamformer, and 20 dB into 20 and 0.
    const GainSplit split = splitGain(gainDb);
    // POL_1 and POL_2 drive one antenna polarisation. Any other valid value drives both with the
    // same converter gain and a second beam offset in phase.
    const bool single = pol == static_cast<std::int64_t>(POLARIZATION_TYPE::POL_1) ||
                        pol == static_cast<std::int64_t>(POLARIZATION_TYPE::POL_2);
    const Value modeNumber(mode);
    const Value pol1(static_cast<std::int64_t>(POLARIZATION_TYPE::POL_1));
    const Value pol2(static_cast<std::int64_t>(POLARIZATION_TYPE::POL_2));
    if (single) {
        RetType ud = setUdGain(Value(pol), modeNumber, split.converter);
        if (!ud.isOk()) return ud;
    } else {
        for (const Value* p : {&pol1, &pol2}) {
            RetType ud = setUdGain(*p, modeNumber, split.converter);
            if (!ud.isOk()) return ud;
        }
    }
    // The transmit mode follows from polarisation and RF mode. An azimuth/elevation direction is
    // read as reals, and a theta/phi direction as integers.
    auto beam = [&](std::int64_t onPol, std::int64_t offset) {
        const auto tmode = static_cast<std::int64_t>(polTRx2TMode(Value(onPol), modeNumber));
        if (angle.kind == BeamDirection::Kind::AzEl)
            return setAzElBeam(tmode, fastbeam::floatOfNumber(angle.first, "azimuth"),
                               fastbeam::floatOfNumber(angle.second, "elevation"), split.beamformer, offset);
        return setThetaPhiBeam(tmode, fastbeam::intOfNumber(angle.first, "theta"),
                               fastbeam::intOfNumber(angle.second, "phi"), split.beamformer, offset);
    };
    if (single) return beam(pol, 0);
    // The offset is looked up only after both converter gains were set, so a polarisation with no
    // entry is refused after those calls.
    const std::optional<std::int64_t> offset = synthesisOffset(pol);
    if (!offset)
        return refuseLogged(RetCode::ERROR_INVALID_PARAMETER, "Unhandled synthesis polarization: " + pyfmt::str(polar));
    // POL_1 gets offset 0 and POL_2 the synthesis offset. POL_2 is not sent when the POL_1 beam
    // fails, and its reply is the one returned.
    RetType first = beam(static_cast<std::int64_t>(POLARIZATION_TYPE::POL_1), 0);
    if (!first.isOk()) return first;
    return beam(static_cast<std::int64_t>(POLARIZATION_TYPE::POL_2), *offset);
}

}  // namespace orvanta::ostra
