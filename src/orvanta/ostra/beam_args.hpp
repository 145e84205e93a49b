// The arguments of the Ostra's beam, IC-configuration and fast-beam import
// operations as the bindings hand them over: what the host gave, read into
// plain values, with what the operation needs to know of its kind.
#pragma once

#include <string>

#include "orvanta/base/value.hpp"

namespace orvanta::ostra {

// A beam direction: an azimuth/elevation or a theta/phi record with its two
// fields as given, or another object, of which only its type's printed
// form is kept for the refusal.
struct BeamDirection {
    enum class Kind { AzEl, ThetaPhi, Other };
    Kind kind = Kind::Other;
    Value first;
    Value second;
    std::string typeText;
};

// A beamformer-IC configuration: {"tx": {pol key: {IC id: fields}}, "rx": ...}
// with the IC fields "enable" (a list of truth values), "com_gain_db",
// "ele_gain_db" and "phase_deg". A map that could not be made into the
// configuration records carries what the records refused instead: a type
// error (`formatError`, answered as a refusal once the guard passed) or an
// error of another kind (raised once the guard passed).
struct BficConfigArg {
    Value config;
    std::string formatError;
    std::string otherKind;
    std::string otherError;
};

// A configuration map that must be exactly a plain map: `exact` is false for
// a specialised map type (or anything else), whose type name is kept.
struct PlainMapArg {
    Value value;
    bool exact = true;
    std::string typeName;
};

}  // namespace orvanta::ostra
