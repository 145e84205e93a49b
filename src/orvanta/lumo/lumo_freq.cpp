// Operating frequency (GHz, as the table files name it) and RF mode.
#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/lumo/lumo.hpp"
#include "orvanta/tables/table_db.hpp"

namespace orvanta::lumo {

// ---- operating frequency ------------------------------------------------------------

RetType Lumo::getFrequencyList() {
    // A refusal from denyWhenCustomCalibration is handed back as the call's result before the
    // calibration store is touched.
    if (auto refused = denyWhenCustomCalibration("getFrequencyList")) return std::move(*refused);
    // The shared pointer is copied, so the store stays alive for this call even if caliMgt_ is
    // replaced meanwhile.
    std::shared_ptr<tables::CalibrationTableManager> store = caliMgt_;
    // A missing store raises AttributeError, worded as a call made on None.
    if (!store) throw AttributeError("'NoneType' object has no attribute 'getFrequencyList'");
    return store->getFrequencyList();
}

RetType Lumo::setOperatingFreq(const Value& freq) {
    if (auto refused = denyWhenCustomCalibration("setOperatingFreq")) return std::move(*refused);
    // The old frequency is copied before anything changes, so every failure path can put it back
    // through restore.
    const Value previous = freq_;
    // Every way out of a failed change leaves the device at the frequency it
    // had, and the calibration store with that frequency's table.
    auto restore = [&] {
        freq_ = previous;
        std::shared_ptr<tables::CalibrationTableManager> store = caliMgt_;
        // No reload happens when there is no store, on devices with more than one polarisation, or
        // when the store already holds the old frequency. For example, with previous 28.0 and
        // store->freq() 28.0, restore only resets freq_.
        if (!store || layout_.polarizations > 1 || store->freq() == previous.asDouble()) return;
        try {
            // A failed reload is only logged. The caller still gets the error that triggered
            // restore, not this one.
            RetType back = store->parse(previous.asDouble(), false, previous);
            if (!back.isOk())
                logger().warning("Calibration table of {} GHz not reloaded: {}", pyfmt::str(previous),
                                 back.msg ? *back.msg : "None");
        } catch (const std::exception& e) {
            logger().exception("Calibration table of " + pyfmt::str(previous) + " GHz not reloaded", e);
        }
    };
    try {
        RetType list = getFrequencyList();
        if (!list.isOk()) return list;
        bool known = false;
        // A frequency is known only if some numeric list entry equals it exactly as a double. For
        // example, with list [24.0, 28.0], 28 passes and 27.5 gives ERROR_FREQ_RANGE. Data that is
        // not a list leaves it unknown.
        if (list.data.isList()) {
            for (const Value& f : list.data.asList())
                known = known || (f.isNumber() && f.asDouble() == freq.asDouble());
        }
        if (!known)
            return fail(RetCode::ERROR_FREQ_RANGE, "Freq: " + pyfmt::str(freq) +
                                                       " is invalid, available frequency range is " +
                                                       pyfmt::str(list.data.isNone() ? Value::list() : list.data));
        // freq_ is set before the loads, and every load failure after this point goes through
        // restore.
        freq_ = freq;
        RetType loaded = loadCalibrationTable(true);
        if (!loaded.isOk()) {
            restore();
            return loaded;
        }
        if (loadBeamTable_) {
            // The beam pattern table is reloaded only after the calibration table loaded. The code
            // logged below comes from whichever load ran last.
            loaded = loadBeamPatternTable(false, true);
            if (!loaded.isOk()) {
                restore();
                return loaded;
            }
        }
        logger().info("Set Freq: {:.6f} {}", freq.asDouble(), enumName(loaded.code));
        return RetType::ok();
    } catch (const tables::TableDbError& e) {
        logger().exception("Table exception", e);
        restore();
        return e.ret();
    } catch (const std::exception& e) {
        logger().exception("exception", e);
        restore();
        return RetType(RetCode::ERROR, "Exception");
    }
}

// ---- RF mode --------------------------------------------------------------------------

namespace {

// Finds the ICMode member that has the same name as the RF mode member, or nullopt if there is
// none.
std::optional<ICMode> icModeNamed(std::string_view name) {
    if (const EnumMember* m = enumInfo<ICMode>().byName(name)) return static_cast<ICMode>(m->value);
    return std::nullopt;
}

}  // namespace

Value Lumo::convertDictToList(const Value&) {
    // Always throws, for any argument.
    throw AttributeError("'" + typeName() + "' object has no attribute '_convertDictToList'");
}

RetType Lumo::setRFMode(const Value& given, const std::optional<Value>& slots) {
    Value mode = given;
    try {
        // An integer is read as a CellRFMode on multi-polarisation devices and as an RFMode
        // otherwise. An unknown number raises ValueError, which the handler below turns into
        // ERROR_BF_RFMODE.
        if (mode.isInt()) {
            const std::int64_t n = mode.asInt();
            if (layout_.polarizations > 1) {
                auto m = enumFromValue<CellRFMode>(n);
                if (!m) throw ValueError(pyfmt::repr(Value(n)) + " is not a valid CellRFMode");
                mode = Value(*m);
            } else {
                auto m = enumFromValue<RFMode>(n);
                if (!m) throw ValueError(pyfmt::repr(Value(n)) + " is not a valid RFMode");
                mode = Value(*m);
            }
        }
        if (!mode.isEnum()) throw TypeError("an RF mode is an RFMode or CellRFMode member or an integer");
        const std::string name = host::memberName(mode, host::MemberNaming::NotAMember);
        auto ic = icModeNamed(name);
        if (!ic) throw KeyError("'" + std::string(name) + "'");
        const std::string n = pyfmt::str(Value(static_cast<std::int64_t>(*ic)));
        std::string command = "TDD " + n;
        if (slots) {
            Value mask = convertDictToList(*slots);
            if (!mask.isInt()) throw TypeError("the slot mask must be an integer, not " + mask.typeName());
            command += "," + n + "," + pyfmt::str(mask);
        }
        RetType r = sendCMD(Value(command), RspType::RSP_INT);
        // Success needs an OK result whose data is the integer 0. Otherwise the message shows the
        // device's answer, or the result code name when there is no data.
        if (!r.isOk() || !(r.data == Value(std::int64_t{0}))) {
            const std::string head = "Set RF mode: " + std::string(name) + " to device and return error";
            return failNamed(RetCode::ERROR_BF_RFMODE, r.data.isNone() ? head + " code: " + std::string(enumName(r.code))
                                                                       : head + ": " + pyfmt::str(r.data));
        }
        // rfMode_ is stored only after the device accepted the mode, so a failed send keeps the
        // previous mode.
        rfMode_ = mode;
        logger().info("Set RF mode: {}", name);
        return RetType::ok();
    } catch (const std::exception& e) {
        // The message shows the enum's value, the given integer, or 0 for anything else. By this
        // point mode may already have been converted from the integer.
        const std::int64_t number = mode.isEnum() ? mode.asEnumValue().value : mode.isInt() ? mode.asInt() : 0;
        std::string msg = "[Exception] Invalid RF mode: " + pyfmt::str(Value(number));
        logger().exception(msg, e);
        return RetType(RetCode::ERROR_BF_RFMODE, msg);
    }
}

RetType Lumo::getRFMode() {
    // A mode whose number is 0 (TX) is a mode: only "none" means unset.
    if (!rfMode_.isNone()) return RetType::ok(rfMode_);
    return fail(RetCode::ERROR_BF_RFMODE, "Please call setRFMode() first");
}

ICModeResult Lumo::getICRFMode(const Value& given, std::optional<std::int64_t> /*slotBit*/) {
    Value mode = given;
    if (mode.isNone()) {
        RetType r = getRFMode();
        // Without a stored mode, getRFMode's failure is returned together with STANDBY.
        if (!r.isOk()) return ICModeResult{ICMode::STANDBY, std::move(r)};
        mode = r.data;
    }
    if (mode.isEnum()) {
        if (auto ic = icModeNamed(host::memberName(mode, host::MemberNaming::NotAMember))) return ICModeResult{*ic, std::nullopt};
    }
    const std::int64_t number = mode.isEnum() ? mode.asEnumValue().value : mode.isInt() ? mode.asInt() : 0;
    // A mode with no ICMode of the same name is only logged. It yields STANDBY with no error
    // result.
    logger().error("Fail to convert RFMode({}) to ICMode", number);
    return ICModeResult{ICMode::STANDBY, std::nullopt};
}

}  // namespace orvanta::lumo
