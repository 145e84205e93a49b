// Delta-frequency files of the converters: any text reads to a value, to no
// value, or is refused with ValueError; nothing else escapes, and a value
// read prints back as a row that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/tables/delta_freq.hpp"

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        if (auto v = tables::readDeltaTable(text, "SN1")) {
            if (tables::readDeltaTable("SN1\n" + pyfmt::repr(*v) + "\n", "SN1") != v) __builtin_trap();
        }
    } catch (const ValueError&) {
    }
    return 0;
}
