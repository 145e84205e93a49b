// JSON text, as instruments answer it and callers reload it: reading never
// crashes, and what was read writes back as text that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/json.hpp"
#include "orvanta/base/ret_type.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // JSON has no place for a NUL byte as it is (a string holds one escaped):
    // a text holding one is never read, however much of it reads before.
    const bool nul = text.find('\0') != std::string_view::npos;
    orvanta::Value value;
    try {
        value = orvanta::json::loads(text);
        if (nul) __builtin_trap();
    } catch (const orvanta::ValueError&) {
        value = orvanta::Value();
    }
    // Compared as written text: NaN is no value equal to itself.
    const std::string written = orvanta::json::dumps(value);
    if (orvanta::json::dumps(orvanta::json::loads(written)) != written) __builtin_trap();
    // Written as the files are (UTF-8, nothing escaped), a lone surrogate,
    // which has no UTF-8 form, is refused, and nothing else.
    try {
        const std::string plain = orvanta::json::dumps(value, 2, false);
        if (orvanta::json::dumps(orvanta::json::loads(plain)) != written) __builtin_trap();
    } catch (const orvanta::Failure& e) {
        if (std::string_view(e.kind()) != "UnicodeEncodeError") __builtin_trap();
    }

    orvanta::RetType result;
    try {
        result.reload(text);
    } catch (const std::exception&) {
        return 0;
    }
    if (nul) __builtin_trap();
    const std::string json = result.toJson();
    orvanta::RetType again;
    again.reload(json);
    if (again.toJson() != json) __builtin_trap();
    return 0;
}
