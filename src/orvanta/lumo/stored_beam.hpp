// The values of one stored beam of the beam table, read out for the engine.
// The table comes from a file, a web host or a batch installed unchecked,
// so every value is checked here, apart from the class so that the fuzz
// targets reach it alone. A gain plus its board's common gain is added as
// the host adds numbers: past 64 bits it goes on as a real, never wraps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/base/value.hpp"

namespace orvanta::lumo {

// A value of a stored beam that the engine cannot take; `what` names it.
struct BadBeamValue {
    std::string what;
};

// The entry `key` of a map; BadBeamValue when there is none.
const Value& beamKey(const Value& map, std::string_view key);

// A finite number, kept as the kind it is (an integer stays one); numeric
// text is read as the host's int() / float() would. BadBeamValue otherwise.
Value beamNumber(const Value& v, std::string_view key);

// The channel switch: on (0) or off (1), nothing else.
Value beamSwitch(const Value& v);

// What one stored beam asks: an angle beam's gain and direction, or a
// per-channel beam's switch, gain (with the board's common gain added) and
// phase of boards 1..`boards` and channels 1..`channelsPerIc`, in that order.
struct StoredBeam {
    struct Channel {
        std::int64_t board, channel;
        Value sw, gain, deg;
    };
    bool angle = false;
    Value gain, theta, phi;
    std::vector<Channel> channels;
};

// Told of each channel of a per-channel beam as readStoredBeam reads it:
// `reading` before its values are read, `read` once they were (`db` is the
// channel's own gain, before its board's common gain is added). A bad value
// ends the reading there, after the channels before it were told of.
class StoredBeamChannels {
public:
    virtual void reading(std::int64_t board, std::int64_t channel) = 0;
    virtual void read(const StoredBeam::Channel& channel, const Value& db) = 0;

protected:
    ~StoredBeamChannels() = default;
};

StoredBeam readStoredBeam(const Value& stored, std::int64_t boards, std::int64_t channelsPerIc,
                          StoredBeamChannels* told = nullptr);

}  // namespace orvanta::lumo
