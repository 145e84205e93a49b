// Text replies of the up/down converters: frequency bounds, status fields,
// the LO setting's status and the reference configuration. Each reads or is
// refused with the host's own error kinds, never anything else, and what it
// reads holds together.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvanta/base/errors.hpp"
#include "orvanta/converter/replies.hpp"

using namespace orvanta;

namespace {

template <class F>
void refusedCleanly(F&& read) {
    try {
        read();
    } catch (const ValueError&) {
    } catch (const TypeError&) {
    } catch (const Failure&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    refusedCleanly([&] {
        auto [lo, hi] = converter::readFreqBounds(text);
        if (!lo.isFloat() || !hi.isFloat()) __builtin_trap();
    });
    refusedCleanly([&] {
        Value v = converter::readStatusReply(text);
        if (v.isList()) {
            if (v.asList().size() < 2) __builtin_trap();
            for (const auto& n : v.asList())
                if (!n.isInt()) __builtin_trap();
        } else if (!v.isInt()) {
            __builtin_trap();
        }
    });
    refusedCleanly([&] { (void)converter::readSetStatus(text); });
    refusedCleanly([&] {
        Value v = converter::readRefConfig(text);
        if (!v.isList() || v.asList().size() != 2) __builtin_trap();
        const std::int64_t source = v.asList()[0].asInt(), index = v.asList()[1].asInt();
        if (source < 0 || source > 1 || index < 0 || index > 2 || (source == 1 && index > 1)) __builtin_trap();
    });
    return 0;
}
