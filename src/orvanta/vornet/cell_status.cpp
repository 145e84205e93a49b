#include "orvanta/vornet/cell_status.hpp"

#include "orvanta/base/pyfmt.hpp"
#include "orvanta/public/enums.hpp"
#include "orvanta/vornet/replies.hpp"

// Beside the decoder that reads them, so that a reader of the replies needs
// no device class.
namespace orvanta {
ORVANTA_ENUM_TABLE_TEXT_AS(XVN_STAT, "_XVN_STAT", "orvanta.VYXCommService", EnumKind::Integer, ORVANTA_XVN_STAT_MEMBERS)
ORVANTA_ENUM_TABLE_TEXT_AS(VORNET_STAT, "_STAT", "orvanta.vyxdev.DevVornet", EnumKind::Integer, ORVANTA_XVN_STAT_MEMBERS)
}  // namespace orvanta

namespace orvanta::vornet {

namespace {

constexpr std::size_t kStatusFields = 16;

}  // namespace

std::optional<Value> decodeOperatingStatus(std::string_view answer) {
    // Sixteen integers: four power-detect values per polarisation, the raw
    // temperature, one unused field, then V, I, P of the two supply rails.
    const std::vector<std::int64_t> fields = replyIntegers(answer);
    if (fields.size() != kStatusFields) return std::nullopt;

    // Built as the maps they are (every key once, in the reply's order):
    // the status is read on every poll of a monitoring loop.
    auto ints = [&](std::size_t from, std::size_t count) {
        Value::List l;
        l.reserve(count);
        for (std::size_t i = from; i < from + count; ++i) l.emplace_back(fields[i]);
        return Value::list(std::move(l));
    };
    auto rail = [&](std::size_t from) {
        Value::Map r;
        r.reserve(3);
        r.emplace_back(Value("V"), Value(fields[from]));
        r.emplace_back(Value("I"), Value(fields[from + 1]));
        r.emplace_back(Value("P"), Value(fields[from + 2]));
        return Value::map(std::move(r));
    };
    auto key = [](XVN_STAT s) { return Value(std::string(enumInfo<XVN_STAT>().textOf(static_cast<std::int64_t>(s)))); };
    auto polarKey = [](POLARIZATION p) {
        return Value(std::string(enumInfo<POLARIZATION>().textOf(static_cast<std::int64_t>(p))));
    };

    Value::Map pdet;
    pdet.reserve(2);
    pdet.emplace_back(polarKey(POLARIZATION::HORIZON), ints(0, 4));
    pdet.emplace_back(polarKey(POLARIZATION::VERTICAL), ints(4, 4));
    Value::Map power;
    power.reserve(2);
    power.emplace_back(Value("vddPa"), rail(10));
    power.emplace_back(Value("vdd1v8"), rail(13));

    Value::Map status;
    status.reserve(3);
    status.emplace_back(key(XVN_STAT::PDET), Value::map(std::move(pdet)));
    status.emplace_back(key(XVN_STAT::TEMPERATURE), Value(pyfmt::round(-0.92 * static_cast<double>(fields[8]) + 148.0, 2)));
    status.emplace_back(key(XVN_STAT::POWER), Value::map(std::move(power)));
    return Value::map(std::move(status));
}

}  // namespace orvanta::vornet
