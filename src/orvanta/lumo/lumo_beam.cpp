// Beam steering and beam tables: the phase matrix of a direction, the beam
// check the beam store calls back, the beam table's loading, the read-back
// of the requested gains and phases, and the fast parallel mode.
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/lumo/checked.hpp"
#include "orvanta/lumo/config_tree.hpp"
#include "orvanta/lumo/lumo.hpp"

namespace orvanta::lumo {

namespace {

const std::string kOldFirmware =
    "This FW not support FPGA & beam table functions, please upgrade FW to v1.2.10 or later";

bool beamTablesUnsupported(const VER& fw) { return fw <= VER("1.2.9"); }

// A number as the host's float() takes it: integers, reals and truth values.
double number(const Value& v, const char* what) {
    if (v.isNumber()) return v.asDouble();
    if (v.isBool()) return v.asBool() ? 1.0 : 0.0;
    throw TypeError(std::string(what) + " must be a real number, not " + v.typeName());
}

// The host's math.radians / math.degrees, to the last bit.
double radians(double x) { return x * (std::numbers::pi / 180.0); }
double degrees(double x) { return x * (180.0 / std::numbers::pi); }

const Value& kitField(const Value& kit, std::string_view name) {
    const Value* v = kit.isMap() ? kit.find(name) : nullptr;
    if (!v) throw KeyError("'" + std::string(name) + "'");
    return *v;
}

std::string memberName(const Value& member) {
    const EnumValue& e = member.asEnumValue();
    return e.type->memberNameOf(e.value);
}

}  // namespace

// ---- the phase matrix --------------------------------------------------------------

RetType Lumo::convertAngleToPhaseMatrix(const Value& theta, const Value& phi) {
    if (utils::fromLib()) utils::setFuncName("AngleToPhaseMatrix");
    try {
        const double freq = freqGHz();
        if (freq == 0.0) throw Failure("ZeroDivisionError", "float division by zero");
        const double lumda = (3 * 100.0) / freq;
        if (!aakitMgt_) throw AttributeError("'NoneType' object has no attribute 'getAAKitInfo'");
        RetType kit = aakitMgt_->getAAKitInfo();
        if (!kit.isOk()) return kit;
        const Value& spacing = kitField(kit.data, "SPACING");
        if (!spacing.isList() || spacing.asList().size() != 2)
            throw ValueError("SPACING must hold exactly two values");
        const double spacingX = number(spacing.asList()[0], "spacing");
        const double spacingY = number(spacing.asList()[1], "spacing");
        const double t = number(theta, "theta");
        const double p = number(phi, "phi");

        double phaseDiffX = degrees(2 * spacingX * std::numbers::pi / lumda * std::sin(radians(t)) * std::cos(radians(p)));
        double phaseDiffY = degrees(2 * spacingY * std::numbers::pi / lumda * std::sin(radians(t)) * std::sin(radians(p)));
        // Steep beams lose gain at the edge of the array; a slope from 31
        // degrees on widens the steps. Dual-polarisation arrays need none.
        if (std::fabs(t) > 30 && numPolarization_ < 2) {
            const double largeAngleParamter = 0.015;
            const double magicFactor = 1 + largeAngleParamter * (std::fabs(t) - 31);
            phaseDiffX *= magicFactor;
            phaseDiffY *= magicFactor;
        }
        const std::string tag = utils::getFuncName(std::string_view("_convertAngleToPhaseMatrix"));
        logger().debug("[{}] PhaseDiff, X:{:.6f}, Y:{:.6f}", tag, phaseDiffX, phaseDiffY);

        if (numChannelPerRow_ == 0) throw Failure("ZeroDivisionError", "division by zero");
        const auto rows = static_cast<std::int64_t>(static_cast<double>(numChannelPerIc_) /
                                                    static_cast<double>(numChannelPerRow_));
        const bool perElement = logger().enabled(log::DEBUG);
        double baseY = 0;
        Value::List matrix;
        matrix.reserve(chainIcMap_.size());
        for (std::size_t c = 0; c < chainIcMap_.size(); ++c) {
            Value::List perChain;
            for (std::int64_t i = 0; i < chainIcMap_[c]; ++i) {
                Value::List perIC;
                if (rows > 0 && numChannelPerRow_ > 0) perIC.reserve(static_cast<std::size_t>(rows * numChannelPerRow_));
                for (std::int64_t r = 0; r < rows; ++r) {
                    for (std::int64_t ch = 0; ch < numChannelPerRow_; ++ch) {
                        const double phase = baseY + static_cast<double>(ch) * phaseDiffX;
                        perIC.emplace_back(phase);
                        if (perElement)
                            logger().debug("phase c{}/ic{}/r{}/ch{}: {:>10.6f}", c, i, r, ch, phase);
                    }
                    baseY = baseY + phaseDiffY;
                }
                perChain.emplace_back(std::move(perIC));
            }
            matrix.emplace_back(std::move(perChain));
        }
        return RetType::ok(Value(std::move(matrix)));
    } catch (const std::exception& e) {
        logger().exception("exception", e);
        return RetType(RetCode::ERROR_BF_PHASE, "exception");
    }
}

// ---- the beam check ------------------------------------------------------------------

RetType Lumo::checkBeam(const Value& mode, const Value& gainDb, const Value& theta, const Value& phi,
                        std::optional<POLARIZATION> polar) {
    if (!checkState(DevInitState::ST_AAKIT_TABLE))
        return RetType(RetCode::ERROR_BF_AAKIT, "Invalid state while checkBeam");
    if (!aakitMgt_) throw AttributeError("'NoneType' object has no attribute 'getAAKitInfo'");
    RetType ret = aakitMgt_->getAAKitInfo();
    if (!ret.isOk()) return ret;
    const Value aakit = ret.data;

    if (!phi.isNumber() && !phi.isBool()) throw TypeError("phi must be a real number, not " + phi.typeName());
    if (numChannelPerRow_ == 0) throw Failure("ZeroDivisionError", "division by zero");
    Value phiNorm;
    // One board with one row: only the two halves of the plane tell apart.
    if (numBoard_ == 1 && static_cast<double>(numChannelPerIc_) / static_cast<double>(numChannelPerRow_) == 1) {
        phiNorm = phaseDegShift(phi, 180);
    } else if (phi.isFloat()) {
        // The host's float %: the divisor's sign, and a zero is +0.0.
        double r = std::fmod(phi.asDouble(), 360.0);
        if (r == 0.0) r = 0.0;
        else if (r < 0) r += 360.0;
        phiNorm = Value(r);
    } else {
        std::int64_t n = phi.isBool() ? std::int64_t{phi.asBool()} : phi.asInt();
        n %= 360;
        if (n < 0) n += 360;
        phiNorm = Value(n);
    }

    const Value& steering = kitField(aakit, "STEERING_H");
    const double thetaMax = number(item(steering, 1), "STEERING_H");
    const double t = number(theta, "theta");
    if (std::fabs(t) > thetaMax) {
        if (!std::isfinite(t)) throw ValueError("cannot convert float " + pyfmt::repr(t) + " to integer");
        ret.code = RetCode::ERROR_BF_BEAM;
        ret.msg = "Set BeamAngle: Invalid theta: " + pyfmt::repr(static_cast<std::int64_t>(t));
        logger().log(log::ERROR, *ret.msg);
        return ret;
    }

    std::optional<std::int64_t> modeNumber;
    if (mode.isEnum()) modeNumber = mode.asEnumValue().value;
    else if (mode.isInt()) modeNumber = mode.asInt();
    else if (!mode.isNone()) throw TypeError("mode must be an RF mode member, not " + mode.typeName());
    ret = checkDR(modeNumber, number(gainDb, "gain_db"), polar);
    if (!ret.isOk()) return ret;
    ret.data = Value(Value::List{gainDb, theta, phiNorm}, true);
    return ret;
}

// ---- beam table loading ----------------------------------------------------------------

RetType Lumo::loadBeamPatternTable(bool syncToDev, bool forceLoad) {
    if (auto refused = denyWhenCustomCalibration("_loadBeamPatternTable")) return std::move(*refused);
    RetType ret;
    if (beamTablesUnsupported(fwVer())) {
        logger().warning("{}", kOldFirmware);
        return ret;
    }
    std::shared_ptr<tables::CalibrationTableManager> cali = caliMgt_;
    if (!cali) throw AttributeError("'NoneType' object has no attribute 'getDR'");
    if (!beamMgt_) {
        logger().debug("Null beam table, first loading");
        auto [boards, ics, channels] = getRFLayout();
        tables::BeamChecks checks;
        std::weak_ptr<Lumo*> self = self_;
        auto device = [self] {
            auto alive = self.lock();
            if (!alive) throw Failure("ReferenceError", "the device of this beam table is gone");
            return *alive;
        };
        checks.beam = [device](RFMode mode, const Value& gain, const Value& theta, const Value& phi) {
            return device()->checkBeam(Value(mode), gain, theta, phi, std::nullopt);
        };
        beamMgt_ = std::make_shared<tables::BeamPatternTableManager>(
            sn(), devtype(), beamStorageLimit_, tables::BeamLayout{boards, ics, channels}, std::move(checks),
            isWebMode(), isWebMode() ? std::string() : utils::getFilesDir());
        forceLoad = true;
    }
    std::shared_ptr<tables::BeamPatternTableManager> store = beamMgt_;
    Value dr = cali->getDR().data;
    Value comdr = cali->getCOMDR().data;
    Value eledr = cali->getELEDR().data;
    store->updateFreq(freq_, std::move(dr), std::move(comdr), std::move(eledr));
    if (forceLoad && !isWebMode()) {
        ret = store->load(freq_, aakitName_);
        if (!ret.isOk()) return ret;
    }
    if (syncToDev)
        return fail(RetCode::ERROR_METHOD_NOT_SUPPORT, "Beam table synchronisation needs the gain and phase engine");
    return ret;
}

// ---- read-back -----------------------------------------------------------------------------

RetType Lumo::beamAttrList(const char* attrName, const Value& polar, bool phase) {
    RetType rf = getRFMode();
    if (!rf.isOk()) return rf;
    if (!rf.data.isEnum()) throw TypeError("the RF mode is no RF mode member: " + pyfmt::repr(rf.data));
    const Value* field = nullptr;
    if (numPolarization_ > 1) {
        if (polar.isNone()) return fail(RetCode::ERROR_CMD, "Please assign polarization");
        std::optional<POLARIZATION> p;
        if (polar.isEnum<POLARIZATION>()) p = static_cast<POLARIZATION>(polar.asEnumValue().value);
        else if (polar.isInt()) p = enumFromValue<POLARIZATION>(polar.asInt());
        if (!p) throw ValueError(pyfmt::repr(polar) + " is not a valid POLARIZATION");
        if (*p == POLARIZATION::DUAL) return fail(RetCode::ERROR_CMD, "Not allow to get dual polarization");
        field = &tree::key(tree::key(tree::key(uiConfig_, memberName(rf.data)), enumName(*p)), attrName);
    } else {
        field = &tree::key(tree::key(uiConfig_, memberName(rf.data)), attrName);
    }
    try {
        Value::List result;
        for (std::size_t c = 0; c < chainIcMap_.size(); ++c) {
            const Value& chain = tree::index(*field, static_cast<std::int64_t>(c));
            for (std::int64_t i = 0; i < chainIcMap_[c]; ++i) {
                const Value& ic = tree::index(chain, i);
                Value::List channels;
                for (std::int64_t k = 0; k < numChannelPerIc_; ++k) {
                    const Value& v = tree::index(ic, k);
                    channels.push_back(phase ? phaseDegShift(v) : Value(number(v, "gain")));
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

// ---- fast parallel mode --------------------------------------------------------------------

RetType Lumo::getFastParallelMode() {
    if (auto refused = denyWhenCustomCalibration("getFastParallelMode")) return std::move(*refused);
    if (beamTablesUnsupported(fwVer())) return fail(RetCode::ERROR_FW_NOT_SUPPORT, kOldFirmware);
    Value state(true);
    for (const char* key : {"_queryTDBS", "_queryFBS", "_queryExtSPI"}) {
        RetType r = callKey(key);
        if (!r.isOk()) return r;
        if (state.truthy()) state = r.data;
        if (!state.truthy()) break;
    }
    logger().info("Current FastParallelMode: {}", state.truthy() ? "ON" : "OFF");
    return RetType::ok(state);
}

std::optional<RetType> Lumo::showErrorMsg(const RetType& ret, const std::string& funcMsg) {
    if (!ret.isOk()) return RetType(RetCode::ERROR_BF_BEAM, funcMsg + " failed due to network issue");
    if (ret.data == Value(std::int64_t{0})) return std::nullopt;
    const std::string status = ret.data.isInt() ? pyfmt::repr(ret.data) : pyfmt::str(ret.data);
    return RetType(RetCode::ERROR_BF_BEAM, funcMsg + " failed: " + status);
}

}  // namespace orvanta::lumo
