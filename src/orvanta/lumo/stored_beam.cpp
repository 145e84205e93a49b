/*
 * Reads a stored beam description, a map of Values, into a StoredBeam, raising BadBeamValue for a
 * missing key or an unreadable number. beamKey finds a key, beamNumber accepts ints, bools, finite
 * floats and numeric text, and beamSwitch narrows a value to 0 or 1. readStoredBeam either takes
 * an angle beam's gain, phi and theta, or walks boards and channels, adding each board's common_db
 * to each channel's db.
 */
#include "orvanta/lumo/stored_beam.hpp"

#include <cmath>
#include <exception>

#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/lumo/enums.hpp"
#include "orvanta/public/enums.hpp"

namespace orvanta::lumo {

const Value& beamKey(const Value& map, std::string_view key) {
    const Value* v = map.isMap() ? map.find(key) : nullptr;
    if (!v) throw BadBeamValue{"no '" + std::string(key) + "'"};
    return *v;
}

Value beamNumber(const Value& v, std::string_view key) {
    if (v.isInt()) return v;
    if (v.isBool()) return Value(std::int64_t{v.asBool() ? 1 : 0});
    if (v.isFloat() && std::isfinite(v.asDouble())) return v;
    if (v.isText()) {
        const std::string& t = v.asText();
        const auto b = t.find_first_not_of(" \t");
        const auto e = t.find_last_not_of(" \t");
        // Empty text, or text of only spaces and tabs, leaves b at npos and reaches the throw
        // below.
        if (b != std::string::npos) {
            const std::string body = t.substr(b, e - b + 1);
            std::size_t used = 0;
            try {
                // Digits and signs alone go to stoll, text with '.', 'e' or 'E' to stod; their
                // exceptions (overflow, a bare "+-") are swallowed so the final throw names the
                // key.
                if (body.find_first_not_of("+-0123456789") == std::string::npos) {
                    const long long n = std::stoll(body, &used);
                    // Rejects a partial parse such as "1-2", where stoll stops after the 1.
                    if (used == body.size()) return Value(static_cast<std::int64_t>(n));
                } else if (body.find_first_not_of("+-0123456789.eE") == std::string::npos) {
                    const double d = std::stod(body, &used);
                    if (used == body.size() && std::isfinite(d)) return Value(d);
                }
            } catch (const std::exception&) {
            }
        }
    }
    throw BadBeamValue{"'" + std::string(key) + "' is no number: " + pyfmt::repr(v)};
}

Value beamSwitch(const Value& v) {
    Value n = beamNumber(v, "sw");
    const double d = n.asDouble();
    // Accepts 1, 1.0, true or "1" and returns the integer 1; 0.5 or 2 throws.
    if (d != 0.0 && d != 1.0) throw BadBeamValue{"'sw' is neither 0 nor 1: " + pyfmt::repr(v)};
    return Value(static_cast<std::int64_t>(d));
}

StoredBeam readStoredBeam(const Value& stored, std::int64_t boards, std::int64_t channelsPerIc,
                          StoredBeamChannels* told) {
    StoredBeam beam;
    const Value type = beamNumber(beamKey(stored, "beam_type"), "beam_type");
    // Only an integer beam_type equal to BEAM takes the angle path; any other value, a float of
    // the same size included, reads channel_config.
    if (type.isInt() && type.asInt() == static_cast<std::int64_t>(BeamType::BEAM)) {
        beam.angle = true;
        const Value& bc = beamKey(stored, "beam_config");
        beam.gain = beamNumber(beamKey(bc, "db"), "db");
        // phi before theta: a beam with both unreadable names phi.
        beam.phi = beamNumber(beamKey(bc, "phi"), "phi");
        beam.theta = beamNumber(beamKey(bc, "theta"), "theta");
        return beam;
    }
    const Value& cc = beamKey(stored, "channel_config");
    for (std::int64_t n = 1; n <= boards; ++n) {
        const Value& board = beamKey(cc, "board_" + pyfmt::repr(n));
        const Value& common = beamKey(board, "common_db");
        // A None common_db is stored as 0 and leaves each channel's db without any addition.
        const Value commonDb = common.isNone() ? Value(std::int64_t{0}) : beamNumber(common, "common_db");
        for (std::int64_t m = 1; m <= channelsPerIc; ++m) {
            // The observer learns the board and channel before their keys are read, so it knows
            // which one a throw below came from.
            if (told) told->reading(n, m);
            const Value& channel = beamKey(board, "channel_" + pyfmt::repr(m));
            Value sw = beamSwitch(beamKey(channel, "sw"));
            const Value db = beamNumber(beamKey(channel, "db"), "db");
            Value deg = beamNumber(beamKey(channel, "deg"), "deg");
            // Channels are appended board by board, channel by channel from 1: boards=2 with
            // channelsPerIc=4 gives 8 entries.
            beam.channels.push_back({n, m, std::move(sw), common.isNone() ? db : host::addSpilling(db, commonDb), std::move(deg)});
            // The observer receives the raw db next to the summed one in the entry.
            if (told) told->read(beam.channels.back(), db);
        }
    }
    return beam;
}

}  // namespace orvanta::lumo
