/*
 * Holds the shared machinery of every device: a logger that prefixes each message with the serial
 * number, building a command line from a command and an argument, conversions between
 * azimuth/elevation and theta/phi steering angles, a per-thread marker for base-class calls, and
 * the Device class. A keyed call finds its entry in the command table, renders the argument into a
 * text or bytes line and sends it through a copy of the shared connection. Text lines are refused
 * if they hold a control character and are given the device's ending. guarded() turns any
 * exception into an ERROR_SEND_CMD result. Bring-up is tracked in devState_, and the recorded
 * identity replies decide whether the base instanceInit succeeds.
 */
#include "orvanta/device/device.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/log_names.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta::device {

// ---- logger -----------------------------------------------------------------

DevLogger::DevLogger(std::string name, std::string sn) : logger_(std::move(name)), prefix_("[" + sn + "] ") {}

// The level is checked first so a disabled level builds no string; with serial number "A1" the
// message "ok" is logged as "[A1] ok".
void DevLogger::log(int level, std::string_view message) const {
    if (!logger_.enabled(level)) return;
    std::string text;
    text.reserve(prefix_.size() + message.size());
    text.append(prefix_).append(message);
    logger_.log(level, text);
}

void DevLogger::exception(std::string_view message, const std::exception& e) const {
    std::string text(prefix_);
    text.append(message);
    logger_.exception(text, e);
}

std::string deviceLoggerName(std::string_view sn) { return log::names::device(sn); }

// ---- command lines ------------------------------------------------------------

bool hasControlCharacter(std::string_view s) { return text::hasControl(s); }

namespace {

// Appends the text of one argument value; false (with why) when refused.
bool renderArgument(const Value& v, std::string& out, std::string& why) {
    // Text is refused if it holds a control character, so an argument cannot split the line.
    // Booleans become 1 or 0, and integers, enums and finite floats are written in their repr
    // form. Lists are comma-joined recursively, so [1, true, "a"] gives "1,1,a". Any other kind is
    // refused, and `out` may then hold part of the text.
    switch (v.kind()) {
        case Value::Kind::Text:
            if (hasControlCharacter(v.asText())) {
                why = "Command argument holds a control character";
                return false;
            }
            out += v.asText();
            return true;
        case Value::Kind::Bool: out += v.asBool() ? '1' : '0'; return true;
        case Value::Kind::Int: pyfmt::appendRepr(out, v.asInt()); return true;
        case Value::Kind::Float:
            if (!std::isfinite(v.asDouble())) {
                why = "Command argument is not a finite number";
                return false;
            }
            out += pyfmt::repr(v.asDouble());
            return true;
        case Value::Kind::Enum: out += pyfmt::repr(v.asEnumValue().value); return true;
        case Value::Kind::List: {
            bool first = true;
            for (const auto& e : v.asList()) {
                if (!first) out += ',';
                first = false;
                if (!renderArgument(e, out, why)) return false;
            }
            return true;
        }
        default: break;
    }
    why = "Unsupported command argument type";
    return false;
}

// An empty head, or one ending in a blank, underscore or colon, takes the argument directly:
// "SET_GAIN" with 3 gives "SET_GAIN 3", but "SET:" with 3 gives "SET:3".
bool needsBlank(std::string_view cmd) {
    if (cmd.empty()) return false;
    char last = cmd.back();
    return last != ' ' && last != '_' && last != ':';
}

}  // namespace

namespace {

// Appends the line of a text command with its argument (not none) to `line`;
// false (with why) when the argument is refused. The blank goes in only
// when the argument renders to something.
bool appendTextLine(const std::string& head, const Value& arg, std::string& line, std::string& why) {
    if (arg.isBytes()) {
        why = "Binary argument for a text command";
        return false;
    }
    line.append(head);
    // `bare` marks the end of the head. If the argument renders to nothing (an empty text or an
    // empty list), the line is cut back to "GET" rather than "GET ".
    const std::size_t bare = line.size();
    if (needsBlank(head)) line += ' ';
    const std::size_t start = line.size();
    if (!renderArgument(arg, line, why)) return false;
    if (line.size() == start) line.resize(bare);
    return true;
}

}  // namespace

BuiltLine buildCommandLine(const Value& cmd, const Value& arg) {
    BuiltLine out;
    // A none argument sends the stored command unchanged, whether it is text or bytes.
    if (arg.isNone()) {
        out.line = cmd;
        return out;
    }
    if (!cmd.isBytes()) {
        std::string line;
        if (appendTextLine(cmd.asText(), arg, line, out.error)) out.line = Value(std::move(line));
        return out;
    }
    const std::string& head = cmd.asBytes();
    std::string rendered;
    // A bytes argument is appended as it is, with no control-character check; any other value is
    // rendered as text onto the bytes head.
    if (arg.isBytes()) {
        rendered = arg.asBytes();
    } else if (!renderArgument(arg, rendered, out.error)) {
        return out;
    }
    // An argument that renders empty leaves the bytes command exactly as stored.
    if (rendered.empty()) {
        out.line = cmd;
        return out;
    }
    std::string line;
    line.reserve(head.size() + 1 + rendered.size());
    line.append(head);
    if (needsBlank(head)) line += ' ';
    line.append(rendered);
    out.line = Value::bytes(std::move(line));
    return out;
}

// ---- angles -------------------------------------------------------------------

namespace {
constexpr double kDeg = std::numbers::pi / 180.0;

// Results are rounded to 9 decimal places, so that a limit reads back as
// itself (60, not 59.99999999999999) and an integer at the limit passes.
double angle(double degrees) { return pyfmt::round(degrees, 9) + 0.0; }  // + 0.0: no -0.0

// fmod keeps the sign of x, so -90 gives -90 and then 270. The comparison also maps -0.0 to 0.0,
// because -0.0 == 0.0.
double positiveMod360(double x) {
    double r = std::fmod(x, 360.0);
    if (r < 0) r += 360.0;
    return r == 0.0 ? 0.0 : r;  // no -0.0
}
}  // namespace

// Theta is the angle from boresight, with cos theta = cos el · cos az, and the clamp keeps acos
// inside its domain despite rounding. Phi is measured from the azimuth axis toward elevation.
// Example: az 0, el 30 gives c = cos 30, so theta is 30, and phi = atan2(0.5, 0) = 90.
std::pair<double, double> azElToThetaPhi(double azimuth, double elevation) {
    const double az = azimuth * kDeg, el = elevation * kDeg;
    const double c = std::clamp(std::cos(el) * std::cos(az), -1.0, 1.0);
    const double theta = std::acos(c) / kDeg;
    // Rounded before the modulo, so that 359.9999999999 becomes 0, not 360.
    const double phi = positiveMod360(angle(std::atan2(std::sin(el), std::cos(el) * std::sin(az)) / kDeg));
    return {angle(theta), phi};
}

// The inverse of azElToThetaPhi, where the clamp guards asin. Example: theta 30 and phi 90 give x
// close to 0, y = 0.5 and z = cos 30, so the result rounds to az 0, el 30.
std::pair<double, double> thetaPhiToAzEl(double theta, double phi) {
    const double t = theta * kDeg, p = phi * kDeg;
    const double x = std::sin(t) * std::cos(p);  // cos el * sin az
    const double y = std::clamp(std::sin(t) * std::sin(p), -1.0, 1.0);  // sin el
    const double z = std::cos(t);  // cos el * cos az
    return {angle(std::atan2(x, z) / kDeg), angle(std::asin(y) / kDeg)};
}

// Finds the largest theta along one phi direction that stays inside the az/el box. The azimuth
// limit needs tan theta · |cos phi| = tan azMax, and the elevation limit needs sin theta · |sin
// phi| = sin elMax, capped at 90. The smaller one wins. Example: with limits 60/30, phi 0 gives
// min(60, 90) = 60 and phi 90 gives min(90, 30) = 30.
double maxThetaAtPhi(double azMax, double elMax, double phi) {
    const double p = phi * kDeg;
    const double c = std::fabs(std::cos(p)), s = std::fabs(std::sin(p));
    // cos and sin of multiples of 90 degrees are not exactly 0 in binary.
    constexpr double kZero = 1e-12;
    const double byAz = c < kZero ? 90.0 : std::atan(std::tan(azMax * kDeg) / c) / kDeg;
    const double byEl = s < kZero ? 90.0 : std::asin(std::min(1.0, std::sin(elMax * kDeg) / s)) / kDeg;
    return angle(std::min(byAz, byEl));
}

// ---- base calls -----------------------------------------------------------------

namespace {
// The innermost BaseCallScope on this thread; scopes nest through prev_.
thread_local BaseCallScope* tlsBaseCall = nullptr;
}

// Pushes this scope, and the destructor restores the previous one, so nesting unwinds in order
// even when an exception leaves the scope.
BaseCallScope::BaseCallScope(const Device* self, const char* hook) : self_(self), hook_(hook), prev_(tlsBaseCall) {
    tlsBaseCall = this;
}

BaseCallScope::~BaseCallScope() { tlsBaseCall = prev_; }

bool takeBaseCall(const Device* self, const char* hook) {
    BaseCallScope* s = tlsBaseCall;
    // Matches only the innermost scope, and only when it is for the same device object and its
    // hook text is equal (strcmp, not pointer identity) and not yet taken.
    if (!s || s->self_ != self || !s->hook_ || std::strcmp(s->hook_, hook) != 0) return false;
    s->hook_ = nullptr;  // taken: calls made by the implementation dispatch as usual
    return true;
}

// ---- device -------------------------------------------------------------------

bool isWebConnection(const comm::DevConnection* c) { return c && c->typeName() == "_webConn"; }

// Web mode is decided from the connection's type name, and the device starts at ST_COMM, the
// lowest state.
Device::Device(std::string sn, std::string address, std::int64_t devtype,
               std::shared_ptr<comm::DevConnection> connection, DevInterface devinterface)
    : sn_(std::move(sn)),
      address_(std::move(address)),
      devtype_(devtype),
      connection_(std::move(connection)),
      devInterface_(devinterface),
      isWebMode_(isWebConnection(connection_.get())),
      devState_(DevInitState::ST_COMM),
      logger_(deviceLoggerName(sn_), sn_) {
    // The table's guard is the device's own mutex, so edits to the table and the device's
    // operations use one lock.
    cmdList_.setGuard(mutex_);
}

// A restored device has an empty serial number in its logger until setSn rebuilds it.
Device::Device(RestoreTag) : logger_(deviceLoggerName(""), "") { cmdList_.setGuard(mutex_); }

Device::~Device() = default;

Device::Lock Device::lockOrThrow() const { return wait::lockUnlessStopped(*mutex_); }

Device::Lock Device::teardownLock() const { return wait::lockForTeardown(*mutex_); }

// Kept apart from the constructors: called on a fully built object, the two virtual calls reach
// the subclass's overrides, and the subclass's commands are registered before its onConstructed
// hook runs.
void Device::initialise() {
    initDevCmd();
    onConstructed();
}

void Device::setSn(std::string sn) {
    sn_ = std::move(sn);
    // The logger's name and prefix both carry the serial number, so the logger is rebuilt with it.
    logger_ = DevLogger(deviceLoggerName(sn_), sn_);
}

void Device::setConnection(std::shared_ptr<comm::DevConnection> c) {
    connection_ = std::move(c);
    // Web mode follows the connection, so it is recomputed each time the connection is replaced.
    isWebMode_ = isWebConnection(connection_.get());
}

void Device::initDevCmd() {
    cmdList_.set("_qFWVer", {"GET_FW_VER", RspType::RSP_STRING});
    cmdList_.set("_qHWVer", {"GET_HW_VER", RspType::RSP_STRING});
    cmdList_.set("_qMAC", {"GET_MAC", RspType::RSP_STRING});
    cmdList_.set("_querySN", {"GET_SN", RspType::RSP_STRING});
    cmdList_.set("_queryStaticIP", {"GET_STATIC_IP", RspType::RSP_STRING});
    cmdList_.set("_qLoaderVer", {"GET_LOADER_VER", RspType::RSP_STRING});
    cmdList_.set("_setDFUMode", {"SET_DFU_MODE", RspType::RSP_INT});
}

// Logs at ERROR and returns the same code and message, so each refusal is recorded once at its
// source.
RetType Device::refuse(RetCode code, std::string msg) const {
    logger_.log(log::ERROR, msg);
    return RetType(code, std::move(msg));
}

RetType Device::instanceInit(bool isCustomCalibration) {
    // Recorded before the state check, so even a refused init keeps the flag that
    // denyWhenCustomCalibration reads.
    isCustomCalibration_ = isCustomCalibration;
    if (!checkState(DevInitState::ST_COMM))
        return refuse(RetCode::ERROR_INIT_OBJECT, "Current state:None not ready, can't process init");
    // An instrument that answered none of its identity queries is not up:
    // the first query's failure says why, as a silent beamformer's INIT does.
    if (identityUnanswered_) {
        logger_.error("Init failed due to: {}", identityUnanswered_->msg.value_or("None"));
        return *identityUnanswered_;
    }
    // The base class has no further bring-up steps, so it moves straight to ST_INIT_OK.
    devState_ = DevInitState::ST_INIT_OK;
    return RetType::ok();
}

void Device::startIdentityRecord() {
    identityAnswered_ = false;
    identityUnanswered_.reset();
}

// The first answered reply settles the record and clears any stored failure. Until then only the
// first unanswered reply is kept. Any code other than the three in unanswered() counts as an
// answer, including other errors.
void Device::noteIdentityReply(const RetType& reply) {
    if (identityAnswered_) return;
    if (!unanswered(reply)) {
        identityAnswered_ = true;
        identityUnanswered_.reset();
    } else if (!identityUnanswered_) {
        identityUnanswered_ = reply;
    }
}

bool Device::unanswered(const RetType& reply) const {
    switch (reply.code) {
        case RetCode::ERROR_SEND_CMD_TIMEOUT:
        case RetCode::ERROR_COMM_INIT:
        case RetCode::ERROR_COMM_NOT_INIT: return true;
        default: return false;
    }
}

RetType Device::queryFWVer() { return callKey("_qFWVer"); }
RetType Device::queryHWVer() { return callKey("_qHWVer"); }
RetType Device::querySN() { return callKey("_querySN"); }

// The base reboot sends the plain REBOOT text line and expects an integer reply.
RetType Device::reboot() { return sendCMD(Value("REBOOT"), RspType::RSP_INT); }

template <class Send>
RetType Device::guarded(Send&& send) {
    try {
        return send();
    } catch (const std::exception& e) {
        logger_.exception("Exception while sending command", e);
        return RetType(RetCode::ERROR_SEND_CMD, "Exception while sending command: " + describeFailure(e).text);
    }
}

RetType Device::sendCMD(const Value& cmd, RspType rsp, std::optional<double> delay) {
    return guarded([&] { return sendUnguarded(cmd, rsp, delay); });
}

RetType Device::sendText(std::string line, RspType rsp, std::optional<double> delay) {
    return guarded([&] { return sendTextLine(std::move(line), rsp, delay); });
}

RetType Device::sendUnguarded(const Value& cmd, RspType rsp, std::optional<double> delay) {
    // A text command is copied with room for the ending and goes through sendTextLine's
    // control-character check. A bytes command is handed to the connection with no ending added,
    // and any other kind is refused.
    if (cmd.isText()) {
        const std::string& text = cmd.asText();
        std::string line;
        line.reserve(text.size() + cmdEnding_.size());
        line.append(text);
        return sendTextLine(std::move(line), rsp, delay);
    }
    // A copy: the service may replace the connection while a command is out.
    std::shared_ptr<comm::DevConnection> conn = connection_;
    if (!conn) return refuse(RetCode::ERROR_COMM_NOT_INIT, "No connection to send through");
    // With no delay given, kDefaultDelay is passed to the connection.
    if (cmd.isBytes()) return conn->sendCmd(cmd, rsp, delay.value_or(kDefaultDelay));
    return refuse(RetCode::ERROR_INVALID_PARAMETER, "Command must be text or bytes");
}

RetType Device::sendTextLine(std::string line, RspType rsp, std::optional<double> delay) {
    // A copy: the service may replace the connection while a command is out.
    std::shared_ptr<comm::DevConnection> conn = connection_;
    if (!conn) return refuse(RetCode::ERROR_COMM_NOT_INIT, "No connection to send through");
    // The ending is ours to add: a line break inside would make two commands.
    if (hasControlCharacter(line)) return refuse(RetCode::ERROR_INVALID_PARAMETER, "Command holds a control character");
    line.append(cmdEnding_);
    return conn->sendCmd(Value(std::move(line)), rsp, delay.value_or(kDefaultDelay));
}

// On success this fills `line` and `rsp` and returns nullopt. Otherwise it returns the refusal,
// already logged: ERROR_METHOD_NOT_FOUND for an unknown key, or ERROR_INVALID_PARAMETER with the
// key in parentheses.
std::optional<RetType> Device::keyLine(std::string_view key, const Value& arg, Value& line, RspType& rsp) const {
    const CmdEntry* entry = cmdList_.find(key);
    if (!entry) return refuse(RetCode::ERROR_METHOD_NOT_FOUND, "Unknown command key: " + std::string(key));
    BuiltLine built = buildCommandLine(entry->cmd, arg);
    if (!built.error.empty()) return refuse(RetCode::ERROR_INVALID_PARAMETER, built.error + " (" + std::string(key) + ")");
    line = std::move(built.line);
    rsp = entry->rsp;
    return std::nullopt;
}

RetType Device::callKey(std::string_view key, const Value& arg, std::optional<double> delay) {
    return callEntry(cmdList_.find(key), key, arg, delay);
}

// The CmdKey overload uses the table's cached lookup and the key's name only for messages.
RetType Device::callKey(const CmdKey& key, const Value& arg, std::optional<double> delay) {
    return callEntry(cmdList_.find(key), key.name(), arg, delay);
}

RetType Device::callKeyNumbers(std::string_view key, std::initializer_list<std::int64_t> numbers,
                               std::optional<double> delay) {
    return callEntryNumbers(cmdList_.find(key), key, numbers, delay);
}

RetType Device::callKeyNumbers(const CmdKey& key, std::initializer_list<std::int64_t> numbers,
                               std::optional<double> delay) {
    return callEntryNumbers(cmdList_.find(key), key.name(), numbers, delay);
}

// A text entry is built and sent in place. A missing entry, or a bytes entry, takes the general
// path through keyLine, which reports an unknown key.
RetType Device::callEntry(const CmdEntry* entry, std::string_view key, const Value& arg, std::optional<double> delay) {
    if (entry && entry->cmd.isText()) {
        // The common case: the text line is made once, with room for its
        // ending, and sent as it is. A bare query with its ending fits the
        // string's own buffer more often than not, so it asks for no more.
        std::string line;
        // A bare query reserves only its ending; a call with an argument reserves 32 extra
        // characters.
        line.reserve(entry->cmd.asText().size() + (arg.isNone() ? cmdEnding_.size() : 32));
        std::string why;
        if (arg.isNone()) line.append(entry->cmd.asText());
        else if (!appendTextLine(entry->cmd.asText(), arg, line, why))
            return refuse(RetCode::ERROR_INVALID_PARAMETER, why + " (" + std::string(key) + ")");
        const RspType rsp = entry->rsp;
        return guarded([&] { return sendTextLine(std::move(line), rsp, delay); });
    }
    Value line;
    RspType rsp = RspType::RSP_NONE;
    if (auto refused = keyLine(key, arg, line, rsp)) return std::move(*refused);
    return sendCMD(line, rsp, delay);
}

RetType Device::callEntryNumbers(const CmdEntry* entry, std::string_view key, std::initializer_list<std::int64_t> numbers,
                                 std::optional<double> delay) {
    // A missing or bytes entry gets the numbers as a list, which renderArgument comma-joins into
    // the same text this fast path writes.
    if (!entry || !entry->cmd.isText()) {
        Value::List list;
        list.reserve(numbers.size());
        for (std::int64_t n : numbers) list.emplace_back(n);
        return callKey(key, Value::list(std::move(list)), delay);
    }
    // As appendTextLine renders a list of integers: the blank only when
    // something follows it, the numbers comma-joined.
    // The numbers are written into a buffer on the stack and added to the
    // line in one piece (each is at most 20 characters and its separator).
    const std::string& head = entry->cmd.asText();
    std::string line;
    line.reserve(head.size() + 32);
    line.append(head);
    char buf[256];
    std::size_t used = 0;
    bool first = true;
    for (std::int64_t n : numbers) {
        // Flushes when fewer than 24 bytes remain: the longest int64, -9223372036854775808, has 20
        // characters, and at most one blank or comma goes with it.
        if (sizeof buf - used < 24) {
            line.append(buf, used);
            used = 0;
        }
        // The blank goes only before the first number, and only if the head needs one. With no
        // numbers, the line is the head alone.
        if (first && needsBlank(head)) buf[used++] = ' ';
        if (!first) buf[used++] = ',';
        first = false;
        // writeInt returns the end of what it wrote, so `used` becomes the offset from the start
        // of buf.
        used = static_cast<std::size_t>(pyfmt::writeInt(buf + used, n) - buf);
    }
    line.append(buf, used);
    const RspType rsp = entry->rsp;
    return guarded([&] { return sendTextLine(std::move(line), rsp, delay); });
}

RetType Device::checkFWVersion(const VER& minVer) const {
    if (fwVer_ >= minVer) return RetType::ok();
    return refuse(RetCode::ERROR_FW_NOT_SUPPORT,
                  "FW version " + fwVer_.str() + " is lower than the required " + minVer.str());
}

RetType Device::checkFPGAVersion(const VER& minVer) {
    if (!fpgaSupport_) return refuse(RetCode::ERROR_METHOD_NOT_SUPPORT, "FPGA is not supported by this device");
    // A successful query is stored with setFpgaVer, so later gates skip it.
    if (!fpgaVer_) {
        // Construction sends only the firmware query; the FPGA version is
        // asked when a gate first needs it. A failed query is that gate's
        // answer, and the next gate asks again.
        RetType ret = sendCMD(Value("GET_FPGA_VER"), RspType::RSP_STRING);
        if (!ret.isOk()) return ret;
        setFpgaVer(VER(pyfmt::str(ret.data)));
    }
    if (*fpgaVer_ >= minVer) return RetType::ok();
    return refuse(RetCode::ERROR_FW_NOT_SUPPORT,
                  "FPGA version " + fpgaVer_->str() + " is lower than the required " + minVer.str());
}

// An empty list passes without any query, and a given checkVersion replaces the query. The check
// passes when the version reaches any one of the minimums. Otherwise the refusal lists all of
// them, comma-separated.
RetType Device::checkHWVersion(const std::vector<VER>& minVers, const std::optional<VER>& checkVersion) {
    if (minVers.empty()) return RetType::ok();
    VER hw = checkVersion.value_or(VER("0"));
    if (!checkVersion) {
        RetType ret = queryHWVer();
        if (!ret.isOk()) return ret;
        hw = VER(pyfmt::str(ret.data));
    }
    std::string wanted;
    for (const auto& m : minVers) {
        if (hw >= m) return RetType::ok();
        if (!wanted.empty()) wanted += ", ";
        wanted += m.str();
    }
    return refuse(RetCode::ERROR_METHOD_NOT_SUPPORT,
                  "HW version " + hw.str() + " is lower than the required " + wanted);
}

// Returns nullopt when allowed, or a logged refusal naming the operation when the last
// instanceInit was called with custom calibration.
std::optional<RetType> Device::denyWhenCustomCalibration(std::string_view operation) const {
    if (!isCustomCalibration_) return std::nullopt;
    return refuse(RetCode::ERROR_METHOD_NOT_SUPPORT,
                  std::string(operation) + " is not allowed with a custom calibration");
}

}  // namespace orvanta::device
