// Calibration table files: any text reads to a table, stops at the header
// check, or fails with an error the store turns into its result; nothing
// else escapes. Reading DATA rows in one pass gives the table, the failure
// and the ending that reading every row cell by cell gives. The table as the
// store keeps it holds the same entries as its nested map (and its index by
// numbers finds what the keys a query writes find), and a table read
// completely writes a JSON export that reads back as the same table. The
// first byte picks the device layout and whether the header check refuses.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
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

// What reading `text` gives: the table as printed, how the reading ended.
struct Read {
    std::shared_ptr<const tables::CaliTable> stored;
    std::string printed;
    std::string failure;
    bool ended = false;
    bool refused = false;
};

Read readTable(std::string_view text, const tables::CaliLayout& layout, bool refuse, bool plainRows) {
    static const log::Logger logger("CaliTbl");
    tables::CaliTableReader reader(
        layout,
        [refuse](const Value& header) {
            (void)header.find(std::string_view("VER"));
            return refuse ? RetType(RetCode::ERROR_BF_CALI_INCOMPLTE, "Wrong SN!") : RetType();
        },
        logger, plainRows);
    Read r;
    try {
        reader.read(text);
    } catch (const std::exception& e) {
        r.failure = std::string("failed: ") + e.what();
    }
    r.ended = reader.ended();
    r.refused = reader.refused().has_value();
    r.stored = reader.takeStored();
    r.printed = pyfmt::repr(r.stored->nested());
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned pick = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const tables::CaliLayout layout{1 + (pick & 3), 1 + ((pick >> 2) & 1), 1 + ((pick >> 3) & 7)};
    const bool refuse = pick & 0x80;
    const Read read = readTable(text, layout, refuse, true);
    // DATA rows read in one pass give what reading them cell by cell gives.
    const Read full = readTable(text, layout, refuse, false);
    if (read.printed != full.printed || read.failure != full.failure || read.ended != full.ended ||
        read.refused != full.refused)
        __builtin_trap();
    const bool complete = read.failure.empty();
    const Value table = read.stored->nested();
    if (!sameEntries(*read.stored, read.stored->tree(), table)) __builtin_trap();
    const std::string exported = json::dumps(table, 4, false);
    if (complete && exported.find("NaN") == std::string::npos && exported.find("Infinity") == std::string::npos) {
        if (!(json::loads(exported) == table)) __builtin_trap();
    }
    return 0;
}
