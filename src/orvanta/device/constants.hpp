// Limits of the Ostra beamformer, shared by its device class and the
// fast-beam records. The RF range and the steering box are the documented
// ones; theta, phi and the restricted gain pair are our choice: theta up to
// the azimuth limit, phi over the whole turn, and the restricted pair the
// same 0..5 dB as the gains it restricts.
#pragma once

#include <cstdint>
#include <utility>

namespace orvanta::device::constants {

inline constexpr std::int64_t OSTRA_AZ_MAX_DEG = 60;
inline constexpr std::int64_t OSTRA_EL_MAX_DEG = 30;
inline constexpr std::int64_t OSTRA_THETA_MAX_DEG = 60;
inline constexpr std::int64_t PHI_MAX_DEG = 360;
inline constexpr std::int64_t OSTRA_RF_FREQ_MIN_KHZ = 26000000;
inline constexpr std::int64_t OSTRA_RF_FREQ_MAX_KHZ = 29000000;
inline constexpr std::pair<std::int64_t, std::int64_t> OSTRA_COM_GAIN_MIN_MAX_DB{0, 5};
inline constexpr std::pair<std::int64_t, std::int64_t> OSTRA_ELE_GAIN_MIN_MAX_DB{0, 5};
inline constexpr std::pair<std::int64_t, std::int64_t> OSTRA_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB{0, 5};

}  // namespace orvanta::device::constants
