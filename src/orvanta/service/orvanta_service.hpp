// The object a script creates: working directories, logging set-up, the
// communication service of its mode, the scan table, the device table and
// the forwarding of device operations by serial number.
//
// The core knows nothing of the host interpreter: what only the host can do
// (apply its logging configuration, find and construct a device class by
// type, print a line) comes in through Host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/comm/comm_service.hpp"
#include "orvanta/comm/web_comm_service.hpp"
#include "orvanta/device/device.hpp"

namespace orvanta::service {

// What the scan table keeps per serial number.
struct ScanRecord {
    std::string address;
    std::int64_t devType = 0;
    bool dfu = false;
};
// In the order in which serial numbers first appeared in the scan.
using ScanTable = std::vector<std::pair<std::string, ScanRecord>>;
// In the order of initialisation.
using DeviceTable = std::vector<std::pair<std::string, std::shared_ptr<device::Device>>>;

using DeviceConstructor = std::function<std::shared_ptr<device::Device>(
    const std::string& sn, const std::string& address, std::int64_t devType,
    std::shared_ptr<comm::DevConnection> connection)>;

// A device class found by type. Throwing from any of these is a failed
// device creation.
struct DeviceClass {
    std::string className;
    std::string moduleText;
    std::function<std::string()> moduleNames;  // only asked when the debug line is written
    DeviceConstructor construct;
};

struct Host {
    std::string version;
    std::function<void()> applyLogging;
    // A class registered from Python for the type (the core builds every
    // other from its family's row).
    std::function<DeviceClass(std::int64_t devType)> lookUpClass;
    std::function<void(const std::string& line)> print;  // one line on standard output
    // A stop that came during the teardown (a web host's disconnect was
    // stopped) has no caller to reach: reported as the host reports what a
    // destructor raises, and dropped, never raised by a later call.
    std::function<void()> reportStop;
};

// A scan function of the host (web mode): called with the scan mode and the
// interfaces; its result's RetData is the list of entries, rewritten in place.
using ScanFunction = std::function<std::shared_ptr<RetType>(ScanMode, DevInterface)>;

// Absolute form of a path: relative ones joined to the current directory;
// empty and "." parts and a trailing separator dropped, ".." and links kept.
std::string absolutePath(std::string_view path);
// `name` under `root`; an absolute name stands alone.
std::string joinPath(std::string_view root, std::string_view name);

class OrvantaService {
public:
    // Web mode when webCallback is set. Throws OSError (a directory cannot be
    // made) or ValueError (the registration refused the directories) after
    // printing the fixed message; no half-built service exists.
    OrvantaService(Host host, comm::WebCallback webCallback, std::optional<std::string> webClientId,
                   std::optional<std::string> workingRoot);
    // De-initialises every device in the order of initialisation; never throws.
    ~OrvantaService();
    OrvantaService(const OrvantaService&) = delete;
    OrvantaService& operator=(const OrvantaService&) = delete;

    RetType queryOrvantaVer() const;

    // ---- directories --------------------------------------------------------
    bool createDirectory(const std::string& directory);
    RetType setRootDirectory(const std::optional<std::string>& baseDir, const std::string& filesDirName,
                             const std::string& logDirName);
    // The result of a setRootDirectory whose arguments could not be read.
    RetType rootDirectoryError(std::string_view reason);
    RetType getRootDirectory() const;

    // ---- scanning -----------------------------------------------------------
    // With a scan function, the devices named in keepDevs survive; without
    // one every device is dropped. The returned result is the scan's own.
    std::shared_ptr<RetType> scanDevices(DevInterface interface, const ScanFunction& callback,
                                         const std::vector<std::string>& keepDevs);
    RetType getScanInfo(const std::optional<std::string>& sn, ScanFilter filter = ScanFilter::ALL) const;
    // Rewrites devList in place into the normal forms of its well-formed
    // entries and returns their records; malformed entries are skipped.
    ScanTable parseScanedResult(Value::List& devList) const;

    // ---- devices ------------------------------------------------------------
    // Throws ValueError when an address is given with a type no VYXDevType has.
    RetType initDev(const std::string& sn, const std::string& address = "", std::int64_t devType = -1,
                    bool isCustomCalibration = false);
    // Whatever the host's callback throws while "disconnect" is handed over
    // reaches the caller, and the device stays. The service's teardown waits
    // for the device's lock with `teardown` (Device::teardownLock).
    RetType DeInitDev(const std::string& sn, bool teardown = false);
    RetType getDeviceConnection(const std::string& sn) const;
    // Gives every device a new web connection with this callback (empty:
    // none). Nothing happens for a service without a client id.
    void setWebCallback(comm::WebCallback webCallback);

    // ---- forwarding ---------------------------------------------------------
    std::shared_ptr<device::Device> findDevice(std::string_view sn) const;
    // A device of the table with the host's own object for it, when the host
    // has given one (keepHostObject).
    struct Routed {
        std::shared_ptr<device::Device> device;
        std::shared_ptr<Object> hostObject;
    };
    // The serial number of a forwarded call as the caller gave it.
    struct ForwardSn {
        bool given = false;
        bool isTrue = false;    // as the host tests it
        bool isText = false;
        std::string_view text;  // the number itself, or its text form when it is no text
    };
    // Where a forwarded call goes: the device, or the dispatcher's own
    // result (logged as it is built).
    std::variant<Routed, RetType> route(const ForwardSn& sn) const;
    // Keeps `object`, the host's own object for `dev`, beside the device for
    // as long as the device stays in the table, so the host sees one object
    // per device instead of making one for every call. Returns the object
    // kept for the device: an earlier one when there is one, `object` itself
    // when the device has already left the table (kept by nobody then).
    std::shared_ptr<Object> keepHostObject(const std::shared_ptr<device::Device>& dev, std::shared_ptr<Object> object);
    // The dispatcher's own results, logged as they are built.
    RetType forwardNoSn() const;
    RetType forwardUnknownSn(std::string_view snText) const;
    RetType forwardNoOperation(std::string_view name) const;
    RetType forwardException(std::string_view name, const std::exception& e) const;

    // ---- state --------------------------------------------------------------
    bool running() const { return running_; }
    void dealloc() { running_ = false; }
    const std::string& version() const { return version_; }
    const std::string& workingRoot() const { return workingRoot_; }
    const std::string& filesDir() const { return filesDir_; }
    const std::string& logDir() const { return logDir_; }
    const std::optional<std::string>& webClientId() const { return webClientId_; }
    const log::Logger& logger() const { return logger_; }
    // Copies: other threads may change the tables meanwhile.
    ScanTable scanInfo() const;
    DeviceTable devices() const;
    std::shared_ptr<comm::VYXCommService> localComm() const;
    std::shared_ptr<comm::VYXWebCommService> webComm() const;

    // What a saved service brings back. The communication service is not
    // part of it: a restored service has none until setWebCallback.
    struct SavedState {
        std::optional<bool> running;
        std::optional<std::string> version, workingRoot, filesDir, logDir;
        std::optional<log::Logger> logger;
        std::optional<std::optional<std::string>> webClientId;
        std::optional<ScanTable> scanInfo;
        std::optional<DeviceTable> devices;
    };
    // Replaces what the state holds, drops the communication service and
    // registers the restored directories for the process.
    void restore(SavedState state);

    // The logger of a service with this client id.
    static log::Logger loggerFor(const std::optional<std::string>& webClientId);

private:
    void setRoot(std::string root, std::string files, std::string log);
    RetType logged(RetCode code, std::string msg, int level = log::ERROR) const;
    // The class that builds devices of a type: one registered from Python
    // through the host, else the family's own. Throws when there is none.
    DeviceClass deviceClass(std::int64_t devType) const;
    std::shared_ptr<comm::DevConnection> connectLocal(comm::VYXCommService& local, const std::string& sn,
                                                      const std::string& address,
                                                      std::int64_t devType, std::optional<RetType>& failure);

    Host host_;
    bool running_ = false;
    bool hasLogger_ = false;
    std::string version_;
    std::string workingRoot_, filesDir_, logDir_;
    log::Logger logger_{"OrvantaService"};
    std::optional<std::string> webClientId_;
    // Guards the four members below. Scripts call the service from several
    // threads, and initDev and scanDevices run without the interpreter lock.
    // Nothing that may need the interpreter lock runs while it is held: no
    // device, no host callback, no logging, and no release of the last
    // reference to a device (its Python object may go with it).
    mutable std::mutex tables_;
    std::shared_ptr<comm::VYXCommService> comm_;
    std::shared_ptr<comm::VYXWebCommService> webComm_;
    ScanTable scanInfo_;
    // A device's host object leaves the table with the device, and both are
    // released after the lock.
    struct Entry {
        std::string sn;
        std::shared_ptr<device::Device> device;
        std::shared_ptr<Object> hostObject;
    };
    std::vector<Entry> devices_;
};

}  // namespace orvanta::service
