// What the Ostra's beam commands compute before anything is sent: the
// attenuation codes of the beamformer's two gain stages, the "SETBEAM"
// argument in the field order of the firmware, the split of a total gain
// between converter and beamformer, and the phase offset of the second beam
// of a synthesised polarisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvanta/base/ver.hpp"

namespace orvanta::ostra {

// round() of the host: the nearest integer, an exact half to the even one;
// ValueError for NaN, OverflowError for an infinite value or one beyond 64
// bits. Every step count of the Ostra (gain, phase, steering) is made by it.
std::int64_t nearestInt(double x);

// The attenuation code of one gain value: 13 minus its beamformer steps, the
// steps limited to 10 from above only (a negative gain gives a code above 13).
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
