#include "orvanta/comm/usb_scanner.hpp"

#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/comm/spi_bridge.hpp"
#include "orvanta/comm/usb_connection.hpp"

namespace orvanta::comm {

namespace {

std::vector<UsbModule>& modules() {
    static auto* m = new std::vector<UsbModule>();
    return *m;
}

const UsbModule* moduleOf(const std::string& description) {
    for (const auto& m : modules())
        if (m.description == description) return &m;
    return nullptr;
}

void requireUtf8(const std::string& s, const char* what) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) throw ValueError(fmt::format("the device {} is not UTF-8", what));
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) throw ValueError(fmt::format("the device {} is not UTF-8", what));
            cp = (cp << 6) | (cc & 0x3F);
        }
        bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            throw ValueError(fmt::format("the device {} is not UTF-8", what));
        i += len;
    }
}

// The white space the interpreter's str.strip() removes within ASCII.
std::string strip(const std::string& s) {
    const char* ws = " \t\n\r\v\f\x1c\x1d\x1e\x1f";
    auto first = s.find_first_not_of(ws);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

std::string decoded(const std::string& raw, const char* what) {
    requireUtf8(raw, what);
    return strip(raw);
}

std::string detailText(const spi::DeviceInfo& info) {
    Value::Map m;
    m.emplace_back("flags", static_cast<std::int64_t>(info.flags));
    m.emplace_back("type", static_cast<std::int64_t>(info.type));
    m.emplace_back("id", static_cast<std::int64_t>(info.id));
    m.emplace_back("location", static_cast<std::int64_t>(info.location));
    m.emplace_back("serial", Value::bytes(info.serial));
    m.emplace_back("description", Value::bytes(info.description));
    return pyfmt::repr(Value::map(std::move(m)));
}

}  // namespace

UsbModuleRow::UsbModuleRow(UsbModule module) { modules().push_back(std::move(module)); }

RetType USBScanner::scan() {
    recvQueue_.clear();
    logger_.info("Scan USB");
    RetType ret;
    try {
        std::shared_ptr<spi::SpiBridge> bridge = spi::loadBridge();
        logger_.debug("Importing: {}", bridge->describe());
        std::size_t count = bridge->createDeviceInfoList();
        logger_.info("Scanned {} USB devices", count);
        for (std::size_t i = 0; i < count; ++i) {
            spi::DeviceInfo info = bridge->getDeviceInfoDetail(i);
            std::string description = decoded(info.description, "description");
            std::string sn = "Unknown";
            if (const UsbModule* module = moduleOf(description)) {
                sn = module->serialNumber(decoded(info.serial, "serial"), description);
                std::string text = fmt::format("{},{},{}", sn, info.location, module->devType);
                if (auto entry = readScanEntry(text)) found(std::move(*entry));
                else logger_.warning("Skipped a module whose serial number makes no scan entry: {}", pyfmt::reprText(text));
            }
            logger_.info("Device Info: {} -> {}", detailText(info), sn);
        }
    } catch (const spi::LibraryMissing& e) {
        ret = RetType(RetCode::ERROR_METHOD_NOT_FOUND, kBridgeMissingMessage);
        logger_.exception(kBridgeMissingMessage, e);
    } catch (const std::exception& e) {
        ret = RetType(RetCode::ERROR_USB, "USB scan exception");
        logger_.exception("USB scan exception", e);
    }
    ret.data = recvQueue_.toValue();
    return ret;
}

}  // namespace orvanta::comm
