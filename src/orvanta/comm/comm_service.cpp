/*
 * Runs the communication service. scanDevices asks each selected scanner in turn and merges their
 * entries and errors into one result. connectDevice opens a transport for a serial number and
 * keeps it in a table of (serial, connection) pairs. The other table operations find the serial
 * number under mutex_, then use the connection with the lock released, so a slow exchange never
 * blocks the table. Named instrument paths live in a process-wide registry filled by
 * InstrumentPathRow objects and are run by instrumentPath.
 */
#include "orvanta/comm/comm_service.hpp"

#include <algorithm>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/log_names.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/comm/lan_scanner.hpp"
#include "orvanta/comm/serial_connection.hpp"
#include "orvanta/comm/serial_scanner.hpp"
#include "orvanta/comm/tcp_connection.hpp"
#include "orvanta/comm/usb_connection.hpp"
#include "orvanta/comm/usb_scanner.hpp"

namespace orvanta::comm {

namespace {

constexpr const char* kNoConnection = "Fail to get SN from connection list";
constexpr const char* kInitFailed = "Init connection failed";
constexpr const char* kNothingFound = "Can not found any device";

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

std::string interfaceText(DevInterface interface) {
    return enumInfo<DevInterface>().textOf(static_cast<std::int64_t>(interface));
}

// Appends a scanner's message, each one ended by "\r\n".
void appendMessage(RetType& all, const std::optional<std::string>& msg) {
    std::string text = (msg ? *msg : std::string()) + "\r\n";
    // The first message starts all.msg and later ones follow it, so "a" then "b" gives
    // "a\r\nb\r\n".
    all.msg = all.msg ? *all.msg + text : text;
}

std::vector<std::pair<std::string, InstrumentPath>>& paths() {
    // Built on first call and never freed, so rows built during static initialization of any file
    // find it ready, and it outlives static destruction.
    static auto* p = new std::vector<std::pair<std::string, InstrumentPath>>();
    return *p;
}

bool isSingleInterface(DevInterface i) {
    return i == DevInterface::LAN || i == DevInterface::COMPORT || i == DevInterface::USB;
}

}  // namespace

InstrumentPathRow::InstrumentPathRow(std::string name, InstrumentPath path) {
    // Registration only appends: two rows with the same name are both kept, and instrumentPath
    // runs the first one registered.
    paths().emplace_back(std::move(name), std::move(path));
}

VYXCommService::VYXCommService() : logger_(log::names::kComm) {
    // The order of scanners_ set here is the order getDeviceInterface searches and scanners()
    // reports.
    scanners_.emplace_back(DevInterface::LAN, std::make_shared<LANScanner>());
    scanners_.emplace_back(DevInterface::COMPORT, std::make_shared<ComPortScanner>());
    scanners_.emplace_back(DevInterface::USB, std::make_shared<USBScanner>());
    logger_.info("========= VYXCommService v{} =========", kVersion);
}

VYXCommService::~VYXCommService() = default;

RetType VYXCommService::queryVer() const { return RetType::ok(Value(kVersion)); }

std::shared_ptr<DevScanner> VYXCommService::scanner(DevInterface kind) const {
    // Linear search of the pairs; nullptr when no scanner has exactly this kind, for example a
    // combined flag value.
    for (const auto& [k, s] : scanners_)
        if (k == kind) return s;
    return nullptr;
}

void VYXCommService::setScanner(DevInterface kind, std::shared_ptr<DevScanner> s) {
    // Only a kind already present is replaced; an unknown kind adds nothing.
    for (auto& [k, old] : scanners_)
        if (k == kind) old = std::move(s);
}

RetType VYXCommService::scanDevices(ScanMode scanMode, DevInterface interface) {
    Value::List devList;
    logger_.info("Scan device via: {}", interfaceText(interface));
    RetType all;

    // A scanner that failed part-way still hands back what it found: its
    // entries are kept beside its error code and message.
    auto merge = [&](const RetType& target) {
        // A payload that is not a list counts as no entries.
        std::size_t found = target.data.isList() ? target.data.asList().size() : 0;
        // A failing scanner's code overwrites any earlier one, so the last failing kind in scan
        // order sets all.code; its message is appended, or the code's name when it has none.
        if (target.code != RetCode::OK) {
            all.code = target.code;
            appendMessage(all, target.msg ? target.msg : std::optional<std::string>(std::string(enumName(target.code))));
        } else if (found == 0 && target.msg) {
            appendMessage(all, target.msg);
            return;
        }
        if (found)
            for (const auto& e : target.data.asList()) devList.push_back(e);
    };

    // The order is fixed whatever the flag's bits: an interface naming USB and LAN scans USB
    // first, so USB entries come first in the list.
    for (DevInterface kind : {DevInterface::COMPORT, DevInterface::USB, DevInterface::LAN}) {
        if (!flagHas(interface, kind)) continue;
        // A stop ends the whole scan: no further interface is scanned.
        if (base::stopBeforeStep()) break;
        auto s = scanner(kind);
        if (!s) continue;
        // Only a LANScanner receives scanMode; any other scanner set for LAN scans in its default
        // mode, as the serial and USB scanners do.
        if (kind == DevInterface::LAN) {
            auto* lan = dynamic_cast<LANScanner*>(s.get());
            merge(lan ? lan->scan(scanMode) : s->scan());
        } else {
            merge(s->scan());
        }
    }

    all.data = Value::list(devList);
    // Finding nothing through every kind always gives ERROR_SCAN, replacing any scanner's code,
    // and the earlier messages follow kNothingFound after " -> ".
    if (devList.empty()) {
        all.code = RetCode::ERROR_SCAN;
        all.msg = all.msg ? std::string(kNothingFound) + " -> " + *all.msg : std::string(kNothingFound);
    }
    return all;
}

std::shared_ptr<DevConnection> VYXCommService::lookUp(const std::string& sn, RetType& failure) {
    {
        // The lock covers only the search; the returned shared_ptr keeps the connection alive even
        // if connectDevice replaces the entry meanwhile.
        std::lock_guard lock(mutex_);
        for (const auto& [s, c] : devConn_)
            if (s == sn) return c;
    }
    failure = RetType::error(RetCode::ERROR_GET_SN, kNoConnection);
    logger_.error("{}", kNoConnection);
    return nullptr;
}

RetType VYXCommService::getCommState(const std::string& sn) {
    RetType failure;
    auto c = lookUp(sn, failure);
    if (!c) return failure;
    auto state = c->getConnAvailable();
    // A connection that was never opened answers OK with an empty Value, not an error.
    return RetType::ok(state ? Value(*state) : Value());
}

RetType VYXCommService::getDeviceConn(const std::string& sn) {
    RetType failure;
    auto c = lookUp(sn, failure);
    if (!c) return failure;
    return RetType::ok(Value(c));
}

DevInterface VYXCommService::getDeviceInterface(const std::string& sn) {
    // The serial number is the first field of an entry; a text search of the
    // whole entry would take one serial number for part of another, or for
    // part of an address.
    const std::string wanted = trimmed(sn);
    // Whitespace around sn is ignored for the match, and a blank sn goes straight to the error;
    // scanners are searched in scanners_ order and the first matching entry wins.
    if (!wanted.empty()) {
        for (const auto& [kind, s] : scanners_)
            for (const auto& entry : s->entries())
                if (entry.sn == wanted) return entry.interface;
    }
    std::string msg = "Fail to get device interface for SN: " + sn;
    logger_.error("{}", msg);
    throw ValueError(msg);
}

std::shared_ptr<DevConnection> VYXCommService::makeConnection(const std::string& sn, const std::string& address,
                                                              DevInterface interface) {
    switch (interface) {
        // TCP and serial transports use address; USB is opened by serial number and ignores
        // address.
        case DevInterface::LAN: return std::make_shared<TcpConnection>(address);
        case DevInterface::COMPORT: return std::make_shared<ComPortConn>(address);
        case DevInterface::USB: return std::make_shared<USBConn>(sn);
        default: return nullptr;
    }
}

RetType VYXCommService::connectDevice(const std::string& sn, const std::string& address, DevInterface interface) {
    // An interface that names no single kind makes no connection, and leaves
    // the one held alone.
    if (!isSingleInterface(interface)) {
        logger_.error("Can not connect {} via {}: one interface kind is needed", sn, interfaceText(interface));
        return RetType::error(RetCode::ERROR_COMM_INIT, kInitFailed);
    }
    std::shared_ptr<DevConnection> old;
    {
        // The old connection is fetched under the lock but closed after the lock is released,
        // since mutex_ is never held while a connection works.
        std::lock_guard lock(mutex_);
        for (const auto& [s, c] : devConn_)
            if (s == sn) old = c;
    }
    if (old) {
        logger_.info("Create new connection to replace current one");
        // The old connection is closed before the new one is tried, so if creating or opening the
        // new one fails, sn keeps its old, closed entry.
        old->closeConnection();
    }
    std::shared_ptr<DevConnection> conn;
    try {
        conn = makeConnection(sn, address, interface);
    } catch (const std::exception& e) {
        logger_.exception("Fail to create connection for " + sn, e);
        return RetType::error(RetCode::ERROR_COMM_INIT, kInitFailed);
    }
    // A connection that fails initConnection is dropped, not stored.
    if (!conn || !conn->initConnection()) return RetType::error(RetCode::ERROR_COMM_INIT, kInitFailed);
    std::lock_guard lock(mutex_);
    // Replacing in place keeps sn's position for connectedSerials; a new sn is appended, so each
    // sn has at most one entry.
    for (auto& [s, c] : devConn_)
        if (s == sn) {
            c = conn;
            return RetType::ok();
        }
    devConn_.emplace_back(sn, conn);
    return RetType::ok();
}

RetType VYXCommService::disConnDevice(const std::string& sn) {
    std::shared_ptr<DevConnection> conn;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [s, c] : devConn_)
            if (s == sn) conn = c;
    }
    // Closing leaves the entry in the table, and an unknown sn still answers OK.
    if (conn) {
        logger_.info("Close connection for {}", sn);
        conn->closeConnection();
    }
    return RetType::ok();
}

RetType VYXCommService::sendDevice(const std::string& sn, const Value& cmd, RspType rspType,
                                   std::optional<double> userDelay) {
    RetType failure;
    auto c = lookUp(sn, failure);
    if (!c) return failure;
    // Without userDelay, sendCmd's own default delay applies.
    return userDelay ? c->sendCmd(cmd, rspType, *userDelay) : c->sendCmd(cmd, rspType);
}

RetType VYXCommService::setConnParam(const std::string& sn, std::optional<double> timeout) {
    RetType failure;
    auto c = lookUp(sn, failure);
    if (!c) return failure;
    // nullopt is passed on, which returns the connection to its own time-out.
    c->setConnTimeout(timeout);
    return RetType::ok();
}

RetType VYXCommService::sendXVNCmd(const std::string& sn, const Value& cmd) {
    // XVN commands always expect a text reply.
    return sendDevice(sn, cmd, RspType::RSP_STRING);
}

RetType VYXCommService::instrumentPath(std::string_view name, const std::string& sn, const Value& arg) {
    for (const auto& [n, path] : paths())
        if (n == name) return path(*this, sn, arg);
    std::string msg = "No instrument path " + std::string(name);
    logger_.error("{}", msg);
    return RetType::error(RetCode::ERROR_METHOD_NOT_FOUND, msg);
}

std::vector<std::string> VYXCommService::connectedSerials() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // Closed connections are listed too, since disConnDevice leaves their entries in place.
    for (const auto& [s, c] : devConn_) out.push_back(s);
    return out;
}

}  // namespace orvanta::comm
