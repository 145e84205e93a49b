// The detected-power replies of the Ostra ("GET_ANT_ELE_EIRP",
// "GET_BFIC_PDET"): a status, a comma, then one value in dBm per antenna
// element or per beamformer IC, comma-separated. A reply of another shape is
// a format error: ValueError, which the service answers as any raised error.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvanta::ostra {

// The statuses that flag the detector instead of giving values.
enum class PowerStatus { Normal, Low, High, Unknown };

struct PowerReply {
    PowerStatus status = PowerStatus::Normal;
    // The values in reply order; empty unless the status is Normal (the
    // values are not read while a status is flagged).
    std::vector<double> values;
};

// At most this many values are read from one reply; more is a format error.
inline constexpr std::size_t kMaxPowerValues = 4096;

// Splits at the first comma (none: ValueError, whatever the text holds);
// the status "1", "2" or "3" as exact text flags the detector; any other
// status reads every value as a real number, blanks around it allowed (an
// empty or unreadable value: ValueError).
PowerReply readPowerReply(std::string_view reply);

}  // namespace orvanta::ostra
