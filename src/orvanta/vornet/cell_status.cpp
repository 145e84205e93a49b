#include "orvanta/vornet/cell_status.hpp"

#include "orvanta/base/pyfmt.hpp"
#include "orvanta/public/enums.hpp"
#include "orvanta/vornet/replies.hpp"

namespace orvanta::vornet {

namespace {

constexpr std::size_t kStatusFields = 16;

}  // namespace

std::optional<Value> decodeOperatingStatus(std::string_view answer) {
    // Sixteen integers: four power-detect values per polarisation, the raw
    // temperature, one unused field, then V, I, P of the two supply rails.
    const std::vector<std::int64_t> fields = replyIntegers(answer);
    if (fields.size() != kStatusFields) return std::nullopt;

    auto ints = [&](std::size_t from, std::size_t count) {
        Value::List l;
        for (std::size_t i = from; i < from + count; ++i) l.emplace_back(fields[i]);
        return Value::list(std::move(l));
    };
    auto rail = [&](std::size_t from) {
        Value r = Value::map();
        r.set("V", fields[from]);
        r.set("I", fields[from + 1]);
        r.set("P", fields[from + 2]);
        return r;
    };
    auto key = [](XVN_STAT s) { return std::string(enumInfo<XVN_STAT>().textOf(static_cast<std::int64_t>(s))); };

    Value pdet = Value::map();
    pdet.set(enumInfo<POLARIZATION>().textOf(static_cast<std::int64_t>(POLARIZATION::HORIZON)), ints(0, 4));
    pdet.set(enumInfo<POLARIZATION>().textOf(static_cast<std::int64_t>(POLARIZATION::VERTICAL)), ints(4, 4));
    Value power = Value::map();
    power.set("vddPa", rail(10));
    power.set("vdd1v8", rail(13));

    Value status = Value::map();
    status.set(key(XVN_STAT::PDET), std::move(pdet));
    status.set(key(XVN_STAT::TEMPERATURE), pyfmt::round(-0.92 * static_cast<double>(fields[8]) + 148.0, 2));
    status.set(key(XVN_STAT::POWER), std::move(power));
    return status;
}

}  // namespace orvanta::vornet
