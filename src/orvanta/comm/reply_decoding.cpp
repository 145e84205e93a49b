/*
 * Decodes one receive from a LAN instrument: isRefusal spots a refusal, and decodeReply turns the
 * bytes into trimmed text, a flag or a big-endian integer according to the reply kind expected. A
 * reply that does not decode throws ExchangeError, named after the Python exception it reads as.
 */
#include "orvanta/comm/reply_decoding.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "orvanta/base/text.hpp"

namespace orvanta::comm {

namespace {

void checkUtf8(std::string_view s) {
    // Replies are plain ASCII nearly always, which one pass over the bytes
    // tells; the decoder then only runs on the rest.
    unsigned char high = 0;
    for (char c : s) high |= static_cast<unsigned char>(c);
    // No byte has its top bit set, so the text is ASCII and therefore valid UTF-8.
    if (high < 0x80) return;
    if (auto why = text::utf8Error(s)) throw ExchangeError("UnicodeDecodeError", *why);
}

std::int64_t bigEndian(std::string_view reply) {
    std::size_t i = 0;
    while (i < reply.size() && reply[i] == '\0') ++i;
    // Leading zero bytes are skipped first, so they never count against the size; more than eight
    // bytes left, or exactly eight with the top bit set, would not fit a signed 64-bit value. For
    // example, "\0\0\x01\x02" leaves two bytes and gives 0x0102 = 258.
    if (reply.size() - i > 8 || (reply.size() - i == 8 && (static_cast<unsigned char>(reply[i]) & 0x80)))
        throw ExchangeError("OverflowError", fmt::format("integer reply of {} bytes does not fit 63 bits", reply.size()));
    std::uint64_t v = 0;
    for (; i < reply.size(); ++i) v = (v << 8) | static_cast<unsigned char>(reply[i]);
    return static_cast<std::int64_t>(v);
}

}  // namespace

bool isRefusal(std::string_view reply) {
    if (reply.empty() || static_cast<unsigned char>(reply.back()) != 0xFF) return false;
    for (std::size_t i = 0; i + 1 < reply.size(); ++i)
        if (reply[i] != '\0') return false;
    return true;
}

std::optional<Value> decodeReply(std::string_view reply, RspType rspType) {
    switch (rspType) {
        case RspType::RSP_STRING:
        case RspType::RSP_LIST: {
            checkUtf8(reply);
            std::string line(text::trim(reply));
            if (line.empty()) return std::nullopt;
            return Value(std::move(line));
        }
        case RspType::RSP_BOOL:
            if (reply.empty()) throw ExchangeError("IndexError", "index out of range");
            return Value(reply[0] != '\0');
        default: return Value(bigEndian(reply));
    }
}

}  // namespace orvanta::comm
