/*
 * Parses the device's comma-separated text replies: readTCParams writes four integers per IC into
 * a configuration it took by value and returns it, and readReadback turns one chain's read-back
 * into five-integer groups. Both map reply position p to the entry or group of IC icOrder[p], and
 * each field goes through integer().
 */
#include "orvanta/lumo/replies.hpp"

#include <string>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta::lumo {

using checked::item;
using checked::indexError;

namespace {

constexpr std::size_t kTcFields = 4;

// int(field) as the host reads it.
std::int64_t integer(std::string_view field) {
    // parseInt decides what counts as an integer; any other field raises the host-style ValueError
    // that quotes it.
    if (auto v = pyfmt::parseInt(field)) return *v;
    throw ValueError("invalid literal for int() with base 10: " + pyfmt::repr(Value(std::string(field))));
}

}  // namespace

Value readTCParams(std::string_view reply, const std::vector<std::int64_t>& chainIcMap,
                   const std::vector<std::int64_t>& icOrder, Value config) {
    const std::vector<std::string_view> fields = text::split(reply, ',');
    // next runs across all chains: with chainIcMap {2,1}, fields 0-3 fill chain 0's first
    // position, 4-7 its second, and 8-11 chain 1.
    std::size_t next = 0;
    for (std::size_t c = 0; c < chainIcMap.size(); ++c) {
        Value& chain = item(config, static_cast<std::int64_t>(c));
        for (std::int64_t p = 0; p < chainIcMap[c]; ++p) {
            Value& ic = item(chain, item(icOrder, p));
            for (std::size_t f = 0; f < kTcFields; ++f) {
                // Running out of fields mid-walk throws, so a partly filled config is never
                // returned; the caller's own config is untouched because this one is a copy.
                if (next >= fields.size()) indexError();
                item(ic, static_cast<std::int64_t>(f)) = Value(integer(fields[next++]));
            }
        }
    }
    return config;
}

std::optional<std::vector<ReadbackGroup>> readReadback(std::string_view reply, std::int64_t n,
                                                       const std::vector<std::int64_t>& icOrder) {
    const std::vector<std::string_view> fields = text::split(text::trim(reply), ',');
    // A negative n, or any count other than exactly 5n fields, gives nullopt rather than an
    // exception; n=2 needs 10 fields.
    if (n < 0 || fields.size() % 5 != 0 || static_cast<std::int64_t>(fields.size() / 5) != n) return std::nullopt;
    std::vector<ReadbackGroup> groups;
    for (std::int64_t p = 0; p < n; ++p) {
        // A group beyond the chain's reply would read fields it does not have.
        const std::int64_t g = item(icOrder, p);
        if (g < 0 || g >= n) indexError();
        ReadbackGroup group{};
        for (std::size_t k = 0; k < group.size(); ++k)
            group[k] = integer(fields[static_cast<std::size_t>(5 * g) + k]);
        groups.push_back(group);
    }
    return groups;
}

}  // namespace orvanta::lumo
