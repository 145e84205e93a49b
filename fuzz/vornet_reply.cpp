// The Vornet cell's text replies: the IC mode ("QUERY_TDD"), the register
// read-back ("QUERY_MODULE_CH_CONFIG") and the operating status
// ("STAT:OPER?"). The first byte chooses how many ICs the read-back must
// fill; the rest is the reply, given to every reader. Each reads or is
// refused with the host's own error kind, and what it reads holds together.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvanta/base/errors.hpp"
#include "orvanta/vornet/cell_status.hpp"
#include "orvanta/vornet/replies.hpp"

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t ics = data[0] % 4;
    const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string name;
    if (auto mode = vornet::icModeOfReply(reply, name)) {
        if (name.empty() || static_cast<std::int64_t>(*mode) < 0 || static_cast<std::int64_t>(*mode) > 3) __builtin_trap();
    }
    try {
        auto values = vornet::moduleConfigValues(reply, ics);
        if (values && (values->size() % vornet::kIcRegisters != 0 || values->size() < ics * vornet::kIcRegisters))
            __builtin_trap();
    } catch (const ValueError&) {
    }
    try {
        auto status = vornet::decodeOperatingStatus(reply);
        if (status) {
            const Value* pdet = status->find(std::string_view("pdet"));
            const Value* h = pdet ? pdet->find(std::string_view("horizon")) : nullptr;
            const Value* t = status->find(std::string_view("temperature"));
            if (!h || h->size() != 4 || !t || !t->isFloat()) __builtin_trap();
        }
    } catch (const ValueError&) {
    }
    return 0;
}
