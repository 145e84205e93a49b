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
    // Read in place, every field of the reply (one beyond the sixteen is
    // still checked), since a monitoring loop reads the status on every poll.
    std::int64_t fields[kStatusFields];
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const std::size_t comma = answer.find(',', start);
        const std::int64_t n =
            replyInteger(answer.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (count < kStatusFields) fields[count] = n;
        ++count;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (count != kStatusFields) return std::nullopt;

    // Built as the maps they are (every key once, in the reply's order).
    auto ints = [&](std::size_t from, std::size_t n) {
        Value::List l;
        l.reserve(n);
        for (std::size_t i = from; i < from + n; ++i) l.emplace_back(fields[i]);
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
    // The group and polarisation keys are the members' texts, which never change.
    static const Value kPdet(enumInfo<XVN_STAT>().textOf(static_cast<std::int64_t>(XVN_STAT::PDET)));
    static const Value kTemperature(enumInfo<XVN_STAT>().textOf(static_cast<std::int64_t>(XVN_STAT::TEMPERATURE)));
    static const Value kPower(enumInfo<XVN_STAT>().textOf(static_cast<std::int64_t>(XVN_STAT::POWER)));
    static const Value kHorizon(enumInfo<POLARIZATION>().textOf(static_cast<std::int64_t>(POLARIZATION::HORIZON)));
    static const Value kVertical(enumInfo<POLARIZATION>().textOf(static_cast<std::int64_t>(POLARIZATION::VERTICAL)));

    Value::Map pdet;
    pdet.reserve(2);
    pdet.emplace_back(kHorizon, ints(0, 4));
    pdet.emplace_back(kVertical, ints(4, 4));
    Value::Map power;
    power.reserve(2);
    power.emplace_back(Value("vddPa"), rail(10));
    power.emplace_back(Value("vdd1v8"), rail(13));

    Value::Map status;
    status.reserve(3);
    status.emplace_back(kPdet, Value::map(std::move(pdet)));
    status.emplace_back(kTemperature, Value(pyfmt::round(-0.92 * static_cast<double>(fields[8]) + 148.0, 2)));
    status.emplace_back(kPower, Value::map(std::move(power)));
    return Value::map(std::move(status));
}

}  // namespace orvanta::vornet
