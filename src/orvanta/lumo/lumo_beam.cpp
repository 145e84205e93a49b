// Beam steering: the phase matrix of a direction, the beam check the beam
// store calls back, steering by angle and the read-back of the requested
// gains and phases. The beam table is in lumo_beam_table.cpp.
#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include <fmt/format.h>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/real_groups.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/lumo/lumo.hpp"

namespace orvanta::lumo {

using checked::item;
using host::memberName;

namespace {

// int(x) of a finite real, written as the host writes it.
std::string truncatedReal(double x) { return host::truncatedText(Value(x)); }



// The host's math.radians / math.degrees, to the last bit.
double radians(double x) { return x * (std::numbers::pi / 180.0); }
double degrees(double x) { return x * (180.0 / std::numbers::pi); }

const Value& kitField(const Value& kit, std::string_view name) {
    const Value* v = kit.isMap() ? kit.find(name) : nullptr;
    if (!v) throw KeyError("'" + std::string(name) + "'");
    return *v;
}

}  // namespace

// ---- the phase matrix --------------------------------------------------------------

RetType Lumo::phaseMatrix(const Value& theta, const Value& phi, PhaseMatrix& out) {
    // When the call comes in through the library, this names it for the tag that getFuncName reads
    // back below for the debug line.
    if (utils::fromLib()) utils::setFuncName("AngleToPhaseMatrix");
    try {
        const double freq = freqGHz();
        // The zero frequency is checked first so that it raises the host's ZeroDivisionError text
        // rather than producing an infinite wavelength.
        if (freq == 0.0) throw Failure("ZeroDivisionError", "float division by zero");
        // This is the wavelength in millimetres for a frequency in GHz, with the speed of light
        // taken as 3e8 m/s; 28 GHz gives about 10.71.
        const double lumda = (3 * 100.0) / freq;
        if (!aakitMgt_) throw AttributeError("'NoneType' object has no attribute 'getAAKitInfo'");
        // Only the spacing is read: a kit of many elements is not copied.
        double spacingX = 0, spacingY = 0;
        // Only a failure reported by the kit lookup is returned as it stands. A missing or
        // malformed SPACING throws from inside the callback and ends in the catch below as
        // ERROR_BF_PHASE.
        RetType kit = aakitMgt_->withSelectedKit([&](const Value& k) {
            const Value& spacing = kitField(k, "SPACING");
            if (!spacing.isList() || spacing.asList().size() != 2)
                throw ValueError("SPACING must hold exactly two values");
            spacingX = host::real(spacing.asList()[0], "spacing");
            spacingY = host::real(spacing.asList()[1], "spacing");
        });
        if (!kit.isOk()) return kit;
        const double t = host::real(theta, "theta");
        const double p = host::real(phi, "phi");

        // This is the phase step between neighbouring elements, 360·spacing/λ·sinθ·cosφ in degrees
        // (sinφ for Y). With half-wavelength spacing, θ=30 and φ=0, X is 90 and Y is 0.
        double phaseDiffX = degrees(2 * spacingX * std::numbers::pi / lumda * std::sin(radians(t)) * std::cos(radians(p)));
        double phaseDiffY = degrees(2 * spacingY * std::numbers::pi / lumda * std::sin(radians(t)) * std::sin(radians(p)));
        // Steep beams lose gain at the edge of the array; a slope from 31
        // degrees on widens the steps. Dual-polarisation arrays need none.
        if (std::fabs(t) > 30 && layout_.polarizations < 2) {
            const double largeAngleParamter = 0.015;
            const double magicFactor = 1 + largeAngleParamter * (std::fabs(t) - 31);
            phaseDiffX *= magicFactor;
            phaseDiffY *= magicFactor;
        }
        const std::string tag = utils::getFuncName(std::string_view("_convertAngleToPhaseMatrix"));
        logger().debug("[{}] PhaseDiff, X:{:.6f}, Y:{:.6f}", tag, phaseDiffX, phaseDiffY);

        // This guards the division into rows just below.
        if (layout_.channelsPerRow == 0) throw Failure("ZeroDivisionError", "division by zero");
        if (auto large = layoutTooLarge()) return fail(RetCode::ERROR_BF_PHASE, *large);
        // The floating quotient is truncated, so a remainder is dropped: 16 channels at 4 per row
        // give 4 rows, while 6 at 4 per row give 1.
        const auto rows = static_cast<std::int64_t>(static_cast<double>(layout_.channelsPerIc) /
                                                    static_cast<double>(layout_.channelsPerRow));
        // This is asked once, so the innermost loop does not query the logger for every element.
        const bool perElement = logger().enabled(log::DEBUG);
        const std::int64_t perRow = layout_.channelsPerRow;
        out.perIc = rows > 0 && perRow > 0 ? static_cast<std::size_t>(rows * perRow) : 0;
        std::size_t ics = 0, count = 0;
        // Chains with zero or negative IC counts add nothing, as the loops below skip them. A size
        // that overflows is thrown as bad_alloc, which the catch turns into ERROR_BF_PHASE.
        for (std::int64_t n : layout_.chainIcMap)
            if (n > 0 && __builtin_add_overflow(ics, static_cast<std::size_t>(n), &ics)) throw std::bad_alloc();
        if (__builtin_mul_overflow(ics, out.perIc, &count)) throw std::bad_alloc();
        out.phases.resize(count);
        // The buffer is filled chain by chain, then IC, row and channel. phaseMatrixTree and
        // RealGroups read it back in that same order.
        double* next = out.phases.data();
        // baseY is never reset, so the Y phase keeps growing across ICs and chains. With
        // phaseDiffY 10 and 2 rows per IC, the second IC starts at 20.
        double baseY = 0;
        for (std::size_t c = 0; c < layout_.chainIcMap.size(); ++c) {
            for (std::int64_t i = 0; i < layout_.chainIcMap[c]; ++i) {
                for (std::int64_t r = 0; r < rows; ++r) {
                    for (std::int64_t ch = 0; ch < perRow; ++ch) {
                        const double phase = baseY + static_cast<double>(ch) * phaseDiffX;
                        *next++ = phase;
                        if (perElement)
                            logger().debug("phase c{}/ic{}/r{}/ch{}: {:>10.6f}", c, i, r, ch, phase);
                    }
                    baseY = baseY + phaseDiffY;
                }
            }
        }
        return RetType();
    } catch (const std::exception& e) {
        logger().exception("exception", e);
        return RetType(RetCode::ERROR_BF_PHASE, "exception");
    }
}

// The flat phases are rebuilt as nested lists: chains, then their ICs, then perIc phases each.
RetType Lumo::convertAngleToPhaseMatrix(const Value& theta, const Value& phi) {
    PhaseMatrix flat;
    RetType ret = phaseMatrix(theta, phi, flat);
    if (!ret.isOk()) return ret;
    try {
        return RetType::ok(phaseMatrixTree(flat));
    } catch (const std::exception& e) {
        logger().exception("exception", e);
        return RetType(RetCode::ERROR_BF_PHASE, "exception");
    }
}

// The flat buffer is kept as it is and handed to RealGroups with each chain's IC count (negative
// counts as 0, as phaseMatrix counted them) and the per-IC size. No per-element Values are built.
RetType Lumo::phaseMatrixFlat(const Value& theta, const Value& phi) {
    PhaseMatrix flat;
    RetType ret = phaseMatrix(theta, phi, flat);
    if (!ret.isOk()) return ret;
    try {
        std::vector<std::size_t> ics;
        ics.reserve(layout_.chainIcMap.size());
        for (std::int64_t n : layout_.chainIcMap) ics.push_back(n > 0 ? static_cast<std::size_t>(n) : 0);
        return RetType::ok(Value(std::make_shared<RealGroups>(std::move(flat.phases), std::move(ics), flat.perIc)));
    } catch (const std::exception& e) {
        logger().exception("exception", e);
        return RetType(RetCode::ERROR_BF_PHASE, "exception");
    }
}

// This relies on flat.phases holding exactly the sum of positive chain counts times perIc entries,
// which is how phaseMatrix sized it.
Value Lumo::phaseMatrixTree(const PhaseMatrix& flat) const {
    Value::List matrix;
    matrix.reserve(layout_.chainIcMap.size());
    const double* next = flat.phases.data();
    for (std::int64_t n : layout_.chainIcMap) {
        Value::List perChain;
        if (n > 0) perChain.reserve(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) {
            Value::List perIC;
            perIC.reserve(flat.perIc);
            for (std::size_t k = 0; k < flat.perIc; ++k) perIC.emplace_back(*next++);
            perChain.emplace_back(std::move(perIC));
        }
        matrix.emplace_back(std::move(perChain));
    }
    return Value(std::move(matrix));
}

// ---- the beam check ------------------------------------------------------------------

RetType Lumo::checkBeam(const Value& mode, const Value& gainDb, const Value& theta, const Value& phi,
                        std::optional<POLARIZATION> polar) {
    // The beam check needs the AAKIT table stage to have been reached, and fails with
    // ERROR_BF_AAKIT otherwise.
    if (!checkState(DevInitState::ST_AAKIT_TABLE))
        return RetType(RetCode::ERROR_BF_AAKIT, "Invalid state while checkBeam");
    if (!aakitMgt_) throw AttributeError("'NoneType' object has no attribute 'getAAKitInfo'");
    RetType ret = aakitMgt_->getAAKitInfo();
    if (!ret.isOk()) return ret;
    const Value aakit = ret.data;

    if (!phi.isNumber() && !phi.isBool()) throw TypeError("phi must be a real number, not " + phi.typeName());
    if (layout_.channelsPerRow == 0) throw Failure("ZeroDivisionError", "division by zero");
    Value phiNorm;
    // One board with one row: only the two halves of the plane tell apart.
    if (layout_.boards == 1 && static_cast<double>(layout_.channelsPerIc) / static_cast<double>(layout_.channelsPerRow) == 1) {
        phiNorm = phaseDegShift(phi, 180);
    } else if (phi.isFloat()) {
        // The host's float %: the divisor's sign, and a zero is +0.0.
        double r = std::fmod(phi.asDouble(), 360.0);
        // -0.0 compares equal to 0.0, so this assignment is what drops the sign.
        if (r == 0.0) r = 0.0;
        else if (r < 0) r += 360.0;
        phiNorm = Value(r);
    } else {
        std::int64_t n = phi.isBool() ? std::int64_t{phi.asBool()} : phi.asInt();
        // C++ % truncates toward zero: -30 % 360 is -30, and adding 360 gives 330.
        n %= 360;
        if (n < 0) n += 360;
        phiNorm = Value(n);
    }

    // The second item of STEERING_H is the largest |theta| accepted. Anything beyond it fails with
    // ERROR_BF_BEAM and the theta truncated in the message.
    const Value& steering = kitField(aakit, "STEERING_H");
    const double thetaMax = host::real(item(steering, 1), "STEERING_H");
    const double t = host::real(theta, "theta");
    if (std::fabs(t) > thetaMax) {
        // An infinite theta cannot be truncated for the message, so it raises the host's int()
        // error instead.
        if (!std::isfinite(t)) throw ValueError("cannot convert float " + pyfmt::repr(t) + " to integer");
        ret.code = RetCode::ERROR_BF_BEAM;
        ret.msg = "Set BeamAngle: Invalid theta: " + truncatedReal(t);
        logger().log(log::ERROR, *ret.msg);
        return ret;
    }

    // An enum member gives its value and a plain int is used as it is. None leaves the mode empty
    // for checkDR.
    std::optional<std::int64_t> modeNumber;
    if (mode.isEnum()) modeNumber = mode.asEnumValue().value;
    else if (mode.isInt()) modeNumber = mode.asInt();
    else if (!mode.isNone()) throw TypeError("mode must be an RF mode member, not " + mode.typeName());
    ret = checkDR(modeNumber, host::real(gainDb, "gain_db"), polar);
    if (!ret.isOk()) return ret;
    // setBeamAngle reads back these three items by position: the gain, theta as given, and the
    // normalised phi.
    ret.data = Value(Value::List{gainDb, theta, phiNorm}, true);
    return ret;
}

// ---- steering by angle ----------------------------------------------------------------------

RetType Lumo::setBeamAngle(const BeamAngleRequest& request) {
    // When the device refuses beam setting under a custom calibration, that refusal is returned
    // before anything is read.
    if (auto refused = denyWhenCustomCalibration("setBeamAngle")) return std::move(*refused);
    const Value& gainDb = request.gainDb;
    const Value& theta = request.theta;
    const Value& phi = request.phi;
    const Value& polar = request.polar;
    Value mode = request.mode;
    // Without a mode, the device's current RF mode is used. An int is looked up among CellRFMode
    // members on dual-polarisation layouts and RFMode members otherwise. An unknown number fails
    // with ERROR_BF_RFMODE.
    if (mode.isNone()) {
        RetType rf = getRFMode();
        if (!rf.isOk()) return rf;
        mode = rf.data;
    } else if (mode.isInt()) {
        // A mode number names the member of the device's own kind of mode.
        std::optional<Value> m;
        if (layout_.polarizations > 1) {
            if (auto cell = enumFromValue<CellRFMode>(mode.asInt())) m = Value(*cell);
        } else if (auto rf = enumFromValue<RFMode>(mode.asInt())) {
            m = Value(*rf);
        }
        if (!m) return fail(RetCode::ERROR_BF_RFMODE, "Invalid RF mode: " + pyfmt::repr(mode));
        mode = *m;
    }
    if (!mode.isEnum()) throw TypeError("mode must be an RF mode member, not " + mode.typeName());
    const ICModeResult ic = getICRFMode(mode);
    if (!ic.ok()) return *ic.failure;
    const ICMode icMode = ic.mode;
    const std::string modeName = memberName(mode);

    std::optional<POLARIZATION> pol;
    std::vector<std::string> selected;
    // The polarisation is read as flags. Each of HORIZON and VERTICAL present adds its subtree
    // name, so a value carrying both selects both.
    if (layout_.polarizations > 1) {
        pol = host::memberNumber<POLARIZATION>(polar);
        if (!pol) throw ValueError(pyfmt::repr(polar) + " is not a valid POLARIZATION");
        for (POLARIZATION p : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL})
            if (flagHas(*pol, p)) selected.emplace_back(enumName(p));
    }

    RetType ret = checkBeam(mode, gainDb, theta, phi, pol);
    if (!ret.isOk()) return ret;
    const Value gain = item(ret.data, 0);
    const Value t = item(ret.data, 1);
    const Value p = item(ret.data, 2);
    RetType mtx = convertAngleToPhaseMatrix(t, p);
    if (!mtx.isOk()) return mtx;

    // Written into copies first: a tree that does not fit the layout leaves
    // _ui_config as it was. Each polarisation gets its own matrix.
    Value modeTree = checked::key(uiConfig_, modeName);
    std::vector<Value*> configs;
    if (layout_.polarizations > 1) {
        for (const std::string& name : selected) configs.push_back(&checked::key(modeTree, name));
    } else {
        configs.push_back(&modeTree);
    }
    for (Value* config : configs) {
        checked::key(*config, "PHASE") = mtx.data;
        Value& disable = checked::key(*config, "DISABLE");
        Value& gains = checked::key(*config, "GAIN");
        for (std::size_t c = 0; c < layout_.chainIcMap.size(); ++c) {
            const auto ci = static_cast<std::int64_t>(c);
            for (std::int64_t i = 0; i < layout_.chainIcMap[c]; ++i)
                for (std::int64_t k = 0; k < layout_.channelsPerIc; ++k) {
                    // Every channel of every IC is enabled and given the same gain. checked::index
                    // throws if the tree is smaller than the layout, before the copy is stored
                    // back.
                    checked::index(checked::index(checked::index(disable, ci), i), k) = Value(std::int64_t{0});
                    checked::index(checked::index(checked::index(gains, ci), i), k) = gain;
                }
        }
    }
    checked::key(uiConfig_, modeName) = std::move(modeTree);

    // By this point uiConfig_ already holds the new beam, so a failure pushing it to the device
    // leaves the stored config updated.
    ret = setDeviceControl(icMode);
    if (!ret.isOk()) return ret;
    logger().info("setBeamAngle(): theta/phi: {}/{} with gain: {} -> {}", truncatedReal(host::real(t, "theta")),
                  truncatedReal(host::real(p, "phi")),
                  pyfmt::fixed(host::real(gain, "gain"), 1, 2), enumName(ret.code));
    return ret;
}

// ---- read-back -----------------------------------------------------------------------------

RetType Lumo::beamAttrList(const char* attrName, const Value& polar, bool phase) {
    // The read-back always uses the current RF mode's subtree. On dual-polarisation layouts it
    // needs one single polarisation: none or DUAL fails with ERROR_CMD.
    RetType rf = getRFMode();
    if (!rf.isOk()) return rf;
    if (!rf.data.isEnum()) throw TypeError("the RF mode is no RF mode member: " + pyfmt::repr(rf.data));
    const Value* field = nullptr;
    if (layout_.polarizations > 1) {
        if (polar.isNone()) return fail(RetCode::ERROR_CMD, "Please assign polarization");
        std::optional<POLARIZATION> p;
        p = host::memberNumber<POLARIZATION>(polar);
        if (!p) throw ValueError(pyfmt::repr(polar) + " is not a valid POLARIZATION");
        if (*p == POLARIZATION::DUAL) return fail(RetCode::ERROR_CMD, "Not allow to get dual polarization");
        field = &checked::key(checked::key(checked::key(uiConfig_, memberName(rf.data)), enumName(*p)), attrName);
    } else {
        field = &checked::key(checked::key(uiConfig_, memberName(rf.data)), attrName);
    }
    // Only the walk of the tree is guarded. A missing mode, polarisation or attribute key above
    // throws out of the method instead of becoming ERROR_BF_BEAM.
    try {
        Value::List result;
        // The result flattens chains: one list per IC, in chain order, each holding channelsPerIc
        // values.
        for (std::size_t c = 0; c < layout_.chainIcMap.size(); ++c) {
            const Value& chain = checked::index(*field, static_cast<std::int64_t>(c));
            for (std::int64_t i = 0; i < layout_.chainIcMap[c]; ++i) {
                const Value& ic = checked::index(chain, i);
                Value::List channels;
                for (std::int64_t k = 0; k < layout_.channelsPerIc; ++k) {
                    const Value& v = checked::index(ic, k);
                    // Phases pass through phaseDegShift with its default step and divide, and
                    // gains come back as reals.
                    channels.push_back(phase ? phaseDegShift(v) : Value(host::real(v, "gain")));
                }
                result.emplace_back(std::move(channels));
            }
        }
        return RetType::ok(Value(std::move(result)));
    } catch (const std::exception& e) {
        logger().exception("", e);
        return RetType(RetCode::ERROR_BF_BEAM, "exception");
    }
}

RetType Lumo::getBeamGainList(const Value& polar) { return beamAttrList("GAIN", polar, false); }

RetType Lumo::getBeamPhaseList(const Value& polar) { return beamAttrList("PHASE", polar, true); }

}  // namespace orvanta::lumo
