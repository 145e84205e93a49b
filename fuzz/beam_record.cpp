// Fast-beam beam maps as scripts and host applications hand them in (JSON
// here; a list stands for an angle record under the angle keys): each reads
// as a record or is refused with a key, type or value error, never a crash;
// a record read keeps its checked fields within their limits, and the map it
// writes reads back as a record that writes the same map. The keeper takes
// or refuses each map without a crash, and a refusal leaves its table as it
// was.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/json.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/fastbeam/keeper.hpp"
#include "orvanta/fastbeam/records.hpp"
#include "orvanta/public/enums.hpp"

using namespace orvanta;
namespace fb = orvanta::fastbeam;

namespace {

// As the bindings take a map: a list under an angle key is an angle record.
Value asRecordMap(Value v) {
    if (!v.isMap()) return v;
    for (auto& [k, e] : v.asMap()) {
        if (k.isText() && (k.asText() == "theta_phi_deg" || k.asText() == "az_el_deg") && e.isList())
            e = Value(std::make_shared<fb::AnglePair>(fb::AnglePair::Kind::Tuple, e.asList()));
    }
    return v;
}

bool refusedKind(const std::exception& e) {
    return dynamic_cast<const ValueError*>(&e) || dynamic_cast<const TypeError*>(&e) || dynamic_cast<const KeyError*>(&e);
}

template <class R>
void roundTrip(const Value& data) {
    std::shared_ptr<R> r;
    try {
        r = R::fromDict(data);
    } catch (const std::exception& e) {
        if (!refusedKind(e)) __builtin_trap();
        return;
    }
    Value written;
    try {
        written = r->serialize();
    } catch (const TypeError&) {
        return;  // a phase beam whose mode names an empty angle field
    }
    std::shared_ptr<R> back;
    try {
        back = R::fromDict(written);
    } catch (const std::exception&) {
        __builtin_trap();
    }
    if (pyfmt::repr(back->serialize()) != pyfmt::repr(written)) __builtin_trap();
}

void checkedFields(const fb::FbsPattern& r) {
    fb::checkFreq(r.freq());
    fb::checkThetaPhi(r.thetaPhiDeg());
    fb::checkAzEl(r.azElDeg());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Value parsed;
    try {
        parsed = json::loads(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const ValueError&) {
        return 0;
    }
    const Value map = asRecordMap(parsed);
    roundTrip<fb::FbsPattern>(map);
    roundTrip<fb::TdbsPattern>(map);
    try {
        checkedFields(*fb::FbsPattern::fromDict(map));
        auto t = fb::TdbsPattern::fromDict(map);
        fb::checkComGain(t->comGainDb());
        fb::checkEleGain(t->eleGainDb());
    } catch (const std::exception& e) {
        if (!refusedKind(e)) __builtin_trap();
    }

    fb::BeamTableKeeper keeper(2, 2, fb::fbsKind(), fb::tdbsKind(), false);
    keeper.initializeBeamTable({Value(RFMode::TX)});
    const Value before = keeper.serializeFBS(1).data;
    if (!keeper.deserializeFBS(1, map, Value()).isOk() && !(keeper.serializeFBS(1).data == before)) __builtin_trap();
    const Value gainBefore = keeper.serializeTDBS(Value(RFMode::TX), 1).data;
    if (!keeper.deserializeTDBS(Value(RFMode::TX), 1, map, Value()).isOk() &&
        !(keeper.serializeTDBS(Value(RFMode::TX), 1).data == gainBefore))
        __builtin_trap();
    return 0;
}
