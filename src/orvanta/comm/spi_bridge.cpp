/*
 * Loads the bridge library at run time with dlopen and wraps its C entry points behind the
 * SpiBridge and BridgeDevice interfaces. openLibrary resolves every needed symbol into one shared
 * Api table. Each device opened by serial number keeps its own reference to that table. loadBridge
 * caches the bridge for the process under a mutex. Every nonzero library status becomes a
 * BridgeError naming the call, and a library that is not installed is told apart from one whose
 * dependencies are missing.
 */
#include "orvanta/comm/spi_bridge.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace orvanta::comm::spi {

BridgeDevice::~BridgeDevice() = default;
SpiBridge::~SpiBridge() = default;

namespace {

// The library's C entry points, declared from its documented API (no vendor
// header is used). Every call returns a status, 0 meaning success. The
// 32-bit counters and locations ("DWORD") are read through zeroed 64-bit
// slots, so a build of the library with a wider type cannot write past them.
using Handle = void*;
using Status = std::uint32_t;
using Dword = std::uint32_t;

using FnCreateDeviceInfoList = Status (*)(Dword* count);
using FnGetDeviceInfoDetail = Status (*)(Dword index, Dword* flags, Dword* type, Dword* id, Dword* location,
                                         char* serial, char* description, Handle* handle);
using FnOpenEx = Status (*)(void* arg, Dword how, Handle* handle);
using FnClose = Status (*)(Handle handle);
using FnSpiMasterInit = Status (*)(Handle handle, int ioLine, int clock, int cpol, int cpha, std::uint8_t ssMap);
using FnSpiMasterSingleReadWrite = Status (*)(Handle handle, std::uint8_t* read, std::uint8_t* write,
                                              std::uint16_t size, std::uint16_t* transferred, int endTransaction);
using FnUnInitialize = Status (*)(Handle handle);

// The open mode in which openEx reads its argument as a serial-number string.
constexpr Dword kOpenBySerialNumber = 1;
// Buffer sizes the library documents for the two texts of a device entry.
constexpr std::size_t kSerialSize = 16;
constexpr std::size_t kDescriptionSize = 64;

// Function pointers resolved once by openLibrary, then shared read-only by the bridge and every
// device it opened.
struct Api {
    FnCreateDeviceInfoList createDeviceInfoList;
    FnGetDeviceInfoDetail getDeviceInfoDetail;
    FnOpenEx openEx;
    FnClose close;
    FnSpiMasterInit spiMasterInit;
    FnSpiMasterSingleReadWrite spiMasterSingleReadWrite;
    FnUnInitialize unInitialize;
};

// Its address is passed where the library writes a 32-bit value; value() keeps the low 32 bits of
// the zeroed 64-bit store.
struct Slot {
    std::uint64_t raw = 0;
    Dword* ptr() { return reinterpret_cast<Dword*>(&raw); }
    std::uint32_t value() const { return static_cast<std::uint32_t>(raw); }
};

// Turns any nonzero status into a BridgeError; for example, status 4 from openEx gives "opening
// the bridge by serial number failed with status 4".
void check(Status status, const char* call) {
    if (status != 0) throw BridgeError(fmt::format("{} failed with status {}", call, status));
}

// Text out of a fixed-size buffer that the library may fill to the brim.
std::string bufferText(const char* buf, std::size_t size) { return std::string(buf, strnlen(buf, size)); }

// Owns one opened handle; the destructor closes it and swallows any error, so destruction never
// throws.
class DlDevice final : public BridgeDevice {
public:
    DlDevice(std::shared_ptr<const Api> api, Handle handle) : api_(std::move(api)), handle_(handle) {}
    ~DlDevice() override {
        try {
            close();
        } catch (...) {
        }
    }

    // The enum values go to the library unchanged, as its integer codes.
    void spiMasterInit(SpiMode mode, SpiClock clock, SpiPhase phase, SpiPolarity polarity,
                       SpiSlaveSelect ss) override {
        // The C call takes polarity before phase.
        check(api_->spiMasterInit(live(), static_cast<int>(mode), static_cast<int>(clock),
                                  static_cast<int>(polarity), static_cast<int>(phase),
                                  static_cast<std::uint8_t>(ss)),
              "SPI master initialisation");
    }

    // Full duplex: the written bytes are copied into a mutable buffer, and a read buffer of the
    // same length receives what came back. The 16-bit length field caps a transfer at 65535 bytes,
    // checked before the cast could truncate. Fewer bytes moved than asked counts as a failure.
    ByteVector singleReadWrite(const ByteVector& write, bool endTransaction) override {
        if (write.size() > 0xFFFF) throw BridgeError(fmt::format("SPI transfer of {} bytes is too long", write.size()));
        ByteVector out(write);
        ByteVector read(write.size());
        std::uint16_t done = 0;
        check(api_->spiMasterSingleReadWrite(live(), read.data(), out.data(), static_cast<std::uint16_t>(write.size()),
                                             &done, endTransaction ? 1 : 0),
              "SPI transfer");
        if (done != write.size())
            throw BridgeError(fmt::format("SPI transfer moved {} of {} bytes", done, write.size()));
        return read;
    }

    // handle_ is cleared first, so a second close does nothing. Both release calls run before
    // either status is checked, so a failing unInitialize still lets the USB handle be closed, and
    // the release failure is the one reported.
    void close() override {
        if (!handle_) return;
        Handle h = handle_;
        handle_ = nullptr;
        Status un = api_->unInitialize(h);
        Status cl = api_->close(h);
        check(un, "releasing the bridge");
        check(cl, "closing the USB handle");
    }

private:
    // Any operation on a closed device throws here instead of passing a null handle to the
    // library.
    Handle live() const {
        if (!handle_) throw BridgeError("the bridge device is closed");
        return handle_;
    }

    std::shared_ptr<const Api> api_;
    Handle handle_;
};

class DlBridge final : public SpiBridge {
public:
    DlBridge(std::shared_ptr<const Api> api, std::string text) : api_(std::move(api)), text_(std::move(text)) {}

    std::size_t createDeviceInfoList() override {
        Slot count;
        check(api_->createDeviceInfoList(count.ptr()), "device enumeration");
        return count.value();
    }

    // Each text buffer has one zeroed byte beyond the documented size, so a field filled to the
    // brim still ends in a terminator, and bufferText also stops at the documented size. The
    // handle the library returns here is not kept.
    DeviceInfo getDeviceInfoDetail(std::size_t index) override {
        Slot flags, type, id, location;
        char serial[kSerialSize + 1] = {};
        char description[kDescriptionSize + 1] = {};
        Handle ignored = nullptr;
        check(api_->getDeviceInfoDetail(static_cast<Dword>(index), flags.ptr(), type.ptr(), id.ptr(), location.ptr(),
                                        serial, description, &ignored),
              "device details");
        DeviceInfo info;
        info.flags = flags.value();
        info.type = type.value();
        info.id = id.value();
        info.location = location.value();
        info.serial = bufferText(serial, kSerialSize);
        info.description = bufferText(description, kDescriptionSize);
        return info;
    }

    std::unique_ptr<BridgeDevice> openBySerial(const std::string& serial) override {
        std::string arg = serial;  // the C call takes a mutable pointer
        Handle handle = nullptr;
        check(api_->openEx(arg.data(), kOpenBySerialNumber, &handle), "opening the bridge by serial number");
        // A success status with a null handle is still a failure, so no device ever wraps a null
        // handle.
        if (!handle) throw BridgeError("opening the bridge by serial number gave no handle");
        return std::make_unique<DlDevice>(api_, handle);
    }

    std::string describe() const override { return text_; }

private:
    std::shared_ptr<const Api> api_;
    std::string text_;
};

// dlerror is cleared first so that an error left by an earlier call is not reported for this
// lookup; a symbol that resolves to null with no error still throws.
template <class F>
F symbol(void* lib, const char* name) {
    dlerror();
    void* p = dlsym(lib, name);
    if (!p) {
        const char* err = dlerror();
        throw BridgeError(fmt::format("{} lacks {}: {}", kBridgeLibraryName, name, err ? err : "null symbol"));
    }
    return reinterpret_cast<F>(p);
}

std::shared_ptr<SpiBridge> openLibrary() {
    dlerror();
    // RTLD_NOW resolves all of the library's references at load, so a missing dependency fails
    // here rather than on a later call; RTLD_LOCAL keeps its symbols out of other libraries'
    // lookups.
    void* lib = dlopen(kBridgeLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* e = dlerror();
        std::string err = e ? e : "unknown loader failure";
        // The loader names the file it could not find first: our own name
        // means the library is not installed; another name means it is
        // there but one of its own dependencies is not.
        if (err.rfind(std::string(kBridgeLibraryName) + ":", 0) == 0 &&
            err.find("No such file or directory") != std::string::npos)
            throw LibraryMissing(err);
        // Every other loader message becomes a plain BridgeError carrying the loader's text.
        throw BridgeError(err);
    }
    try {
        auto api = std::make_shared<Api>();
        api->createDeviceInfoList = symbol<FnCreateDeviceInfoList>(lib, "FT_CreateDeviceInfoList");
        api->getDeviceInfoDetail = symbol<FnGetDeviceInfoDetail>(lib, "FT_GetDeviceInfoDetail");
        api->openEx = symbol<FnOpenEx>(lib, "FT_OpenEx");
        api->close = symbol<FnClose>(lib, "FT_Close");
        api->spiMasterInit = symbol<FnSpiMasterInit>(lib, "FT4222_SPIMaster_Init");
        api->spiMasterSingleReadWrite = symbol<FnSpiMasterSingleReadWrite>(lib, "FT4222_SPIMaster_SingleReadWrite");
        api->unInitialize = symbol<FnUnInitialize>(lib, "FT4222_UnInitialize");
        std::string path = kBridgeLibraryName;
        link_map* map = nullptr;
        // describe() shows the path the loader actually used when it reports one, and the bare
        // library name otherwise.
        if (dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name) path = map->l_name;
        // The library stays loaded for the life of the process: devices
        // opened through it may outlive any one owner.
        return std::make_shared<DlBridge>(std::move(api),
                                          fmt::format("<library '{}' from '{}'>", kBridgeLibraryName, path));
    } catch (...) {
        // A symbol missing after a successful load releases the library handle before the error
        // propagates.
        dlclose(lib);
        throw;
    }
}

}  // namespace

// The first caller loads under the mutex, and later callers get the same bridge. A failed load
// throws and leaves the cache empty, so the next call tries the library again.
std::shared_ptr<SpiBridge> loadBridge() {
    static std::mutex mutex;
    static std::shared_ptr<SpiBridge> loaded;
    std::lock_guard lock(mutex);
    if (!loaded) loaded = openLibrary();
    return loaded;
}

}  // namespace orvanta::comm::spi
