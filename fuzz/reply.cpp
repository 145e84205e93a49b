// One receive from a LAN instrument, decoded as every reply kind and as the
// escaped text some replies carry: each either decodes or throws what the
// exchange turns into an error result; none crashes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "orvanta/comm/reply_decoding.hpp"
#include "orvanta/comm/unicode_escape.hpp"

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    for (RspType kind : {RspType::RSP_STRING, RspType::RSP_INT, RspType::RSP_BOOL, RspType::RSP_LIST}) {
        try {
            comm::decodeReply(reply, kind);
        } catch (const std::exception&) {
        }
    }
    try {
        comm::decodeUnicodeEscape(reply);
    } catch (const std::exception&) {
    }
    return 0;
}
