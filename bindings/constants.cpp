// orvanta.vyxdev.constants: the Ostra limits, as plain module values.
#include <nanobind/nanobind.h>

#include "common/module.hpp"
#include "orvanta/device/constants.hpp"

namespace nb = nanobind;
namespace c = orvanta::device::constants;

// Each limit is converted to a plain Python value once, at import. Rebinding a module attribute
// from Python changes only the module's copy, never the constant the core reads.
NB_MODULE(constants, m) {
    orvanta::py::setUpModule();
    m.doc() = "The Ostra's limits: angles in degrees, RF frequencies in kHz, gains in dB.";
    // Turns a two-part limit into a two-item Python tuple in the pair's own order, so a gain range
    // reads as (first, second) rather than as a custom object.
    auto pair = [](const std::pair<std::int64_t, std::int64_t>& p) { return nb::make_tuple(p.first, p.second); };
    m.attr("OSTRA_AZ_MAX_DEG") = c::OSTRA_AZ_MAX_DEG;
    m.attr("OSTRA_EL_MAX_DEG") = c::OSTRA_EL_MAX_DEG;
    m.attr("OSTRA_THETA_MAX_DEG") = c::OSTRA_THETA_MAX_DEG;
    m.attr("PHI_MAX_DEG") = c::PHI_MAX_DEG;
    m.attr("OSTRA_RF_FREQ_MIN_KHZ") = c::OSTRA_RF_FREQ_MIN_KHZ;
    m.attr("OSTRA_RF_FREQ_MAX_KHZ") = c::OSTRA_RF_FREQ_MAX_KHZ;
    m.attr("OSTRA_COM_GAIN_MIN_MAX_DB") = pair(c::OSTRA_COM_GAIN_MIN_MAX_DB);
    m.attr("OSTRA_ELE_GAIN_MIN_MAX_DB") = pair(c::OSTRA_ELE_GAIN_MIN_MAX_DB);
    m.attr("OSTRA_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB") = pair(c::OSTRA_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB);
}
