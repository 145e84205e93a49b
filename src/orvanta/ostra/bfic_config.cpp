/*
 * Sends a per-IC beamformer configuration. setBficConfig first passes the guard and any refusal
 * carried in its argument, then checks every IC id of the whole configuration, so no line goes out
 * when one is bad. It then walks the directions in RF_MODE_MAP order, each polarisation and each
 * IC, building each IC's line with bficLine and sending it under "_setBficConfig". It stops at the
 * first failed reply. The id check is what lets the later dereference of bficIcIdText hold.
 */
#include "orvanta/ostra/bfic_config.hpp"

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/fastbeam/records.hpp"
#include "orvanta/ostra/beams.hpp"
#include "orvanta/ostra/ostra.hpp"

namespace orvanta::ostra {

namespace {

// Only a list counts as iterable; anything else raises the host's TypeError text with the value's
// type name.
const Value::List& iterable(const Value& v) {
    if (!v.isList()) throw TypeError("'" + v.typeName() + "' object is not iterable");
    return v.asList();
}

}  // namespace

// A negative integer is refused. Text must be 1 to 32 ASCII digits and goes out exactly as given,
// so "007" stays 007.
std::optional<std::string> bficIcIdText(const Value& id) {
    if (id.isInt()) {
        if (id.asInt() < 0) return std::nullopt;
        return pyfmt::repr(id.asInt());
    }
    if (id.isText()) {
        const std::string& t = id.asText();
        if (t.empty() || t.size() > 32) return std::nullopt;
        for (char c : t)
            if (c < '0' || c > '9') return std::nullopt;
        return t;
    }
    return std::nullopt;
}

// Fields are converted and appended in order, and a throw part way leaves no line at all. Each
// list adds as many fields as it has items.
std::string bficLine(std::int64_t target, const std::string& icId, const Value& enable, const Value& comGainDb,
                     const Value& eleGainDb, const Value& phaseDeg) {
    std::string out = pyfmt::repr(target);
    out += ',';
    out += icId;
    auto put = [&](std::int64_t n) {
        out += ',';
        out += pyfmt::repr(n);
    };
    for (const Value& on : iterable(enable)) put(on.truthy() ? 0 : 1);
    // Each gain becomes its attenuation code, so with the header's 13 and 10 a gain giving 4 steps
    // is sent as 9.
    put(gainCode(fastbeam::floatOfNumber(comGainDb, "com_gain_db")));
    for (const Value& g : iterable(eleGainDb)) put(gainCode(fastbeam::floatOfNumber(g, "ele_gain_db")));
    for (const Value& p : iterable(phaseDeg)) put(Ostra::deg2Step(fastbeam::floatOfNumber(p, "phase_deg")));
    return out;
}

// ---- the operation ---------------------------------------------------------------------------

namespace {

// Every IC id of the configuration, before the first line goes out.
std::optional<std::string> badIcId(const Value& config) {
    // Only the ids are checked here. A direction or polarisation that is not a map is skipped and
    // is raised as an AttributeError during the later walk.
    for (const NamedNumber& dir : RF_MODE_MAP) {
        const Value* pols = config.find(std::string_view(dir.key));
        if (!pols || !pols->isMap()) continue;
        for (const auto& [polKey, ics] : pols->asMap()) {
            if (!ics.isMap()) continue;
            for (const auto& [id, fields] : ics.asMap())
                if (!bficIcIdText(id)) return pyfmt::repr(id);
        }
    }
    return std::nullopt;
}

// A missing field, or an IC that is not a map, yields a default Value, so bficLine reports the bad
// field instead of the lookup failing here.
const Value& field(const Value& ic, std::string_view name) {
    static const Value none;
    const Value* v = ic.isMap() ? ic.find(name) : nullptr;
    return v ? *v : none;
}

}  // namespace

RetType Ostra::setBficConfig(const BficConfigArg& arg) {
    RetType guard = validateNotExternalControl();
    if (!guard.isOk()) return guard;
    // A type error from building the records is answered as a refusal, and an error of any other
    // kind is rethrown as that kind. Both happen only once the guard has passed.
    if (!arg.formatError.empty()) return refuseLogged(RetCode::ERROR_INVALID_PARAMETER, "Invalid config format: " + arg.formatError);
    if (!arg.otherKind.empty()) throw Failure(arg.otherKind, arg.otherError);
    const Value& config = arg.config;
    if (logger().enabled(log::DEBUG)) logger().debug("Set BFIC config: {}", pyfmt::str(config));
    // An IC id goes into the line as its text: only digits may, or it could
    // carry separators or a line break into the command.
    if (auto bad = badIcId(config)) return refuseLogged(RetCode::ERROR_INVALID_PARAMETER, "Invalid IC id: " + *bad + ". Must be a non-negative integer");

    // Starts as OK, so a configuration with neither "tx" nor "rx" returns OK with nothing sent.
    RetType result(RetCode::OK);
    for (const NamedNumber& dir : RF_MODE_MAP) {
        const Value* pols = config.find(std::string_view(dir.key));
        if (!pols) continue;
        if (!pols->isMap()) throw Failure("AttributeError", "'" + pols->typeName() + "' object has no attribute 'items'");
        for (const auto& [polKey, ics] : pols->asMap()) {
            // The key must be text equal to a POL_MAP key. An unknown key is refused only when
            // reached, after the lines of earlier keys were already sent.
            const NamedNumber* pol = nullptr;
            for (const NamedNumber& p : POL_MAP)
                if (polKey.isText() && polKey.asText() == p.key) pol = &p;
            if (!pol)
                return refuseLogged(RetCode::ERROR_INVALID_PARAMETER,
                                  "Unknown polarization key: " + pyfmt::repr(polKey) + ". Valid keys: ['pol_1', 'pol_2']");
            const auto target = static_cast<std::int64_t>(*tmodeOf(pol->value, dir.value));
            if (!ics.isMap()) throw Failure("AttributeError", "'" + ics.typeName() + "' object has no attribute 'items'");
            for (const auto& [id, ic] : ics.asMap()) {
                // This cannot be empty, because every id in a map reached here already passed
                // badIcId.
                const std::string icId = *bficIcIdText(id);
                const std::string line = bficLine(target, icId, field(ic, "enable"), field(ic, "com_gain_db"),
                                                  field(ic, "ele_gain_db"), field(ic, "phase_deg"));
                logger().debug("Set BFIC config IC {}: {}", icId, line);
                // Each reply replaces the last, so after all ICs succeed the final reply is
                // returned.
                result = callKey("_setBficConfig", Value(line));
                if (!result.isOk()) {
                    logger().error("Failed to set BFIC config IC {} (error: {})", icId, static_cast<std::int64_t>(result.code));
                    return result;
                }
            }
        }
    }
    return result;
}

}  // namespace orvanta::ostra
