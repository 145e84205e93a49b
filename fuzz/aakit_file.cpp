// Antenna-kit files as users copy them between machines: any text reads as
// a kit or as a refusal without crashing, and a kit read writes back to a
// file that reads as the same kit, on stores of one and two polarisations.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/tables/aakit_file.hpp"

using namespace orvanta;
using namespace orvanta::tables;

namespace {

// Equal as dictionaries are (in any order), each value compared as printed,
// so that a NaN read back counts as the same.
bool sameRecord(const Value& a, const Value& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.asMap()) {
        const Value* w = b.find(k);
        if (!w || pyfmt::repr(*w) != pyfmt::repr(v)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::int64_t kDevs[] = {7};
    for (std::int64_t polar : {1, 2}) {
        const KitFileRead kit = readKitFile(text, kDevs, 4, polar);
        if (!kit.yieldsKit()) continue;
        std::string again;
        try {
            again = writeKitFile(kit.name, kit.record);
        } catch (const KeyError&) {
            continue;  // a kit without every field has no file form
        }
        const KitFileRead back = readKitFile(again, kDevs, 4, polar);
        if (!back.yieldsKit() || back.name != kit.name || !sameRecord(kit.record, back.record))
            __builtin_trap();
    }
    (void)isOfficialKitText(text);
    return 0;
}
