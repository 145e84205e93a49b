// The replies of a LAN instrument, as one receive brings them: the refusal
// byte, and the decoding of a reply for the kind its command expects.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/value.hpp"

namespace orvanta::comm {

// A reply or command that cannot be handled: not a socket fault, so the
// socket stays open. `kind` is the Python exception it reads as.
struct ExchangeError : Failure {
    ExchangeError(const char* kind, const std::string& text) : Failure(kind, text) {}
};

// The lone 0xFF (after any 0x00 bytes) with which an instrument refuses a command.
bool isRefusal(std::string_view reply);

// One receive decoded for its reply kind, once the refusal byte is ruled
// out: the stripped text (nullopt when only blanks are left, so the exchange
// reads again), a flag from the first byte, or a big-endian integer. Throws
// for a reply that does not decode.
std::optional<Value> decodeReply(std::string_view reply, RspType rspType);

}  // namespace orvanta::comm
