// The pattern generator's CSV conversion: any bytes read to the text of a
// nested list of integers or are refused with ValueError (UnicodeDecodeError
// for bytes that are not UTF-8); nothing else escapes, and the text holds
// only brackets, separators and decimal integers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvanta/base/errors.hpp"
#include "orvanta/ptngen/csv_convert.hpp"

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const std::string out = ptngen::csvToNestedList(text);
        int depth = 0;
        for (char c : out) {
            if (c == '[') ++depth;
            else if (c == ']') --depth;
            else if (!(c == ',' || c == ' ' || c == '-' || (c >= '0' && c <= '9'))) __builtin_trap();
            if (depth < 0 || depth > 2) __builtin_trap();
        }
        if (depth != 0 || out.front() != '[') __builtin_trap();
    } catch (const ValueError&) {
    } catch (const Failure& f) {
        if (std::string_view(f.kind()) != "UnicodeDecodeError") __builtin_trap();
    }
    return 0;
}
