#include "orvanta/lumo/enums.hpp"

#include "orvanta/public/ic_mode.hpp"

namespace orvanta {

namespace {
constexpr const char* kModule = "orvanta.vyxdev.DevLumo";
}

// The IC modes are shared (public/ic_mode.hpp); Python finds them here, in the
// Lumo's module, from which the Vornet's and the Ostra's modules take them.
ORVANTA_ENUM_TABLE_AS(ICMode, "_ICMode", kModule, EnumKind::Plain, ORVANTA_ICMODE_MEMBERS)
ORVANTA_ENUM_TABLE(TCField, kModule, EnumKind::Plain, ORVANTA_TCFIELD_MEMBERS)
ORVANTA_ENUM_TABLE_TEXT_AS(ChField, "_ChField", kModule, EnumKind::Plain, ORVANTA_CHFIELD_MEMBERS)

}  // namespace orvanta
