// The USB-to-SPI bridge as the converter connection and the USB scanner see
// it: enumerate, open by serial number, set up the SPI master, one
// full-duplex transfer, close. The only backend loads the bridge's vendor
// library on first use, so a machine without it still runs everything else.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvanta/base/errors.hpp"

namespace orvanta::comm::spi {

using ByteVector = std::vector<std::uint8_t>;

// The library cannot be found on the search path at all.
class LibraryMissing : public ImportError {
public:
    using ImportError::ImportError;
};

// Anything else the library or a device reports: a library that is present
// but unusable, a call that returns a non-zero status, a short transfer.
class BridgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Values are those of the library's own definitions.
enum class SpiMode : int { SINGLE = 1 };
enum class SpiClock : int { DIV_4 = 2 };
enum class SpiPolarity : int { IDLE_LOW = 0 };
enum class SpiPhase : int { CLK_LEADING = 0 };
enum class SpiSlaveSelect : int { SS0 = 1 };  // a bitmap of slave-select lines

struct DeviceInfo {
    std::uint32_t flags = 0;
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::uint32_t location = 0;
    std::string serial;       // raw bytes as the library gives them
    std::string description;  // raw bytes as the library gives them
};

class BridgeDevice {
public:
    virtual ~BridgeDevice();
    virtual void spiMasterInit(SpiMode mode, SpiClock clock, SpiPhase phase, SpiPolarity polarity,
                               SpiSlaveSelect ss) = 0;
    // Clocks `write` out while as many bytes are clocked in; returns those.
    virtual ByteVector singleReadWrite(const ByteVector& write, bool endTransaction) = 0;
    // Releases the device and its USB handle; also done by the destructor.
    virtual void close() = 0;
};

class SpiBridge {
public:
    virtual ~SpiBridge();
    // Builds the library's list of attached bridges and returns their number.
    virtual std::size_t createDeviceInfoList() = 0;
    // Details of entry `index` of the list built last.
    virtual DeviceInfo getDeviceInfoDetail(std::size_t index) = 0;
    virtual std::unique_ptr<BridgeDevice> openBySerial(const std::string& serial) = 0;
    // Text form of the loaded library, for the log.
    virtual std::string describe() const = 0;
};

// The file name the library is looked up by, through the normal search path.
inline constexpr const char* kBridgeLibraryName = "libft4222.so";

// Loads the library on first call and hands out the same backend afterwards.
// A failed load is not remembered, so installing the library later works
// without restarting. Throws LibraryMissing or BridgeError.
std::shared_ptr<SpiBridge> loadBridge();

}  // namespace orvanta::comm::spi
