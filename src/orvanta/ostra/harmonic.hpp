// The LO harmonic check of an IF plan: does the IF frequency fall within a
// guard band around LO/8, LO/4, LO/2 or the LO itself (all kHz)?
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvanta::ostra {

// The warning text of the first band (divisors 8, 4, 2, 1 in that order)
// whose closed range holds the IF, or nullopt. The guard half-width is the
// whole bandwidth plus 20000 kHz.
std::optional<std::string> harmonicWarning(std::int64_t loFreq, std::int64_t ifFreq, std::int64_t bandwidth);

}  // namespace orvanta::ostra
