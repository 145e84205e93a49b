/*
 * Drives the Hollin converter box on top of the core converter. It adjusts the core command table,
 * resets or announces the connection at construction, and builds the LO, static-address and
 * state-word commands, most of them sent through callKey with keys set in initDevCmd. The state
 * word read from the box fills state_, a cache keyed by item name. setUDState builds its outgoing
 * word from that cache and passes the reply to checkUDState, which also waits for the LO to lock.
 * The firmware version picks the LO command form and decides whether the static-address calls are
 * sent.
 */
#include "orvanta/converter/hollin.hpp"

#include <chrono>
#include <thread>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/comm/waits.hpp"

namespace orvanta::converter {

namespace {

// Firmware up to this version takes the LO with its RF and IF in one line
// and cannot report the LO back.
const VER& oldLoForm() {
    static const VER v("2.1.3");
    return v;
}
// The static-address commands exist from this version on.
const VER& staticIpFirmware() {
    static const VER v("3.0.2.2");
    return v;
}

constexpr double kLockPause = 0.3;  // seconds between two state reads while the LO locks
// With kLockPause this bounds the wait at 11 pauses of 0.3 s, so a box that never locks is
// reported as "PLO unlock for 3.3s".
constexpr int kLockWaits = 11;
constexpr std::size_t kDigits = 9;  // items PLO_LOCK .. PWR_9V
// The member count of UDState (nine items and NO_SET) bounds a reply: the
// digits and a result code of one to three characters.
constexpr std::size_t kMembers = kDigits + 1;

// Casts a digit position to the UDState member of that number, so digit positions and member
// numbers must stay in the same order; the cache keys are these member names.
std::string itemName(std::size_t position) { return std::string(enumName(static_cast<UDState>(position))); }

// One state digit a caller may write: a single decimal digit (an integer 0
// to 9 or a truth value). Anything else would put other text on the line.
std::string digitOf(const Value& v) {
    // Truth values are checked first, so true and false become "1" and "0" before the integer
    // range test is reached.
    if (v.isBool()) return v.asBool() ? "1" : "0";
    // An enum member is written by its number, so a member numbered 2 gives "2"; members outside 0
    // to 9 fall through to the ValueError.
    if (v.isEnum() && v.asEnumValue().value >= 0 && v.asEnumValue().value <= 9) return pyfmt::repr(v.asEnumValue().value);
    if (v.isInt() && v.asInt() >= 0 && v.asInt() <= 9) return pyfmt::repr(v.asInt());
    throw ValueError("a state item takes one decimal digit, not " + pyfmt::repr(v));
}

}  // namespace

void Hollin::initDevCmd() {
    // The core table is built first, and the entries below then replace or add to its keys.
    UDConverter::initDevCmd();
    auto& t = cmdList();
    // Removes the core's loader-version and DFU-mode keys from this box's table.
    t.erase("_qLoaderVer");
    t.erase("_setDFUMode");
    t.set("_querySN", {"QUERYSN?", RspType::RSP_STRING});
    t.set("_qHWVer", {"QUERYHWV?", RspType::RSP_STRING});
    t.set("_qFWVer", {"QUERYFWV?", RspType::RSP_STRING});
    t.set("_qMAC", {"QUERYMAC?", RspType::RSP_STRING});
    t.set("_resetIP", {"RESET_STATIC_IP", RspType::RSP_STRING});
    t.set("_resetIPReboot", {"RESET_STATIC_IP_REBOOT", RspType::RSP_STRING});
    t.set("_setLOFreq", {"FREQ", RspType::RSP_STRING});
    t.set("_setLOFreqNS", {"FREQ:NOSAVE", RspType::RSP_STRING});
    t.set("_queryFreq", {"QUERYFREQ?", RspType::RSP_STRING});
    t.set("_getState", {"UDGETSTATE", RspType::RSP_STRING});
    t.set("_setState", {"UDSETSTATE", RspType::RSP_STRING});
}

void Hollin::onConstructed() {
    UDConverter::onConstructed();
    logger().debug("{} init", "DevHollin");
    if (auto conn = connection()) {
        // In web mode there is no socket to reset, so the host is told which address and interface
        // number to connect to, as "connect:<address>:<n>".
        if (isWebMode()) {
            // Straight to the bridge, without the line ending of commands.
            const std::string line =
                "connect:" + address() + ":" + pyfmt::repr(static_cast<std::int64_t>(devInterface()));
            conn->sendCmd(Value(line), RspType::RSP_NONE, kDefaultDelay);
        } else {
            // Outside web mode the connection is closed and reopened with a 5 ms pause between,
            // before any bring-up command is sent.
            conn->closeConnection();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            conn->initConnection();
        }
    }
    // The structure step runs only after the connection has been reset or announced.
    initDevStruct();
    // Any earlier table manager is dropped first, so a box of another type ends up with none.
    deltaMgt_.reset();
    if (udType() == VYXDevType::DEV_UD_00E || udType() == VYXDevType::DEV_UD_00F) {
        deltaMgt_ = std::make_shared<tables::UDDeltaFreqTableManager>(sn());
        deltaMgt_->parse();
    }
}

void Hollin::initDevStruct() {
    // The line ending and an empty cache are in place before the core's structure step runs, so
    // any command it sends already ends with "\n" and any state read fills a fresh cache.
    setCmdEnding("\n");
    state_ = Value::map();
    UDConverter::initDevStruct();
}

// ---- LO -----------------------------------------------------------------------------

RetType Hollin::sendUDFreqCmd(const Value& freqUd, const Value& freqRf, const Value& freqIf, bool) {
    host::require(freqUd, "freq_ud");
    // Firmware at or below 2.1.3 takes one line, "UDFREQ <ud> RFFREQ <rf> IFFREQ <if>", so all
    // three values are required; newer firmware needs only the LO value.
    if (fwVer() <= oldLoForm()) {
        host::require(freqRf, "freq_rf");
        host::require(freqIf, "freq_if");
        const std::string line = "UDFREQ " + host::truncatedText(freqUd) + " RFFREQ " + host::truncatedText(freqRf) +
                                 " IFFREQ " + host::truncatedText(freqIf);
        return sendCMD(Value(line), RspType::RSP_STRING);
    }
    return callKey("_setLOFreq", Value(host::truncatedText(freqUd)));
}

RetType Hollin::getUDFreq() {
    try {
        // Starts from the converter's stored frequency map, so old firmware still gets an answer,
        // just without a read-back from the box.
        Value freq = currentFreqMap();
        if (fwVer() <= oldLoForm()) {
            logger().warning("This FW ver not support query current frequency from UD");
            return RetType::ok(std::move(freq));
        }
        RetType ret = callKey("_queryFreq");
        if (!ret.isOk()) return ret;
        const std::string reply = replyText(ret.data);
        // An empty reply keeps the stored LO value; otherwise the parsed integer replaces it.
        if (!reply.empty()) freq[enumName(UDFreq::UDFreq)] = Value(host::parseInt(reply));
        return RetType::ok(std::move(freq));
    } catch (const std::exception& e) {
        logger().exception("Exception", e);
        return RetType(RetCode::ERROR_CMD, "Exception");
    }
}

// ---- static address ---------------------------------------------------------------------

std::optional<RetType> Hollin::refuseOldFirmware() const {
    if (!(fwVer() < staticIpFirmware())) return std::nullopt;
    std::string msg = "This FW ver: " + fwVer().str() + " not support query Static IP, please upgrade to v3.1.0 or later.";
    logger().error("{}", msg);
    return RetType(RetCode::ERROR_FW_NOT_SUPPORT, std::move(msg));
}

RetType Hollin::queryStaticIP() {
    if (auto refused = refuseOldFirmware()) return *refused;
    return callKey("_queryStaticIP");
}

RetType Hollin::resetStaticIP(bool rebootAfter) {
    if (auto refused = refuseOldFirmware()) return *refused;
    // The box's combined reset-and-reboot command is used, so no separate reboot() call follows.
    if (rebootAfter) return callKey("_resetIPReboot");
    RetType r = callKey("_resetIP");
    // A refusal whose data is the number 0 still reboots: the box answers so
    // when the reset took effect.
    const bool zero = (r.data.isInt() && r.data.asInt() == 0) || (r.data.isFloat() && r.data.asDouble() == 0.0) ||
                      (r.data.isBool() && !r.data.asBool());
    // An OK answer, or a failure whose data is 0, 0.0 or false, goes on to reboot(); any other
    // failure is returned as it is.
    if (!r.isOk() && !zero) return r;
    return reboot();
}

// ---- state word ---------------------------------------------------------------------------

RetType Hollin::getUDStateWord(UDState item) {
    // A failed read is returned unchanged, so only OK data is parsed.
    RetType r = callKey("_getState");
    if (!r.isOk()) return r;
    return checkUDState(r.data, Value(item));
}

RetType Hollin::checkUDState(const Value& stateStr, const Value& itemGet) {
    std::string text = replyText(stateStr);
    // A reply must hold 10 to 12 characters: nine digits and a one- to three-character code. For
    // example, "1000011110" gives the digits "100001111" and the code "0".
    if (text.size() < kMembers || text.size() > kMembers + 2) {
        std::string msg = "Invalid state: " + text;
        logger().error("{}", msg);
        return RetType(RetCode::ERROR_UD_STATE, std::move(msg));
    }
    try {
        double waited = 0.0;
        // Eleven waits; the read after the last one is examined too, so a box
        // that locks on it is not reported unlocked.
        for (int round = 0; round <= kLockWaits; ++round) {
            // Later reads skip the upper bound, but a short one, such as the empty text of a
            // non-text reply, throws and is answered as ERROR_UD_STATE by the catch below.
            if (text.size() < kMembers) throw ValueError("a state reply must hold nine digits and a code");
            for (std::size_t p = 0; p < kDigits; ++p) {
                const char c = text[p];
                if (c < '0' || c > '9') throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(std::string(1, c)));
                // The cache is updated on every round, so it holds the newest digits even when the
                // LO never locks.
                state_.set(Value(itemName(p)), Value(static_cast<std::int64_t>(c - '0')));
            }
            const std::string codeText = text.substr(kDigits);
            const std::int64_t code = host::parseInt(codeText);
            const auto member = enumFromValue<RetCode>(code);
            if (!member) throw ValueError(pyfmt::repr(code) + " is not a valid RetCode");
            // Any code other than RetCode::OK ends the check at once, with the digits and the code
            // in the message.
            if (*member != RetCode::OK)
                return RetType(RetCode::ERROR_UD_STATE, "Unknown UD state:" + text.substr(0, kDigits) + "(" + codeText + ")");
            // A 1 in the first digit means the LO is locked; only then is an item answered.
            if (state_.find(itemName(0))->asInt() == 1) {
                if (itemGet.isEnum<UDState>() && itemGet.asEnum<UDState>() == UDState::NO_SET) return RetType::ok(state_);
                if (!itemGet.isEnum<UDState>()) throw ValueError("the item to read is no UDState member");
                // The member's number is used as the digit position, just as itemName maps
                // positions back to members.
                const auto position = static_cast<std::size_t>(itemGet.asEnumValue().value);
                return RetType::ok(*state_.find(itemName(position)));
            }
            // After the twelfth read, which is the initial one plus eleven re-reads, there is no
            // further pause; the loop ends and reports the unlock.
            if (round == kLockWaits) break;
            // A stop the caller asked for is no fault of the box: reported, not logged as one.
            if (auto stopped = comm::pollPause(logger(), kLockPause, RetCode::ERROR_PLO_UNLOCK, "PLO lock wait"))
                return std::move(*stopped);
            waited += kLockPause;
            // The re-read's result code is not checked here; only its text is examined on the next
            // round.
            RetType again = callKey("_getState");
            text = again.data.isText() ? again.data.asText() : std::string();
        }
        std::string msg = "PLO unlock for " + pyfmt::fixed(waited, 1) + "s";
        logger().error("{}", msg);
        return RetType(RetCode::ERROR_PLO_UNLOCK, std::move(msg));
    } catch (const std::exception& e) {
        logger().exception("UD state checking exception", e);
        return RetType(RetCode::ERROR_UD_STATE, "UD state checking exception");
    }
}

RetType Hollin::setUDState(const Value& newState, const Value& itemArg) {
    // Keeps the map that was built so the catch can log it; it stays empty when the failure comes
    // before that point.
    std::optional<Value> formed;
    try {
        // The item may come as an enum member or as anything host::memberNumber can turn into a
        // UDState number.
        const std::optional<std::int64_t> itemNumber =
            itemArg.isEnum() ? itemArg.asEnumValue().value : host::memberNumber(enumInfo<UDState>(), itemArg);
        if (!itemNumber) throw TypeError("the item must be a UDState member");
        const std::int64_t itemValue = *itemNumber;
        const auto itemMember = enumFromValue<UDState>(itemValue);
        if (!itemMember) throw ValueError(pyfmt::repr(itemValue) + " is not a valid UDState");
        const UDState item = *itemMember;
        Value next;
        // NO_SET replaces every item with the caller's map; any other item changes just one entry
        // of a copy taken from the cache.
        if (item == UDState::NO_SET) {
            if (!newState.isMap()) throw TypeError("the new state must be a map of every item");
            next = newState;
        } else {
            next = state_;
            // The reference source is checked against UD_REF and stored by its number, so digitOf
            // writes it as a single digit.
            if (item == UDState::SOURCE_100M) {
                const std::optional<std::int64_t> number =
                    newState.isEnum() ? newState.asEnumValue().value : host::memberNumber(enumInfo<UD_REF>(), newState);
                if (!number) throw TypeError("the reference source must be a UD_REF member");
                const std::int64_t n = *number;
                const auto ref = enumFromValue<UD_REF>(n);
                if (!ref) throw ValueError(pyfmt::repr(n) + " is not a valid UD_REF");
                next.set(Value(std::string(enumName(item))), Value(static_cast<std::int64_t>(*ref)));
            } else {
                next.set(Value(std::string(enumName(item))), newState);
            }
        }
        formed = next;
        std::string word;
        // Builds the nine-digit word in position order, such as "100001111"; a missing item throws
        // KeyError and a non-digit value throws ValueError.
        for (std::size_t p = 0; p < kDigits; ++p) {
            const Value* v = next.find(itemName(p));
            if (!v) throw KeyError(pyfmt::reprText(itemName(p)));
            word += digitOf(*v);
        }
        RetType r = callKey("_setState", Value(word));
        if (!r.data.isText()) throw TypeError("the state reply is not text");
        // The reply is checked as a full state word, so a locked box answers the whole refreshed
        // cache.
        return checkUDState(r.data, Value(UDState::NO_SET));
    } catch (const std::exception& e) {
        // Every failure, whether in conversion, in the reply type or in the check, ends here as
        // ERROR_UD_STATE after logging.
        logger().exception("SetUDState exception", e);
        if (formed) logger().error("{}", pyfmt::str(*formed));
        return RetType(RetCode::ERROR_UD_STATE, "SetUDState exception");
    }
}

}  // namespace orvanta::converter
