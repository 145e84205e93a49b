// What the Ostra's beam commands compute before anything is sent: the
// beamformer's gain and phase steps, the attenuation codes of its two gain
// stages, the "SETBEAM" argument in the field order of the firmware, the
// split of a total gain between converter and beamformer, and the phase
// offset of the second beam of a synthesised polarisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvanta/base/ver.hpp"
#include "orvanta/device/constants.hpp"

namespace orvanta::ostra {

// The converter takes a total gain first, up to this many dB.
inline constexpr std::int64_t kMaxUdGainDb = 30;
// A beamformer stage's attenuation code at no gain, and the most gain steps
// (0.5 dB each) one stage takes.
inline constexpr std::int64_t kMaxBfGainSteps = 13;
inline constexpr std::int64_t kMinBfGainSteps = 3;
inline constexpr std::int64_t kMaxBfGainStepPerIc = kMaxBfGainSteps - kMinBfGainSteps;
// The most the beamformer takes: the upper common plus the upper element gain.
inline constexpr std::int64_t kMaxBfGainDb = device::constants::OSTRA_COM_GAIN_MIN_MAX_DB.second +
                                             device::constants::OSTRA_ELE_GAIN_MIN_MAX_DB.second;

// Beamformer gain steps of a gain in dB: the integer nearest to 2 x dB, an
// exact half to the even one; not limited. ValueError for a value that has
// no integer (NaN, infinite, beyond 64 bits).
std::int64_t bfGainSteps(double dB);
// Phase steps of an angle in degrees (5.625 degrees each), rounded the same
// way; neither reduced modulo a turn nor limited.
std::int64_t phaseSteps(double deg);
// The attenuation code of one gain value: 13 minus its steps, the steps
// limited to 10 from above only (a negative gain gives a code above 13).
std::int64_t gainCode(double dB);

// The two stage codes of one beam: the common stage takes the steps first,
// up to 10, the element stage the rest, up to 10.
struct StageCodes {
    std::int64_t common;
    std::int64_t element;
};
StageCodes stageCodes(double gainDb);

// Firmware from 1.0.0.3 on reads the codes first and the path selector
// fifth; older firmware reads the selector first.
bool codesFirst(const VER& fw);
std::string setBeamArgument(bool codesFirst, std::int64_t tmode, StageCodes codes, std::int64_t theta, std::int64_t phi,
                            std::int64_t offset);

// A total gain over converter and beamformer: the converter up to its 30 dB,
// the beamformer only the excess; no rounding here.
struct GainSplit {
    double converter;
    double beamformer;
};
GainSplit splitGain(double totalDb);

// The phase offset in degrees of the second antenna polarisation's beam for
// a synthesised polarisation (by its number), nullopt for any other.
std::optional<std::int64_t> synthesisOffset(std::int64_t polar);

}  // namespace orvanta::ostra
