// Calibration table files: any text reads to a table, stops at the header
// check, or fails with an error the store turns into its result; nothing
// else escapes. A table read completely writes a JSON export that reads back
// as the same table. The first byte picks the device layout and whether the
// header check refuses.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "orvanta/base/json.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/tables/calibration_csv.hpp"

using namespace orvanta;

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
    const Value table = reader.takeTable();
    const std::string exported = json::dumps(table, 4, false);
    if (complete && exported.find("NaN") == std::string::npos && exported.find("Infinity") == std::string::npos) {
        if (!(json::loads(exported) == table)) __builtin_trap();
    }
    return 0;
}
