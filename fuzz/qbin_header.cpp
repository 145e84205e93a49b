// A header-carrying FPGA image file as the updater reads it before any tag is
// computed: the fixed fields, the regions they point at (cut at the end of
// the file), the JSON header and the device-type digits of the key. Each
// step reads or throws a ValueError/TypeError; none crashes, and every
// region lies inside the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvanta/base/errors.hpp"
#include "orvanta/fpga/image_file.hpp"

using namespace orvanta;

namespace {

bool inside(std::string_view part, std::string_view file) {
    return part.empty() || (part.data() >= file.data() && part.data() + part.size() <= file.data() + file.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    fpga::QbinLayout layout;
    try {
        layout = fpga::qbinLayout(file);
    } catch (const ValueError&) {
        if (size >= 12) __builtin_trap();
        return 0;
    }
    for (std::string_view part : {layout.headerTag, layout.imageTag, layout.headerBytes, layout.image})
        if (!inside(part, file)) __builtin_trap();
    if (layout.headerBytes.size() > layout.headerLength || layout.image.size() > layout.imageLength) __builtin_trap();
    try {
        const fpga::QbinHeader header = fpga::readQbinHeader(layout.headerBytes);
        if (!header.json.isMap()) __builtin_trap();
        if (header.devtypeDigits && header.devtypeDigits->size() < 3 * header.deviceTypes.size()) __builtin_trap();
        if (!header.devtypeDigits && !header.deviceTypes.empty()) __builtin_trap();
    } catch (const ValueError&) {
    } catch (const TypeError&) {
    }
    return 0;
}
