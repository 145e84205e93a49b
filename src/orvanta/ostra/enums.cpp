/*
 * Binds the Ostra's five enumerations from enums.hpp to the names the host sees. Each is an
 * integer enumeration under the module string that the family row in family.cpp also names, built
 * from the same member lists the header uses.
 */
#include "orvanta/ostra/enums.hpp"

namespace orvanta {

namespace {
constexpr const char* kModule = "orvanta.vyxdev.DevOstra";
}

ORVANTA_ENUM_TABLE_AS(OstraLoStatus, "_LO_STATUS", kModule, EnumKind::Integer, ORVANTA_OSTRA_LO_STATUS_MEMBERS)
ORVANTA_ENUM_TABLE_AS(OstraRefStatus, "_REF_STATUS", kModule, EnumKind::Integer, ORVANTA_OSTRA_REF_STATUS_MEMBERS)
ORVANTA_ENUM_TABLE_AS(OstraSysStatus, "_SYS_STATUS", kModule, EnumKind::Integer, ORVANTA_OSTRA_SYS_STATUS_MEMBERS)
ORVANTA_ENUM_TABLE_AS(OstraRefSource, "_REF_SOURCE", kModule, EnumKind::Integer, ORVANTA_OSTRA_REF_SOURCE_MEMBERS)
ORVANTA_ENUM_TABLE_AS(OstraTMode, "_TMode", kModule, EnumKind::Integer, ORVANTA_OSTRA_TMODE_MEMBERS)

}  // namespace orvanta
