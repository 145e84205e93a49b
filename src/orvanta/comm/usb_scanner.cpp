/*
 * Scans the bridge's device list and turns each device whose description a registered UsbModule
 * claims into a scan entry. Families register their rules at load time through UsbModuleRow, which
 * appends to one process-wide list. scan looks up each device's decoded, trimmed description in
 * that list, builds "serial,location,devType" text with the rule's serialNumber, and hands the
 * text to readScanEntry. Every device, claimed or not, is logged with its raw details.
 */
#include "orvanta/comm/usb_scanner.hpp"

#include "orvanta/base/text.hpp"

#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/comm/spi_bridge.hpp"
#include "orvanta/comm/usb_connection.hpp"

namespace orvanta::comm {

namespace {

std::vector<UsbModule>& modules() {
    // A function-local static is built on first use, so UsbModuleRow objects in other files can
    // register whatever the order of static initialisation. It is never freed.
    static auto* m = new std::vector<UsbModule>();
    return *m;
}

const UsbModule* moduleOf(const std::string& description) {
    // The first rule with an equal description wins, so a later duplicate is never used.
    for (const auto& m : modules())
        if (m.description == description) return &m;
    return nullptr;
}

std::string decoded(const std::string& raw, const char* what) {
    // Invalid UTF-8 throws, which ends the whole scan with ERROR_USB.
    if (!text::isValidUtf8(raw)) throw ValueError(fmt::format("the device {} is not UTF-8", what));
    return std::string(text::trim(raw));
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
    // The queue is cleared first so the result holds only this scan's modules.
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
            // "Unknown" stays only for devices that no rule claims, and it is only logged.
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
        // A missing library is answered with the same message the connection logs.
        ret = RetType(RetCode::ERROR_METHOD_NOT_FOUND, kBridgeMissingMessage);
        logger_.exception(kBridgeMissingMessage, e);
    } catch (const std::exception& e) {
        ret = RetType(RetCode::ERROR_USB, "USB scan exception");
        logger_.exception("USB scan exception", e);
    }
    // data is set after the catch blocks, so a failed scan still returns the entries found before
    // the failure.
    ret.data = recvQueue_.toValue();
    return ret;
}

}  // namespace orvanta::comm
