#include "orvanta/ostra/bfic_config.hpp"

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/fastbeam/records.hpp"
#include "orvanta/ostra/beams.hpp"

namespace orvanta::ostra {

namespace {

const Value::List& iterable(const Value& v) {
    if (!v.isList()) throw TypeError("'" + v.typeName() + "' object is not iterable");
    return v.asList();
}

}  // namespace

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
    put(gainCode(fastbeam::floatOfNumber(comGainDb, "com_gain_db")));
    for (const Value& g : iterable(eleGainDb)) put(gainCode(fastbeam::floatOfNumber(g, "ele_gain_db")));
    for (const Value& p : iterable(phaseDeg)) put(phaseSteps(fastbeam::floatOfNumber(p, "phase_deg")));
    return out;
}

}  // namespace orvanta::ostra
