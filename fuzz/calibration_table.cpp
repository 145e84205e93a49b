// Calibration table files: any text reads to a table, stops at the header
// check, or fails with an error the store turns into its result; nothing
// else escapes. The table as the store keeps it holds the same entries as its
// nested map (and its index by numbers finds what the keys a query writes
// find), and a table read completely writes a JSON export that reads
// back as the same table. The first byte picks the device layout and whether the
// header check refuses.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "orvanta/base/json.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/tables/calibration_csv.hpp"

using namespace orvanta;

namespace {

// The three numbers of a key read leniently ("+1", "01" and "-0" too), or false.
bool looseNumbers(std::string_view key, std::int64_t (&n)[3]) {
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? key.find('_') : key.size();
        if (end == std::string_view::npos) return false;
        std::string_view part = key.substr(0, end);
        if (part.starts_with('+')) part.remove_prefix(1);
        if (std::from_chars(part.data(), part.data() + part.size(), n[i]).ec != std::errc()) return false;
        key.remove_prefix(i < 2 ? end + 1 : end);
    }
    return true;
}

// Found by numbers, an entry is the one found by the key a query writes of them.
bool sameByNumbers(const tables::CaliStepLevel& steps, std::int64_t a, std::int64_t b, std::int64_t c) {
    const std::string written = std::to_string(a) + "_" + std::to_string(b) + "_" + std::to_string(c);
    return steps.find(a, b, c) == steps.find(written);
}

// Every entry of the nested map's step levels is found under its key in the
// compact level it came from, with the same values, and no other is there.
bool sameEntries(const tables::CaliTable& stored, const Value& tree, const Value& nested) {
    if (!tree.isMap()) return true;
    if (const auto* steps = stored.steps(tree)) {
        if (steps->size() != nested.size()) return false;
        for (const auto& [k, v] : nested.asMap()) {
            const std::size_t e = steps->find(k.asText());
            // Compared as printed, so that NaN matches NaN and -0.0 only -0.0.
            if (e == tables::CaliStepLevel::npos || pyfmt::repr(steps->value(e)) != pyfmt::repr(v)) return false;
            std::int64_t n[3];
            if (looseNumbers(k.asText(), n) &&
                (!sameByNumbers(*steps, n[0], n[1], n[2]) ||
                 !sameByNumbers(*steps, n[0], n[1], n[2] == INT64_MAX ? 0 : n[2] + 1)))
                return false;
        }
        return true;
    }
    const auto& t = tree.asMap();
    const auto& n = nested.asMap();
    if (t.size() != n.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (!(t[i].first == n[i].first) || !sameEntries(stored, t[i].second, n[i].second)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned pick = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const tables::CaliLayout layout{1 + (pick & 3), 1 + ((pick >> 2) & 1), 1 + ((pick >> 3) & 7)};
    const bool refuse = pick & 0x80;
    static const log::Logger logger("CaliTbl");
    tables::CaliTableReader reader(
        layout,
        [refuse](const Value& header) {
            (void)header.find(std::string_view("VER"));
            return refuse ? RetType(RetCode::ERROR_BF_CALI_INCOMPLTE, "Wrong SN!") : RetType();
        },
        logger);
    bool complete = true;
    try {
        reader.read(text);
    } catch (const std::exception&) {
        complete = false;
    }
    const auto stored = reader.takeStored();
    const Value table = stored->nested();
    if (!sameEntries(*stored, stored->tree(), table)) __builtin_trap();
    const std::string exported = json::dumps(table, 4, false);
    if (complete && exported.find("NaN") == std::string::npos && exported.find("Infinity") == std::string::npos) {
        if (!(json::loads(exported) == table)) __builtin_trap();
    }
    return 0;
}
