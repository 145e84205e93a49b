/*
 * Registers info tables for the five enumerations declared in enums.hpp, all under one module
 * name: the two option sets as EnumKind::Set and the field enums as EnumKind::Plain.
 */
#include "orvanta/tables/enums.hpp"

namespace orvanta {

namespace {
constexpr const char* kModule = "orvanta.vyxdev.VYXTableManager";
}

ORVANTA_ENUM_TABLE(AAKitField, kModule, EnumKind::Plain, ORVANTA_AAKITFIELD_MEMBERS)
ORVANTA_ENUM_TABLE(BTField, kModule, EnumKind::Plain, ORVANTA_BTFIELD_MEMBERS)
ORVANTA_ENUM_TABLE(BTBeamField, kModule, EnumKind::Plain, ORVANTA_BTBEAMFIELD_MEMBERS)
ORVANTA_ENUM_TABLE(BTModeFilter, kModule, EnumKind::Set, ORVANTA_BTMODEFILTER_MEMBERS)
ORVANTA_ENUM_TABLE(BTSetOption, kModule, EnumKind::Set, ORVANTA_BTSETOPTION_MEMBERS)

}  // namespace orvanta
