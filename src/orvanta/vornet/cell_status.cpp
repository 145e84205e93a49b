#include "orvanta/vornet/cell_status.hpp"

#include <algorithm>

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

std::shared_ptr<OperatingStatus> readOperatingStatus(std::string_view answer) {
    // Sixteen integers: four power-detect values per polarisation, the raw
    // temperature, one unused field, then V, I, P of the two supply rails.
    // Read in place, every field of the reply (one beyond the sixteen is
    // still checked), since a monitoring loop reads the status on every poll.
    auto status = std::make_shared<OperatingStatus>();
    std::int64_t* fields = status->fields.data();
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        // A field of plain digits (what the cell sends) is read as it is
        // scanned; anything else (a sign, blanks, more digits than fit
        // safely) goes to int()'s reader.
        std::size_t end = start;
        std::int64_t n = 0;
        const std::size_t cap = std::min(answer.size(), start + 18);
        for (; end < cap; ++end) {
            const unsigned digit = static_cast<unsigned char>(answer[end]) - unsigned{'0'};
            if (digit > 9) break;
            n = n * 10 + digit;
        }
        std::size_t comma = end;
        if (end == start || (end < answer.size() && answer[end] != ',')) {
            comma = answer.find(',', start);
            n = replyInteger(answer.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        } else if (end == answer.size()) {
            comma = std::string_view::npos;
        }
        if (count < kStatusFields) fields[count] = n;
        ++count;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (count != kStatusFields) return nullptr;
    return status;
}

Value OperatingStatus::tree() const {
    // Built as the maps they are (every key once, in the reply's order),
    // each entry made in its place.
    auto entry = [](Value::Map& m, std::string_view key, auto&& value) {
        m.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                       std::forward_as_tuple(std::forward<decltype(value)>(value)));
    };
    auto ints = [&](std::size_t from) {
        Value::List l;
        l.reserve(4);
        for (std::size_t i = from; i < from + 4; ++i) l.emplace_back(fields[i]);
        return l;
    };
    auto rail = [&](std::size_t from) {
        Value::Map r;
        r.reserve(3);
        entry(r, "V", fields[from]);
        entry(r, "I", fields[from + 1]);
        entry(r, "P", fields[from + 2]);
        return r;
    };
    // The group and polarisation keys are the members' texts, which never change.
    static const std::string kPdet(enumInfo<XVN_STAT>().textOf(static_cast<std::int64_t>(XVN_STAT::PDET)));
    static const std::string kTemperature(enumInfo<XVN_STAT>().textOf(static_cast<std::int64_t>(XVN_STAT::TEMPERATURE)));
    static const std::string kPower(enumInfo<XVN_STAT>().textOf(static_cast<std::int64_t>(XVN_STAT::POWER)));
    static const std::string kHorizon(enumInfo<POLARIZATION>().textOf(static_cast<std::int64_t>(POLARIZATION::HORIZON)));
    static const std::string kVertical(enumInfo<POLARIZATION>().textOf(static_cast<std::int64_t>(POLARIZATION::VERTICAL)));

    Value::Map pdet;
    pdet.reserve(2);
    entry(pdet, kHorizon, ints(0));
    entry(pdet, kVertical, ints(4));
    Value::Map power;
    power.reserve(2);
    entry(power, "vddPa", rail(10));
    entry(power, "vdd1v8", rail(13));

    Value status = Value::map();
    Value::Map& top = status.asMap();
    top.reserve(3);
    entry(top, kPdet, std::move(pdet));
    entry(top, kTemperature, pyfmt::round(-0.92 * static_cast<double>(fields[8]) + 148.0, 2));
    entry(top, kPower, std::move(power));
    return status;
}

std::optional<Value> decodeOperatingStatus(std::string_view answer) {
    auto status = readOperatingStatus(answer);
    if (!status) return std::nullopt;
    return status->tree();
}

}  // namespace orvanta::vornet
