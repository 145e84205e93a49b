// The family registry: one row per device family, written in the family's
// own folder (src/orvanta/<family>/family.cpp). The service, the scanners and
// the communication service ask the registry; none of them names a family.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/device/device.hpp"

namespace orvanta::device {

// Builds a device of the family, both construction phases done.
using DeviceFactory = std::function<std::shared_ptr<Device>(
    const std::string& sn, const std::string& address, std::int64_t devType,
    std::shared_ptr<comm::DevConnection> connection)>;

struct FamilyClass {
    VYXDevType type;
    std::string_view className;  // the class getDevClassInfo reports for the type
    // False for a class whose instruments have no firmware-update mode in a
    // family whose others have one (the family's own flag still applies).
    bool dfuCapable = true;
};

struct Family {
    std::string_view name;
    std::string_view module;            // the Python module holding its classes
    std::vector<FamilyClass> classes;   // its type numbers
    // The kind a direct initialisation connects through.
    DevInterface interface = DevInterface::LAN;
    // False for instruments without a firmware-update mode: the scan table
    // never marks them in it, whatever their entry says.
    bool dfuCapable = true;
    // Empty until the family's class is built in the core; such a type is
    // served only by a class registered from Python.
    DeviceFactory factory;
};

// Adds a row at load time: `static const FamilyRow row{Family{...}};`.
// A type number belongs to one family only.
struct FamilyRow {
    explicit FamilyRow(Family family);
};

// The family of a type number, or nullptr.
const Family* familyOf(std::int64_t devType);
// The class name of a type within its family.
std::string_view familyClassName(const Family& family, std::int64_t devType);
// Whether instruments of the type may be in a firmware-update mode: false
// when its family or its class has none (a scan entry never marks them so).
// An unregistered type is taken at its word.
bool dfuCapable(std::int64_t devType);

// A factory for a class T built from the four arguments of every device.
template <class T>
DeviceFactory factoryOf() {
    return [](const std::string& sn, const std::string& address, std::int64_t devType,
              std::shared_ptr<comm::DevConnection> connection) -> std::shared_ptr<Device> {
        return makeDevice<T>(sn, address, devType, std::move(connection));
    };
}

// One class of a family whose types are served by classes of their own (a
// model per band, say): its type, the name the registry reports and how the
// device is built.
struct ModelClass {
    VYXDevType type;
    std::string_view name;
    DeviceFactory make;
    bool dfuCapable = true;  // as FamilyClass's
};

template <class T>
ModelClass modelClass(VYXDevType type, std::string_view name, bool dfuCapable = true) {
    return {type, name, factoryOf<T>(), dfuCapable};
}

// A family row whose factory builds the class of the type asked for (LAN,
// with a firmware-update mode); a type the row does not list is refused.
Family modelFamily(std::string_view name, std::string_view module, const std::vector<ModelClass>& classes);

}  // namespace orvanta::device
