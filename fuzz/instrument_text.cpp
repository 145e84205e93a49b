// Text answers of instruments read as numbers: firmware versions, a cell's
// operating status, and the integer and real forms behind them. Each reads or
// refuses without crashing, and a number read prints back as text that reads
// as the same number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/ver.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/vornet/cell_status.hpp"

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto n = pyfmt::parseInt(text)) {
        if (pyfmt::parseInt(pyfmt::repr(*n)) != n) __builtin_trap();
    }
    if (auto d = pyfmt::parseFloat(text); d && !std::isnan(*d)) {
        if (pyfmt::parseFloat(pyfmt::repr(*d)) != d) __builtin_trap();
    }
    VER ver(text);
    VER again(ver.str());
    (void)(ver < again);
    // A field that is no integer is refused as the host's int() refuses it.
    try {
        vornet::decodeOperatingStatus(text);
    } catch (const ValueError&) {
    }
    return 0;
}
