// The Lumo's text replies: the temperature-compensation values and a
// chain's read-back. The first bytes choose a layout (chains, ICs per chain,
// an IC order that may point outside it); the rest is the reply. Each reads
// or is refused with the host's own error kinds, and what it reads holds
// together.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/lumo/replies.hpp"

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::vector<std::int64_t> chains(data[0] % 3, 1 + data[1] % 4);
    std::vector<std::int64_t> order;
    // Entries from -2 to 5: an order may point before the first IC as well as past the last.
    for (std::size_t i = 0; i < static_cast<std::size_t>(data[2] % 6); ++i)
        order.push_back(i < size - 3 ? std::int64_t{data[3 + i] % 8} - 2 : 0);
    const std::size_t skip = std::min(size, std::size_t{3} + order.size());
    const std::string_view reply(reinterpret_cast<const char*>(data) + skip, size - skip);

    // A configuration of four zeros per IC; with data[3] odd, one IC short.
    Value config = Value::list();
    for (std::int64_t ics : chains) {
        Value chain = Value::list();
        for (std::int64_t i = 0; i < ics - (data[3] & 1); ++i) chain.push(Value::list({0, 0, 0, 0}));
        config.push(std::move(chain));
    }
    try {
        Value read = lumo::readTCParams(reply, chains, order, config);
        if (read.size() != config.size()) __builtin_trap();
    } catch (const ValueError&) {
    } catch (const Failure&) {
    }
    try {
        const std::int64_t n = chains.empty() ? 0 : chains[0];
        auto groups = lumo::readReadback(reply, n, order);
        if (groups && static_cast<std::int64_t>(groups->size()) != n) __builtin_trap();
    } catch (const ValueError&) {
    } catch (const Failure&) {
    }
    return 0;
}
