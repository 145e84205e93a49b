// The up/down converters: the core converter and its Vesk, Hollin and Jorn
// models. Vesk modules sit behind the USB-to-SPI bridge, which is programmed
// with their description.
#include <string>

#include "orvanta/comm/usb_scanner.hpp"
#include "orvanta/converter/hollin.hpp"
#include "orvanta/converter/jorn.hpp"
#include "orvanta/converter/ud_converter.hpp"
#include "orvanta/converter/vesk.hpp"
#include "orvanta/device/family.hpp"

namespace orvanta::converter {

namespace {

using device::Family;
using device::FamilyRow;

// The core class alone has no model constructor to run its bring-up, so the
// family does, once the object is complete.
device::DeviceFactory broughtUp() {
    return [](const std::string& sn, const std::string& address, std::int64_t devType,
              std::shared_ptr<comm::DevConnection> connection) -> std::shared_ptr<device::Device> {
        auto d = device::makeDevice<UDConverter>(sn, address, devType, std::move(connection));
        d->initDevStruct();
        return d;
    };
}

const FamilyRow converter{Family{"UDConverter", "orvanta.vyxdev.DevUpDown", {{VYXDevType::DEV_CONVERTER, "UDConverter"}},
                                 DevInterface::LAN, /*dfuCapable=*/true, broughtUp()}};
const FamilyRow hollin{Family{"Hollin",
                              "orvanta.vyxdev.DevHollin",
                              {{VYXDevType::DEV_UD_00E, "Hollin"}, {VYXDevType::DEV_UD_00F, "Hollin"}},
                              DevInterface::LAN,
                              /*dfuCapable=*/true,
                              device::factoryOf<Hollin>()}};
const FamilyRow jorn{Family{"Jorn", "orvanta.vyxdev.DevJorn", {{VYXDevType::DEV_JORN, "Jorn"}}, DevInterface::LAN,
                            /*dfuCapable=*/true, device::factoryOf<Jorn>()}};
const FamilyRow vesk{Family{"Vesk", "orvanta.vyxdev.DevVesk", {{VYXDevType::DEV_VESK_USB, "Vesk"}}, DevInterface::USB,
                            /*dfuCapable=*/true, device::factoryOf<Vesk>()}};

// The serial number of a module is the bridge's serial followed by its
// description without the model name: "FT1234" + "-0620".
std::string veskSerialNumber(const std::string& serial, const std::string& description) {
    std::string rest = description;
    constexpr std::string_view model = "Vesk";
    for (auto pos = rest.find(model); pos != std::string::npos; pos = rest.find(model, pos)) rest.erase(pos, model.size());
    return serial + rest;
}

const comm::UsbModuleRow veskModules{
    comm::UsbModule{"Vesk-0620", static_cast<std::int64_t>(VYXDevType::DEV_VESK_USB), veskSerialNumber}};

}  // namespace

}  // namespace orvanta::converter
