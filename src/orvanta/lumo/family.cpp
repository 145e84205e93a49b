// The Lumo beamformers and their Pellin, Mirel and Sarn models.
#include <map>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/device/family.hpp"
#include "orvanta/lumo/models.hpp"

namespace orvanta::lumo {

namespace {

using device::DeviceFactory;
using device::Family;
using device::FamilyRow;

// One class of a model's module: its type, the name the registry reports
// and how the service builds it.
struct ModelClass {
    VYXDevType type;
    std::string_view name;
    DeviceFactory make;
};

template <class T>
ModelClass modelClass(VYXDevType type, std::string_view name) {
    return {type, name, device::factoryOf<T>()};
}

// A model's row: its classes by type, built by the class of the type.
Family modelFamily(std::string_view name, std::string_view module, const std::vector<ModelClass>& classes) {
    Family family{name, module, {}, DevInterface::LAN, /*dfuCapable=*/true, nullptr};
    std::map<std::int64_t, DeviceFactory> byType;
    for (const ModelClass& c : classes) {
        family.classes.push_back({c.type, c.name});
        byType[static_cast<std::int64_t>(c.type)] = c.make;
    }
    family.factory = [byType](const std::string& sn, const std::string& address, std::int64_t devType,
                              std::shared_ptr<comm::DevConnection> connection) -> std::shared_ptr<device::Device> {
        auto it = byType.find(devType);
        if (it == byType.end()) throw ValueError("No device class for the device type " + pyfmt::repr(devType));
        return it->second(sn, address, devType, std::move(connection));
    };
    return family;
}

// DEV_LUMO serves the base class itself: tests and scripts that give a
// layout of their own start from it.
const FamilyRow lumo{Family{"Lumo", "orvanta.vyxdev.DevLumo", {{VYXDevType::DEV_LUMO, "Lumo"}}, DevInterface::LAN,
                            /*dfuCapable=*/true, device::factoryOf<Lumo>()}};
const FamilyRow pellin{modelFamily("Pellin", "orvanta.vyxdev.DevPellin",
                                   {modelClass<Pellin28A>(VYXDevType::DEV_PELLIN_28A, "Pellin28A"),
                                    modelClass<Pellin26A>(VYXDevType::DEV_PELLIN_26A, "Pellin26A"),
                                    modelClass<Pellin39A>(VYXDevType::DEV_PELLIN_39A, "Pellin39A"),
                                    modelClass<Pellin>(VYXDevType::DEV_PELLIN, "Pellin")})};
const FamilyRow mirel{modelFamily("Mirel", "orvanta.vyxdev.DevMirel",
                                  {modelClass<Mirel28A>(VYXDevType::DEV_MIREL_28A, "Mirel28A"),
                                   modelClass<Mirel28A>(VYXDevType::DEV_MIREL_28A_KQ, "Mirel28A"),
                                   modelClass<Mirel26A>(VYXDevType::DEV_MIREL_26A, "Mirel26A"),
                                   modelClass<Mirel39A>(VYXDevType::DEV_MIREL_39A, "Mirel39A"),
                                   modelClass<Mirel>(VYXDevType::DEV_MIREL, "Mirel")})};
const FamilyRow sarn{modelFamily("Sarn", "orvanta.vyxdev.DevSarn",
                                 {modelClass<Sarn28A>(VYXDevType::DEV_SARN_28A, "Sarn28A"),
                                  modelClass<Sarn28A>(VYXDevType::DEV_SARN_28A_KQ, "Sarn28A"),
                                  modelClass<Sarn26A>(VYXDevType::DEV_SARN_26A, "Sarn26A"),
                                  modelClass<Sarn39A>(VYXDevType::DEV_SARN_39A, "Sarn39A"),
                                  modelClass<Sarn>(VYXDevType::DEV_SARN, "Sarn")})};

}  // namespace

}  // namespace orvanta::lumo
