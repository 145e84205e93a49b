/*
 * Runs the service that owns the working directories, the table of discovered devices and the
 * table of brought-up devices. Construction resolves the root, creates the files and log
 * directories, registers them process-wide and then creates either a web or a local communication
 * service. scanDevices fills scanInfo_; initDev reads it unless given an address, connects, brings
 * the device up under its own lock and only then publishes it in devices_. DeInitDev and the
 * destructor take devices out again. scanInfo_, devices_, comm_ and webComm_ are all guarded by
 * tables_, and whatever is removed from them is released after that lock is dropped, so
 * destructors never run while it is held.
 */
#include "orvanta/service/orvanta_service.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/log_names.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/comm/scan_entry.hpp"
#include "orvanta/comm/web_connection.hpp"
#include "orvanta/device/family.hpp"

namespace orvanta::service {

namespace fs = std::filesystem;

// ---- paths ----------------------------------------------------------------------

namespace {

// A failing current_path becomes OSError carrying the errno text and code.
std::string currentDirectory() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) throw OSError(text::errnoText(ec.value()), ec.value());
    return cwd.string();
}

// Drops empty and "." parts; keeps ".." (links are not resolved, so folding
// it could name another directory).
std::string tidy(std::string_view path) {
    // A leading slash survives, and an empty result becomes ".". For example, "a//./b/../c/" gives
    // "a/b/../c", "/" stays "/", and "" gives ".".
    std::string out = path.starts_with('/') ? "/" : "";
    std::size_t pos = 0;
    // Using <= runs the loop once more after the last slash, so the final part is taken even when
    // no slash ends it.
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        if (!part.empty() && part != ".") {
            // A separator is added only when `out` does not already end with one, so the root "/"
            // is never doubled.
            if (!out.empty() && out.back() != '/') out += '/';
            out += part;
        }
        pos = end + 1;
    }
    return out.empty() ? "." : out;
}


}  // namespace

// A relative path is appended to the current directory. An empty path yields the current directory
// itself, because tidy drops the empty part; "logs/./a" under /srv gives /srv/logs/a.
std::string absolutePath(std::string_view path) {
    if (path.starts_with('/')) return tidy(path);
    return tidy(currentDirectory() + "/" + std::string(path));
}

// An absolute `name` ignores `root` entirely.
std::string joinPath(std::string_view root, std::string_view name) {
    if (name.starts_with('/')) return tidy(name);
    return tidy(std::string(root) + "/" + std::string(name));
}

// ---- start-up ---------------------------------------------------------------------

log::Logger OrvantaService::loggerFor(const std::optional<std::string>& webClientId) {
    // An empty client id gets the same plain service logger as no id.
    if (webClientId && !webClientId->empty()) return log::Logger(log::names::kServiceJson, {{"user", *webClientId}});
    return log::Logger(log::names::kService);
}

OrvantaService::OrvantaService(Host host, comm::WebCallback webCallback, std::optional<std::string> webClientId,
                               std::optional<std::string> workingRoot)
    : host_(std::move(host)) {
    // Without a host print function, lines go to standard output.
    if (!host_.print) host_.print = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    running_ = false;
    version_ = host_.version;
    // No working root means the current directory.
    workingRoot_ = absolutePath(workingRoot.value_or(""));
    filesDir_ = joinPath(workingRoot_, "files");
    logDir_ = joinPath(workingRoot_, "orvanta_log");

    // Both directories must exist before initRoot registers them. At this point hasLogger_ is
    // still false, so a failure is only printed, then raised as OSError.
    for (const std::string* dir : {&filesDir_, &logDir_}) {
        if (!createDirectory(*dir))
            throw OSError("Wrong permission to create " + *dir + "! please check your permission -> init failed");
    }
    try {
        // A ValueError from registration is printed through the host and rethrown, and
        // construction fails.
        utils::initRoot(workingRoot_, filesDir_, logDir_);
    } catch (const ValueError& e) {
        host_.print(std::string("Error setting root directories: ") + e.what());
        throw;
    }
    if (host_.applyLogging) host_.applyLogging();

    // The logger is set only once the directories are ready. hasLogger_ tells createDirectory and
    // the destructor whether logger_ may be used.
    logger_ = loggerFor(webClientId);
    hasLogger_ = true;
    const bool web = static_cast<bool>(webCallback);
    logger_.info("========= ORVService v{} - {} =========", version_, web ? "web" : "local");
    logger_.info("Working Root directory: {}", workingRoot_);
    logger_.info("Files        directory: {}", filesDir_);
    logger_.info("Log file     directory: {}", logDir_);
    running_ = true;
    logger_.info("Init successfully");

    // Exactly one of the two communication services is created, depending on whether a web
    // callback was given.
    if (web)
        webComm_ = std::make_shared<comm::VYXWebCommService>(std::move(webCallback), webClientId.value_or(""));
    else
        comm_ = std::make_shared<comm::VYXCommService>();
    webClientId_ = std::move(webClientId);
}

// A destructor must not throw, so every exception is caught. Even logging the failure is guarded.
OrvantaService::~OrvantaService() {
    try {
        if (hasLogger_) logger_.debug("DeInit Orvanta Service");
        // Only a stop that arrives during the teardown ends the loop. If a stop was already
        // pending beforehand, every device is still deinitialised.
        const bool stoppedBefore = base::stopPending();
        // devices() returns a copy, so DeInitDev can erase from devices_ while this loop runs.
        for (const auto& [sn, dev] : devices()) {
            DeInitDev(sn, true);
            // A stop in a web host's disconnect ends the teardown there.
            if (!stoppedBefore && base::stopPending()) {
                if (host_.reportStop) host_.reportStop();
                break;
            }
        }
    } catch (const std::exception& e) {
        try {
            logger_.exception(fmt::format("Error in DeInitDev: {}", describeFailure(e).text), e);
        } catch (...) {
        }
    } catch (...) {
    }
}

RetType OrvantaService::queryOrvantaVer() const { return RetType::ok(Value(version_)); }

// Logs the message at `level`, then returns it with `code`, so the caller's result and the log
// line carry the same text.
RetType OrvantaService::logged(RetCode code, std::string msg, int level) const {
    logger_.log(level, msg);
    return RetType(code, std::move(msg));
}

// ---- directories ---------------------------------------------------------------------

bool OrvantaService::createDirectory(const std::string& directory) {
    // create_directories reports no error for an existing directory. The is_directory check
    // catches an existing non-directory of that name and turns it into not_a_directory.
    std::error_code ec;
    // A NUL would end the name the file system is given: an invalid path,
    // refused as the host's own file calls refuse it, with nothing created.
    const bool nul = directory.find('\0') != std::string::npos;
    if (!nul) {
        fs::create_directories(directory, ec);
        if (!ec && !fs::is_directory(directory, ec)) ec = std::make_error_code(std::errc::not_a_directory);
        if (!ec) return true;
    }
    std::string absolute;
    // absolutePath can throw when the current directory is unreadable; the message then uses the
    // name as given.
    try {
        absolute = absolutePath(directory);
    } catch (const std::exception&) {
        absolute = directory;
    }
    if (hasLogger_) {
        if (nul) {
            const ValueError err("embedded null byte");
            logger_.exception(fmt::format("Error creating directory '{}': {}", directory, err.what()), err);
        } else {
            std::system_error err(ec, text::errnoText(ec.value(), directory));
            logger_.exception(
                fmt::format("Error creating directory '{}': {}", directory, text::errnoText(ec.value(), directory)), err);
        }
    }
    // Every failure is printed through the host, whether or not a logger exists yet, and the
    // caller receives false instead of an exception.
    host_.print("Wrong permission to create " + absolute + "! please check your permission -> init failed");
    return false;
}

// The three fields are assigned first, then passed to initRoot for registration.
void OrvantaService::setRoot(std::string root, std::string files, std::string log) {
    workingRoot_ = std::move(root);
    filesDir_ = std::move(files);
    logDir_ = std::move(log);
    utils::initRoot(workingRoot_, filesDir_, logDir_);
}

RetType OrvantaService::rootDirectoryError(std::string_view reason) {
    std::string msg = "Error setting working directories: " + std::string(reason);
    logger_.log(log::ERROR, msg);
    return RetType(RetCode::ERROR, std::move(msg));
}

RetType OrvantaService::setRootDirectory(const std::optional<std::string>& baseDir, const std::string& filesDirName,
                                         const std::string& logDirName) {
    // Both directories are created before any field changes, so a creation failure leaves the old
    // roots in place. On success the reply is the same map getRootDirectory builds.
    try {
        std::string root = absolutePath(baseDir.value_or(""));
        std::string files = joinPath(root, filesDirName);
        std::string log = joinPath(root, logDirName);
        if (!createDirectory(files)) return RetType(RetCode::ERROR, "Failed to create files directory: " + files);
        if (!createDirectory(log)) return RetType(RetCode::ERROR, "Failed to create log directory: " + log);
        std::string oldRoot = workingRoot_, oldFiles = filesDir_, oldLog = logDir_;
        setRoot(root, files, log);
        logger_.info("Directories updated:");
        logger_.info("  Root directory: {} -> {}", oldRoot, workingRoot_);
        logger_.info("  Files dir: {} -> {}", oldFiles, filesDir_);
        logger_.info("  Log dir: {} -> {}", oldLog, logDir_);
        return getRootDirectory();
    } catch (const std::exception& e) {
        std::string msg = std::string("Error setting working directories: ") + e.what();
        logger_.exception(msg, e);
        return RetType(RetCode::ERROR, std::move(msg));
    }
}

RetType OrvantaService::getRootDirectory() const {
    Value::Map m;
    m.emplace_back(Value("root_directory"), Value(workingRoot_));
    m.emplace_back(Value("files_dir"), Value(filesDir_));
    m.emplace_back(Value("log_dir"), Value(logDir_));
    return RetType::ok(Value(std::move(m)));
}

// ---- scanning ---------------------------------------------------------------------------

ScanTable OrvantaService::parseScanedResult(Value::List& devList) const {
    // `devList` is refilled with only the well-formed entries, in formatted form. Two entries with
    // one SN both stay in `devList`, but the table keeps the later record, at the position of the
    // first.
    Value::List entries = std::move(devList);
    devList.clear();
    ScanTable table;
    static constexpr std::string_view tag = "_parseScanedResult";
    for (const Value& entry : entries) {
        // A reply that cannot be an entry is dropped, never allowed to end
        // the scan: any host on the segment can answer discovery.
        auto read = entry.isText() ? comm::readScanEntry(entry.asText()) : std::nullopt;
        if (!read) {
            logger_.warning("Skip malformed scan entry: {}", pyfmt::repr(entry));
            continue;
        }
        devList.emplace_back(comm::formatScanEntry(*read));
        std::string sn = std::move(read->sn);
        ScanRecord rec{std::move(read->address), read->devType, read->dfu};
        logger_.debug("[{}] SN          : {}", tag, sn);
        logger_.debug("[{}] ADDRESS     : {}", tag, rec.address);
        logger_.debug("[{}] DEVICE_TYPE : {}", tag, rec.devType);
        logger_.debug("[{}] DFU_STATUS  : {}", tag, rec.dfu ? "True" : "False");
        auto it = std::find_if(table.begin(), table.end(), [&](const auto& p) { return p.first == sn; });
        if (it != table.end()) it->second = std::move(rec);
        else table.emplace_back(std::move(sn), std::move(rec));
    }
    return table;
}

// Existing devices are deinitialised first. keepDevs is honoured only when a callback is given;
// otherwise every device goes.
std::shared_ptr<RetType> OrvantaService::scanDevices(DevInterface interface, const ScanFunction& callback,
                                                     const std::vector<std::string>& keepDevs) {
    const bool withCallback = static_cast<bool>(callback);
    for (const auto& [sn, dev] : devices()) {
        if (withCallback && std::find(keepDevs.begin(), keepDevs.end(), sn) != keepDevs.end()) continue;
        DeInitDev(sn);
    }

    const ScanMode mode = ScanMode::SCAN_NORMAL;
    // The result comes from the first available source: the callback, then the local service. With
    // only the web service an AttributeError is raised; with neither, an ERROR_COMM_NOT_INIT
    // result is returned.
    std::shared_ptr<RetType> ret;
    auto local = localComm();
    if (withCallback) {
        ret = callback(mode, interface);
        if (!ret) throw TypeError("the scan function must return a RetType");
    } else if (local) {
        ret = std::make_shared<RetType>(local->scanDevices(mode, interface));
    } else if (webComm()) {
        throw AttributeError("'VYXWebCommService' object has no attribute 'scanDevices'");
    } else {
        return std::make_shared<RetType>(
            logged(RetCode::ERROR_COMM_NOT_INIT, "No communication service: give the web callback first"));
    }

    // Non-list data is passed back when the scan failed or returned None. An OK result carrying
    // anything else raises TypeError.
    if (!ret->data.isList()) {
        if (!ret->isOk() || ret->data.isNone()) return ret;
        throw TypeError("the scan result's RetData must be a list of entries");
    }
    Value::List& entries = ret->data.asList();
    // A failed scan with entries is still parsed, only with a warning, because other interfaces
    // may have answered.
    if (!ret->isOk()) {
        if (entries.empty()) return ret;
        logger_.warning("There is some errors while scanning but still found devices in another interface");
    }
    ScanTable table = parseScanedResult(entries);
    // The DFU flag is cleared for device types that cannot be DFU-capable, whatever the entry
    // said.
    for (auto& [sn, rec] : table)
        if (!device::dfuCapable(rec.devType)) rec.dfu = false;
    // A scan whose entries were all malformed found nothing usable.
    if (!table.empty()) {
        // A non-empty table replaces scanInfo_ entirely; nothing from an earlier scan is merged.
        std::lock_guard lock(tables_);
        scanInfo_ = std::move(table);
    }
    return ret;
}

// A given SN ignores the filter. Without one, NONE yields an empty map, NORMAL the non-DFU
// records, DFU the DFU records, and any other filter all records.
RetType OrvantaService::getScanInfo(const std::optional<std::string>& sn, ScanFilter filter) const {
    auto recordValue = [](const ScanRecord& r) {
        return Value::tuple({Value(r.address), Value(r.devType), Value(r.dfu)});
    };
    Value::Map out;
    // A copy is taken so the table lock is not held while the reply is built.
    const ScanTable table = scanInfo();
    if (sn) {
        auto it = std::find_if(table.begin(), table.end(), [&](const auto& p) { return p.first == *sn; });
        if (it == table.end())
            return logged(RetCode::ERROR_SCAN, "CAN NOT find key:'" + *sn + "' from scan result");
        out.emplace_back(Value(it->first), recordValue(it->second));
        return RetType::ok(Value(std::move(out)));
    }
    for (const auto& [key, rec] : table) {
        bool take = filter == ScanFilter::NONE ? false
                    : filter == ScanFilter::NORMAL ? !rec.dfu
                    : filter == ScanFilter::DFU    ? rec.dfu
                                                   : true;
        if (take) out.emplace_back(Value(key), recordValue(rec));
    }
    return RetType::ok(Value(std::move(out)));
}

// ---- devices -------------------------------------------------------------------------------

std::shared_ptr<device::Device> OrvantaService::findDevice(std::string_view sn) const {
    // Returns the first entry with this SN, or null.
    std::lock_guard lock(tables_);
    for (const Entry& e : devices_)
        if (e.sn == sn) return e.device;
    return nullptr;
}

ScanTable OrvantaService::scanInfo() const {
    std::lock_guard lock(tables_);
    return scanInfo_;
}

// A snapshot of (sn, device) pairs, taken under the lock, that callers may iterate while the table
// changes.
DeviceTable OrvantaService::devices() const {
    DeviceTable out;
    std::lock_guard lock(tables_);
    out.reserve(devices_.size());
    for (const Entry& e : devices_) out.emplace_back(e.sn, e.device);
    return out;
}

std::shared_ptr<comm::VYXCommService> OrvantaService::localComm() const {
    std::lock_guard lock(tables_);
    return comm_;
}

std::shared_ptr<comm::VYXWebCommService> OrvantaService::webComm() const {
    std::lock_guard lock(tables_);
    return webComm_;
}

// With an address, the interface comes from the device family. A valid type without a family stays
// on LAN, and an unknown type fails. Without an address, the local service's own record of the SN
// decides. Failures are reported through `failure`, with null returned.
std::shared_ptr<comm::DevConnection> OrvantaService::connectLocal(comm::VYXCommService& local, const std::string& sn,
                                                                  const std::string& address, std::int64_t devType,
                                                                  std::optional<RetType>& failure) {
    DevInterface interface = DevInterface::LAN;
    if (!address.empty()) {
        if (const device::Family* family = device::familyOf(devType)) interface = family->interface;
        else if (!enumFromValue<VYXDevType>(devType)) {
            failure = logged(RetCode::ERROR_INIT_OBJECT, "Unknown device type for direct init: " + pyfmt::repr(devType));
            return nullptr;
        }
    } else {
        interface = local.getDeviceInterface(sn);
    }
    // A connection that did not open must not leave the device on the one
    // it replaced: that one is closed already.
    RetType connected = local.connectDevice(sn, address, interface);
    if (!connected.isOk()) {
        failure = logged(RetCode::ERROR_DISCONNECT, "Fail to connect device: " + sn);
        return nullptr;
    }
    RetType held = local.getDeviceConn(sn);
    return held.data.objectAs<comm::DevConnection>();
}

RetType OrvantaService::initDev(const std::string& sn, const std::string& address, std::int64_t devType,
                                bool isCustomCalibration) {
    std::string addr = address;
    std::int64_t type = devType;
    // A direct init needs a valid VYXDevType. Otherwise ValueError is raised here, outside the
    // try, so it reaches the caller.
    if (!addr.empty() && enumFromValue<VYXDevType>(type)) {
        logger_.info("Directly init device: {} with address: {}, dev_type: {}", sn, addr, type);
    } else if (!addr.empty()) {
        throw ValueError(pyfmt::repr(type) + " is not a valid VYXDevType");
    } else {
        const ScanTable table = scanInfo();
        auto it = std::find_if(table.begin(), table.end(), [&](const auto& p) { return p.first == sn; });
        if (it == table.end()) return logged(RetCode::ERROR_SCAN, "CAN NOT find key:'" + sn + "' from scan result");
        addr = it->second.address;
        type = it->second.devType;
        // Only the scan path skips an SN that is already live, answering OK with a warning. A
        // direct init replaces the existing entry below.
        if (findDevice(sn)) {
            return logged(RetCode::OK, "There is device with the same SN(" + sn + "), skip this init", log::WARNING);
        }
    }

    try {
        DeviceClass cls = deviceClass(type);
        if (!cls.moduleNames) logger_.debug("Loading {} of {}", cls.className, cls.moduleText.empty() ? "no family" : cls.moduleText);
        else if (logger_.enabled(log::DEBUG))
            logger_.debug("Loading {} from: {} dir : {}", cls.className, cls.moduleText, cls.moduleNames());

        std::shared_ptr<comm::DevConnection> conn;
        auto web = webComm();
        auto local = localComm();
        // The web service is preferred whenever both services exist.
        if (web) {
            conn = web->initDeviceConn(sn);
        } else if (local) {
            std::optional<RetType> failure;
            conn = connectLocal(*local, sn, addr, type, failure);
            if (failure) return std::move(*failure);
        } else {
            throw AttributeError("No communication service: give the web callback first");
        }
        if (!conn) return logged(RetCode::ERROR_DISCONNECT, "Fail to connect device: " + sn);

        std::shared_ptr<device::Device> dev = cls.construct(sn, addr, type, conn);
        if (!dev) throw TypeError("the device class built no device");
        // Brought up before it is published: another thread's forwarded call
        // finds the device whole or not at all, and a bring-up that failed
        // leaves the table as it was.
        RetType ret;
        {
            auto held = dev->lockOrThrow();
            ret = dev->instanceInit(isCustomCalibration);
        }
        if (!ret.isOk()) return ret;
        // `replaced` takes the old device out of the table. Resetting it after the lock lets its
        // destructor run without tables_ held.
        Entry replaced;  // released after the lock
        {
            std::lock_guard lock(tables_);
            auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Entry& e) { return e.sn == sn; });
            if (it != devices_.end()) replaced = std::exchange(*it, Entry{sn, dev, nullptr});
            else devices_.push_back(Entry{sn, dev, nullptr});
        }
        replaced = Entry{};
        return ret;
    } catch (const std::exception& e) {
        logger_.exception("Dev init exception", e);
        return RetType(RetCode::ERROR_INIT_OBJECT, "Dev init exception");
    }
}

DeviceClass OrvantaService::deviceClass(std::int64_t devType) const {
    // A class registered from Python stands in for the family's own.
    if (device::pythonDevClass(devType)) {
        if (!host_.lookUpClass) throw TypeError("no device class look-up");
        return host_.lookUpClass(devType);
    }
    DeviceClass cls;
    const device::Family* family = device::familyOf(devType);
    if (family) {
        cls.className = std::string(device::familyClassName(*family, devType));
        cls.moduleText = std::string(family->module);
        cls.construct = family->factory;
    }
    // Found missing only when a device is built, after its connection.
    if (!cls.construct) {
        std::string why = family ? "The device class " + cls.className + " is not built in this release"
                                 : "No device family serves the device type " + pyfmt::repr(devType);
        cls.construct = [why](const std::string&, const std::string&, std::int64_t,
                              std::shared_ptr<comm::DevConnection>) -> std::shared_ptr<device::Device> {
            throw ValueError(why);
        };
    }
    return cls;
}

RetType OrvantaService::DeInitDev(const std::string& sn, bool teardown) {
    std::shared_ptr<device::Device> dev = findDevice(sn);
    if (!dev) return logged(RetCode::ERROR_GET_SN, "[DeInit] Can not find sn: " + sn);
    std::shared_ptr<comm::DevConnection> conn;
    {
        // A teardown takes teardownLock instead of lockOrThrow. The connection is read only in web
        // mode, and the disconnect is sent after the device lock is released.
        auto held = teardown ? dev->teardownLock() : dev->lockOrThrow();
        if (dev->isWebMode()) conn = dev->connection();
    }
    if (auto web = std::dynamic_pointer_cast<comm::WebConn>(conn); web && web->webCallback()) {
        RetType said = web->send(Value("disconnect"), RspType::RSP_NONE, true);
        // A disconnect that a stop ended keeps the device, as one that raised.
        if (!said.isOk() && base::stopPending()) return said;
    }
    Entry gone;  // released after the lock
    {
        // Meanwhile the callback, or another thread, may have changed the
        // table: only this device leaves it, never one made since.
        std::lock_guard lock(tables_);
        // Both the SN and the pointer must match. A device published under the same SN since the
        // lookup stays, and if this one is already gone, nothing is erased.
        auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const Entry& e) { return e.sn == sn && e.device == dev; });
        if (it != devices_.end()) {
            gone = std::move(*it);
            devices_.erase(it);
        }
    }
    // The removed entry and the last local reference are dropped here, outside the lock.
    gone = Entry{};
    dev.reset();
    logger_.debug("DeInit for {}", sn);
    return RetType::ok();
}

RetType OrvantaService::getDeviceConnection(const std::string& sn) const {
    auto dev = findDevice(sn);
    if (!dev) return logged(RetCode::ERROR_GET_SN, "Can not find sn: " + sn);
    std::shared_ptr<comm::DevConnection> conn;
    {
        auto held = dev->lockOrThrow();
        conn = dev->connection();
    }
    // No connection is answered as an OK with a None value.
    return RetType::ok(conn ? Value(std::move(conn)) : Value());
}

void OrvantaService::setWebCallback(comm::WebCallback webCallback) {
    // Without a client id this does nothing: no web service can be named.
    if (!webClientId_ || webClientId_->empty()) return;
    logger_.info("{} web callback", webCallback ? "Set" : "Clear");
    // A cleared callback still installs a web service, built with the empty callback. The local
    // service is dropped in either case.
    auto web = std::make_shared<comm::VYXWebCommService>(std::move(webCallback), *webClientId_);
    std::shared_ptr<comm::VYXCommService> oldLocal;
    std::shared_ptr<comm::VYXWebCommService> oldWeb;
    {
        std::lock_guard lock(tables_);
        // The old services are swapped out under the lock. They are released when this method
        // returns, after each device has been moved to a fresh web connection under its own lock.
        oldWeb = std::exchange(webComm_, web);
        oldLocal = std::exchange(comm_, nullptr);
    }
    for (auto& [key, dev] : devices())
        if (dev) {
            auto held = dev->lockOrThrow();
            dev->setConnection(web->initDeviceConn(dev->sn()));
        }
}

// ---- forwarding ---------------------------------------------------------------------------------

std::variant<OrvantaService::Routed, RetType> OrvantaService::route(const ForwardSn& sn) const {
    // A missing or false SN gets the "parameters is empty" error. A non-text SN can never match a
    // table key and falls through to "Can not find sn".
    if (!sn.given || !sn.isTrue) return forwardNoSn();
    // Only text names a device: the table's keys are text.
    if (sn.isText) {
        std::lock_guard lock(tables_);
        for (const Entry& e : devices_)
            if (e.sn == sn.text) return Routed{e.device, e.hostObject};
    }
    return forwardUnknownSn(sn.text);
}

std::shared_ptr<Object> OrvantaService::keepHostObject(const std::shared_ptr<device::Device>& dev,
                                                       std::shared_ptr<Object> object) {
    // A second object offered for the same device is dropped after the lock; the stored one is
    // returned instead.
    std::shared_ptr<Object> unused;  // released after the lock
    std::lock_guard lock(tables_);
    for (Entry& e : devices_) {
        if (e.device != dev) continue;
        // The first object stored for a device is kept, and every later call returns that same
        // object. For a device no longer in the table, the given object is returned and nothing is
        // stored.
        if (!e.hostObject) e.hostObject = object;
        else unused = std::move(object);
        return e.hostObject;
    }
    return object;
}

RetType OrvantaService::forwardNoSn() const {
    return logged(RetCode::ERROR_GET_SN,
                  "Invalid parameter: parameters is empty, please input device sn or check this function exists or not");
}

RetType OrvantaService::forwardUnknownSn(std::string_view snText) const {
    return logged(RetCode::ERROR_GET_SN, "Can not find sn: " + std::string(snText));
}

RetType OrvantaService::forwardNoOperation(std::string_view name) const {
    return logged(RetCode::ERROR_METHOD_NOT_FOUND, "Device not support func: '" + std::string(name) + "'");
}

RetType OrvantaService::forwardException(std::string_view name, const std::exception& e) const {
    std::string msg = "Exception from calling: " + std::string(name);
    logger_.exception(msg, e);
    return RetType(RetCode::ERROR, std::move(msg));
}

// ---- saving ---------------------------------------------------------------------------------------

void OrvantaService::restore(SavedState s) {
    // Only the fields present in `s` replace the current ones.
    if (s.running) running_ = *s.running;
    if (s.version) version_ = std::move(*s.version);
    if (s.workingRoot) workingRoot_ = std::move(*s.workingRoot);
    if (s.filesDir) filesDir_ = std::move(*s.filesDir);
    if (s.logDir) logDir_ = std::move(*s.logDir);
    if (s.webClientId) webClientId_ = std::move(*s.webClientId);
    if (s.logger) logger_ = std::move(*s.logger);
    std::shared_ptr<comm::VYXCommService> oldLocal;
    std::shared_ptr<comm::VYXWebCommService> oldWeb;
    std::vector<Entry> restored;
    // Restored devices start without a host object, so keepHostObject stores one again on first
    // use.
    if (s.devices)
        for (auto& [sn, dev] : *s.devices) restored.push_back(Entry{std::move(sn), std::move(dev), nullptr});
    {
        std::lock_guard lock(tables_);
        if (s.scanInfo) scanInfo_ = std::move(*s.scanInfo);
        if (s.devices) std::swap(devices_, restored);  // the old devices go with `restored`, after the lock
        // Both communication services are cleared. Until setWebCallback installs one, scanDevices
        // without a callback returns ERROR_COMM_NOT_INIT, and initDev answers ERROR_INIT_OBJECT.
        oldLocal = std::exchange(comm_, nullptr);
        oldWeb = std::exchange(webComm_, nullptr);
    }
    // The table stores find their files through the process-wide
    // registration, so it must name the restored directories.
    if (!workingRoot_.empty() && !filesDir_.empty() && !logDir_.empty())
        utils::initRoot(workingRoot_, filesDir_, logDir_);
}

}  // namespace orvanta::service
