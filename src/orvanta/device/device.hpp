// The base of every device class: identity, connection, command table,
// sending, bring-up state, version checks and the per-device logger.
//
// Construction has two phases. A C++ constructor cannot reach a subclass's
// overrides, so the constructor only stores the fields, and initialise()
// then runs the hooks (the command table first, then the subclass's own
// start-up work). Whoever creates a device calls both; makeDevice() does.
#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/base/ver.hpp"
#include "orvanta/base/wait.hpp"
#include "orvanta/comm/dev_connection.hpp"
#include "orvanta/device/cmd_table.hpp"
#include "orvanta/device/dev_types.hpp"
#include "orvanta/public/enums.hpp"

namespace orvanta::device {

// A named logger whose messages begin with "[<sn>] ".
class DevLogger {
public:
    DevLogger(std::string name, std::string sn);

    const std::string& name() const { return logger_.name(); }
    const std::string& prefix() const { return prefix_; }
    bool enabled(int level) const { return logger_.enabled(level); }
    void log(int level, std::string_view message) const;

    template <class... A>
    void debug(fmt::format_string<A...> f, A&&... a) const { emitf(log::DEBUG, f, std::forward<A>(a)...); }
    template <class... A>
    void info(fmt::format_string<A...> f, A&&... a) const { emitf(log::INFO, f, std::forward<A>(a)...); }
    template <class... A>
    void warning(fmt::format_string<A...> f, A&&... a) const { emitf(log::WARNING, f, std::forward<A>(a)...); }
    template <class... A>
    void error(fmt::format_string<A...> f, A&&... a) const { emitf(log::ERROR, f, std::forward<A>(a)...); }
    void exception(std::string_view message, const std::exception& e) const;

private:
    template <class... A>
    void emitf(int level, fmt::format_string<A...> f, A&&... a) const {
        if (!logger_.enabled(level)) return;
        log(level, fmt::format(f, std::forward<A>(a)...));
    }

    log::Logger logger_;
    std::string prefix_;
};

// Name of the logger of the device with this serial number.
std::string deviceLoggerName(std::string_view sn);

// The command line of a keyed call: the command, then (when an argument is
// given) one blank unless the command already ends in a blank, "_" or ":",
// then the argument. Arguments: text, booleans as 1/0, integers, floats as
// the host prints them, lists comma-joined without blanks; bytes only after a
// bytes command. Text holding a control character is refused.
struct BuiltLine {
    Value line;        // text without the ending, or bytes
    std::string error; // set when the argument is refused
};
BuiltLine buildCommandLine(const Value& cmd, const Value& arg);

// True when the text holds CR, LF or another control character.
bool hasControlCharacter(std::string_view text);

// Angle conversions of the steering operations, degrees in and out.
std::pair<double, double> azElToThetaPhi(double azimuth, double elevation);
std::pair<double, double> thetaPhiToAzEl(double theta, double phi);
double maxThetaAtPhi(double azMax, double elMax, double phi);

class Device : public Object {
public:
    struct RestoreTag {};
    static constexpr const char* kLineEnding = "\r\n";
    static constexpr double kDefaultDelay = 0.01;

    Device(std::string sn, std::string address, std::int64_t devtype,
           std::shared_ptr<comm::DevConnection> connection, DevInterface devinterface = DevInterface::LAN);
    // An empty shell that a saved state is then loaded into; sends nothing.
    explicit Device(RestoreTag);
    ~Device() override;

    // Second phase of construction: fills the command table through the most
    // derived _initDevCmd, then runs onConstructed().
    void initialise();

    // ---- serialising -------------------------------------------------------
    // Scripts drive one device from several threads with the interpreter let
    // go, so every operation and every attribute access holds this lock. It is
    // recursive: a Python hook, a table store's check or a forwarded call
    // comes back into the device on the thread that holds it. A waiter that
    // holds the interpreter lets it run meanwhile (wait::lock), since the
    // holder may need it for a hook or a log line. The holder may be in a
    // long exchange or a web host's callback, so a stop ends the wait:
    // lockOrThrow throws comm::Interrupted, with the host keeping what the
    // stop raised, and wait::HeldForGood when the holder is a thread stopped
    // for good as the process exits. Never from a destructor or a teardown:
    // those take teardownLock, which neither throws out of (see
    // wait::lockForTeardown; it may come back not taken).
    using Lock = std::unique_lock<wait::OwnedMutex>;
    Lock lockOrThrow() const;
    Lock teardownLock() const;
    // The mutex itself, shared with what must take the same lock and may
    // outlive the device (the beam-table store it makes).
    const std::shared_ptr<wait::OwnedMutex>& sharedMutex() const { return mutex_; }

    // ---- hooks -------------------------------------------------------------
    // Registers the base keys; subclasses call the parent's first, then add.
    virtual void initDevCmd();
    // Start-up work of a subclass that needs the command table (a first query).
    virtual void onConstructed() {}
    // The bring-up the service runs right after construction.
    virtual RetType instanceInit(bool isCustomCalibration);
    virtual RetType queryFWVer();
    virtual RetType queryHWVer();
    virtual RetType querySN();
    virtual RetType reboot();

    // ---- sending -----------------------------------------------------------
    // A text command gets _cmd_ending; bytes go out unchanged. delay is the
    // connection's third argument (nullopt: its default; 0: no pause, or
    // queueing on a web connection).
    RetType sendCMD(const Value& cmd, RspType rsp, std::optional<double> delay = std::nullopt);
    // sendCMD of a text command handed over whole (the ending is added to it).
    RetType sendText(std::string line, RspType rsp, std::optional<double> delay = std::nullopt);
    // sendCMD without its guard: what the connection raises reaches the
    // caller, for a family whose own guard answers a failure its own way.
    RetType sendUnguarded(const Value& cmd, RspType rsp, std::optional<double> delay = std::nullopt);
    // The line of a registered key with its argument (none for no argument):
    // fills line and rsp, or returns the refusal (unknown key, bad argument).
    std::optional<RetType> keyLine(std::string_view key, const Value& arg, Value& line, RspType& rsp) const;
    // A registered key with its argument (none for no argument).
    RetType callKey(std::string_view key, const Value& arg = Value(), std::optional<double> delay = std::nullopt);
    // callKey with a list of integers as its argument, the same line made
    // straight from the numbers (no list of values built to be printed).
    RetType callKeyNumbers(std::string_view key, std::initializer_list<std::int64_t> numbers,
                           std::optional<double> delay = std::nullopt);
    // The same calls with a key that remembers its entry (CmdKey), for the
    // keyed calls a device makes on every poll.
    RetType callKey(const CmdKey& key, const Value& arg = Value(), std::optional<double> delay = std::nullopt);
    RetType callKeyNumbers(const CmdKey& key, std::initializer_list<std::int64_t> numbers,
                           std::optional<double> delay = std::nullopt);

    // ---- state and versions ------------------------------------------------
    bool checkState(DevInitState state) const { return devState_ && *devState_ >= state; }
    RetType checkFWVersion(const VER& minVer) const;
    // Asks the instrument for its FPGA version ("GET_FPGA_VER") the first
    // time a gate needs it, and keeps the answer once one was read.
    RetType checkFPGAVersion(const VER& minVer);
    // OK when the version is at least one of the minimums (an empty list
    // asks nothing). Without checkVersion the device is asked.
    RetType checkHWVersion(const std::vector<VER>& minVers, const std::optional<VER>& checkVersion);
    // The refusal of an operation while a custom calibration is in use, or
    // nullopt when the operation may run.
    std::optional<RetType> denyWhenCustomCalibration(std::string_view operation) const;

    // ---- the bring-up's identity queries -----------------------------------
    // A bring-up that reads the instrument's identity starts a fresh record
    // and hands it the result of every identity query it sends. When the
    // instrument answered none of them (each ended without a reply), the
    // base's instanceInit refuses it with the first of those results.
    void startIdentityRecord();
    void noteIdentityReply(const RetType& reply);
    // The result the base's instanceInit refuses with, or nullopt: no record
    // was started, or the instrument answered one of its identity queries.
    const std::optional<RetType>& identityUnanswered() const { return identityUnanswered_; }
    // Whether a result is the end of an exchange that got no reply from the
    // instrument: a time-out, a connection lost, closed or not to be opened.
    // A refusal or a garbled reply is an answer.
    virtual bool unanswered(const RetType& reply) const;

    // ---- fields ------------------------------------------------------------
    const std::string& sn() const { return sn_; }
    void setSn(std::string sn);
    const std::string& address() const { return address_; }
    void setAddress(std::string a) { address_ = std::move(a); }
    std::int64_t devtype() const { return devtype_; }
    void setDevtype(std::int64_t t) { devtype_ = t; }
    const std::shared_ptr<comm::DevConnection>& connection() const { return connection_; }
    void setConnection(std::shared_ptr<comm::DevConnection> c);
    bool isWebMode() const { return isWebMode_; }
    void setWebMode(bool w) { isWebMode_ = w; }
    DevInterface devInterface() const { return devInterface_; }
    void setDevInterface(DevInterface i) { devInterface_ = i; }
    const std::string& endian() const { return endian_; }
    void setEndian(std::string e) { endian_ = std::move(e); }
    const std::string& cmdEnding() const { return cmdEnding_; }
    void setCmdEnding(std::string e) { cmdEnding_ = std::move(e); }
    CmdTable& cmdList() { return cmdList_; }
    const CmdTable& cmdList() const { return cmdList_; }
    const VER& fwVer() const { return fwVer_; }
    void setFwVer(VER v) { fwVer_ = std::move(v); }
    // The FPGA version once known: read by the first gate that needs it, or
    // set here, which is then used as it is (nullopt: not known, asked again).
    const std::optional<VER>& fpgaVer() const { return fpgaVer_; }
    void setFpgaVer(std::optional<VER> v) { fpgaVer_ = std::move(v); }
    std::optional<DevInitState> devState() const { return devState_; }
    void setDevState(std::optional<DevInitState> s) { devState_ = s; }
    bool dfuSupport() const { return dfuSupport_; }
    void setDfuSupport(bool b) { dfuSupport_ = b; }
    bool fpgaSupport() const { return fpgaSupport_; }
    void setFpgaSupport(bool b) { fpgaSupport_ = b; }
    bool isCustomCalibration() const { return isCustomCalibration_; }
    void setCustomCalibration(bool b) { isCustomCalibration_ = b; }
    const DevLogger& logger() const { return logger_; }

    // (module path, class name) registered for this device's type.
    std::optional<DevClassInfo> currentDevClassInfo() const { return devClassInfo(devtype_); }

    std::string typeName() const override { return "Device"; }

private:
    RetType refuse(RetCode code, std::string msg) const;
    // A text command without its ending, which is appended in place.
    RetType sendTextLine(std::string line, RspType rsp, std::optional<double> delay);
    // callKey and callKeyNumbers once the key's entry (null: none) is found.
    RetType callEntry(const CmdEntry* entry, std::string_view key, const Value& arg, std::optional<double> delay);
    RetType callEntryNumbers(const CmdEntry* entry, std::string_view key, std::initializer_list<std::int64_t> numbers,
                             std::optional<double> delay);
    // What send() raises becomes ERROR_SEND_CMD, logged.
    template <class Send>
    RetType guarded(Send&& send);

    std::shared_ptr<wait::OwnedMutex> mutex_ = std::make_shared<wait::OwnedMutex>();
    std::string sn_;
    std::string address_;
    std::int64_t devtype_ = 0;
    std::shared_ptr<comm::DevConnection> connection_;
    DevInterface devInterface_ = DevInterface::LAN;
    bool isWebMode_ = false;
    std::string endian_ = "little";
    std::string cmdEnding_ = kLineEnding;
    CmdTable cmdList_;
    VER fwVer_{"0"};
    std::optional<VER> fpgaVer_;
    std::optional<DevInitState> devState_;
    bool dfuSupport_ = false;
    bool fpgaSupport_ = false;
    bool isCustomCalibration_ = false;
    // The identity record: whether an identity query was answered, and the
    // first result of one that was not while none was.
    bool identityAnswered_ = false;
    std::optional<RetType> identityUnanswered_;
    DevLogger logger_;
};

// An override layer (the Python bindings) calling a hook's C++
// implementation: while the scope lives, the next virtual call of `hook` on
// `self` that reaches the layer is handed to the C++ implementation instead
// of the override. Without it, an override that calls its parent's
// implementation would be run a second time. Kept in the core library so
// that every module sees the same mark.
class BaseCallScope {
public:
    BaseCallScope(const Device* self, const char* hook);
    ~BaseCallScope();
    BaseCallScope(const BaseCallScope&) = delete;
    BaseCallScope& operator=(const BaseCallScope&) = delete;

private:
    const Device* self_;
    const char* hook_;
    BaseCallScope* prev_;
    friend bool takeBaseCall(const Device* self, const char* hook);
};
// True (once) when a scope for this object and hook is pending.
bool takeBaseCall(const Device* self, const char* hook);

// A connection of the web bridge: the only kind that queues lines.
bool isWebConnection(const comm::DevConnection* c);

template <class T, class... A>
std::shared_ptr<T> makeDevice(A&&... args) {
    auto d = std::make_shared<T>(std::forward<A>(args)...);
    d->initialise();
    return d;
}

}  // namespace orvanta::device
