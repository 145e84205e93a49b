// A device family that exists only in C++ (type 90) whose queries are rows of
// the device base's operation table: the serial number read through a reply
// reader, the firmware version behind a guard, the hardware version with a
// failure code of its own. Loaded into the process by the tests.
#include <cctype>

#include "orvanta/device/family.hpp"
#include "orvanta/device/operation.hpp"

namespace {

using namespace orvanta;

const device::Operation readSn{"_querySN", nullptr, [](RetType reply) {
                                   std::string text = reply.data.isText() ? reply.data.asText() : "";
                                   for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                                   return RetType::ok(Value(text));
                               }};

std::optional<RetType> refuseWithoutSn(const device::Device& d, const Value&) {
    if (d.sn().rfind("DENY", 0) == 0) return RetType(RetCode::ERROR_METHOD_NOT_SUPPORT, "Version not asked of " + d.sn());
    return std::nullopt;
}

const device::Operation readFw{"_qFWVer", nullptr, nullptr, {refuseWithoutSn}};

const device::Operation readHw{"_qHWVer", [](const Value&) { return Value("ALL"); }, nullptr, {}, RetCode::ERROR_CMD_PARAM,
                               "HW version not read"};

class RowProbe : public device::Device {
public:
    using Device::Device;
    RetType querySN() override { return device::runOperation(*this, readSn); }
    RetType queryFWVer() override { return device::runOperation(*this, readFw); }
    RetType queryHWVer() override { return device::runOperation(*this, readHw); }
};

const device::FamilyRow row{device::Family{"FakeRows",
                                           "fake_operations",
                                           {{static_cast<VYXDevType>(90), "RowProbe"}},
                                           DevInterface::LAN,
                                           true,
                                           device::factoryOf<RowProbe>()}};

}  // namespace
