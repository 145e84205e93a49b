#include "orvanta/lumo/enums.hpp"

namespace orvanta {

namespace {
constexpr const char* kModule = "orvanta.vyxdev.DevLumo";
}

ORVANTA_ENUM_TABLE_AS(ICMode, "_ICMode", kModule, EnumKind::Plain, ORVANTA_ICMODE_MEMBERS)
ORVANTA_ENUM_TABLE(TCField, kModule, EnumKind::Plain, ORVANTA_TCFIELD_MEMBERS)
ORVANTA_ENUM_TABLE_TEXT_AS(ChField, "_ChField", kModule, EnumKind::Plain, ORVANTA_CHFIELD_MEMBERS)

}  // namespace orvanta
