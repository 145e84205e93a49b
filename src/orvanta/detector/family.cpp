// The power detector on a serial port: found by asking "IDN?" on the ports of
// its USB adapters, never in firmware-update mode, restarted by reopening its
// port.
#include <string>
#include <utility>

#include "orvanta/base/text.hpp"
#include "orvanta/comm/comm_service.hpp"
#include "orvanta/comm/scan_entry.hpp"
#include "orvanta/comm/serial_connection.hpp"
#include "orvanta/comm/serial_scanner.hpp"
#include "orvanta/detector/power_detector.hpp"
#include "orvanta/device/family.hpp"

namespace orvanta::detector {

namespace {

constexpr const char* kReInitFailed = "ComPort connection init failed, please check ComPort status";

const device::FamilyRow row{device::Family{"PD",
                                           "orvanta.vyxdev.DevPowerDetector",
                                           {{VYXDevType::DEV_PD_COMPORT, "PD"}},
                                           DevInterface::COMPORT,
                                           /*dfuCapable=*/false,
                                           device::factoryOf<PD>()}};

// The answer is "serial number,hardware version,device type"; the serial
// number is "PD-" and eight more characters.
comm::ProbeVerdict readAnswer(const std::string& answer, const std::string& port) {
    auto fields = text::split(answer, ',');
    if (fields.size() != 3 || fields[0].find("RetCode") != std::string_view::npos)
        return {std::nullopt, "Abnormal device: " + answer + ", retry again"};
    const std::string sn(fields[0]);
    if (sn.find("PD-") == std::string::npos || sn.size() != 11)
        return {std::nullopt, "Invalid SN: " + sn + ", retry again"};
    auto entry = comm::entryFromAnswer(sn, port, fields[2]);
    if (!entry) return {std::nullopt, "Abnormal device: " + answer + ", retry again"};
    return {std::move(entry), "Found PD: " + sn + " with HW ver: v" + std::string(fields[1])};
}

const comm::SerialProbeRow probe{comm::SerialProbe{{"VID:PID=1A86:7523", "VID:PID=2341:0043"}, "IDN?\n", readAnswer}};

const comm::InstrumentPathRow send{"sendPD", [](comm::VYXCommService& service, const std::string& sn,
                                                const Value& cmd) {
                                       return service.sendDevice(sn, cmd, RspType::RSP_INT);
                                   }};

// Only a serial port can restart its instrument; any other kind of
// connection cannot be brought back this way.
const comm::InstrumentPathRow reInit{"reInitPD", [](comm::VYXCommService& service, const std::string& sn,
                                                    const Value&) {
                                         RetType held = service.getDeviceConn(sn);
                                         if (!held.isOk()) return held;
                                         auto serial = held.data.objectAs<comm::ComPortConn>();
                                         if (serial && serial->initConnection(true)) return RetType::ok();
                                         return RetType::error(RetCode::ERROR_COMM_INIT, kReInitFailed);
                                     }};

}  // namespace

}  // namespace orvanta::detector
