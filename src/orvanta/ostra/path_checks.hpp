// The checks of the per-path operations that take a polarisation and a
// direction as their first two arguments (converted as the host's int()
// does): guards of an operation row whose arguments are a list starting
// with those two. Both are converted before either is checked, so a value
// with no integer raises first; the polarisation is checked first.
#pragma once

#include <optional>

#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/device/device.hpp"
#include "orvanta/ostra/ostra.hpp"

namespace orvanta::ostra {

std::optional<RetType> polarRefusal(const device::Device& d, const Value& args);
std::optional<RetType> rfModeRefusal(const device::Device& d, const Value& args);
// The path of the two (after both checks passed).
OstraTMode pathOf(const Value& args);

// The external-control guard as a row's guard.
std::optional<RetType> externalControlRefusal(const device::Device& d, const Value& args);

}  // namespace orvanta::ostra
