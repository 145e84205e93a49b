// Scan entries as scanners, the service and a web host hand them over, and
// discovery replies as anything on the segment may send them: reading never
// crashes, and an entry read writes back in a form that reads the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvanta/comm/scan_entry.hpp"

using namespace orvanta::comm;

namespace {
void checkRoundTrip(const ScanEntry& e) {
    auto again = readScanEntry(formatScanEntry(e));
    if (!again || again->sn != e.sn || again->address != e.address || again->devType != e.devType || again->dfu != e.dfu)
        __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto e = readScanEntry(text)) checkRoundTrip(*e);
    if (auto e = readDiscoveryReply(text)) {
        if (!isIPv4Address(e->address)) __builtin_trap();
        checkRoundTrip(*e);
    }
    isIPv4Address(text);
    return 0;
}
