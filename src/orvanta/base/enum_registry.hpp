// Enumerations by their Python module and name, so that any extension
// module can turn a Python member back into the core's value.
#pragma once

#include <string_view>

#include "orvanta/base/enum_info.hpp"

namespace orvanta {

void registerEnum(const EnumInfo& info);
const EnumInfo* findEnum(std::string_view module, std::string_view name);

}  // namespace orvanta
