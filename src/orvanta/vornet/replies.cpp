/*
 * Parses the cell's comma-separated text replies into integers and IC modes. replyIntegers splits
 * a reply and reads each field through replyInteger, and slotICModes and moduleConfigValues build
 * on it, while icModeOfReply reads a name from the last field. Parse failures raise ValueError
 * quoting at most 32 characters.
 */
#include "orvanta/vornet/replies.hpp"

#include "orvanta/base/enum_info.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta::vornet {

std::int64_t replyInteger(std::string_view field) {
    auto n = pyfmt::parseInt(field);
    if (!n) {
        // A reader needs the field, not a whole reply of garbage.
        constexpr std::size_t shown = 32;
        // A 40-character bad field is quoted by its first 32 characters only.
        throw ValueError("invalid literal for int() with base 10: " +
                         pyfmt::reprText(field.size() > shown ? field.substr(0, shown) : field));
    }
    return *n;
}

std::vector<std::int64_t> replyIntegers(std::string_view answer) {
    std::vector<std::int64_t> fields;
    for (std::string_view piece : text::split(answer, ',')) fields.push_back(replyInteger(piece));
    return fields;
}

std::vector<ICMode> slotICModes(std::string_view reply) {
    std::vector<ICMode> modes;
    for (std::string_view piece : text::split(reply, ',')) {
        if (piece.empty()) continue;
        // A piece holds no comma, so replyIntegers yields exactly one value; for example "1,2,"
        // gives two modes and skips the trailing empty piece.
        const std::int64_t n = replyIntegers(piece).front();
        auto mode = enumFromValue<ICMode>(n);
        if (!mode) throw ValueError(pyfmt::repr(n) + " is not a valid _ICMode");
        modes.push_back(*mode);
    }
    if (modes.empty()) throw ValueError("no IC mode in the reply " + pyfmt::reprText(reply.substr(0, 32)));
    return modes;
}

std::optional<ICMode> icModeOfReply(std::string_view reply, std::string& name) {
    const std::vector<std::string_view> fields = text::split(reply, ',');
    name.assign(fields.empty() ? std::string_view() : fields.back());
    // The upper-casing is ASCII only ("rx" becomes "RX"), and name is filled before the lookup so
    // a caller can quote it on nullopt.
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const EnumMember* m = enumInfo<ICMode>().byName(name);
    if (!m) return std::nullopt;
    return static_cast<ICMode>(m->value);
}

std::optional<std::vector<std::int64_t>> moduleConfigValues(std::string_view reply, std::size_t ics) {
    std::vector<std::int64_t> values = replyIntegers(reply);
    // With 52 values, ics 2 passes, but ics 3 fails because 52/26 is 2; 50 values fail because 50
    // is not a multiple of 26.
    if (values.size() % kIcRegisters != 0 || values.size() / kIcRegisters < ics) return std::nullopt;
    return values;
}

}  // namespace orvanta::vornet
