// Command-shaped operations as rows: most device operations check their
// arguments, send one key with an argument made from them, read the reply
// and map a failure to their own code. A row states those pieces once and
// runOperation() runs them, so a family's table reads like the manual of its
// instrument; what an operation computes stays hand-written beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/device/device.hpp"

namespace orvanta::device {

struct Operation {
    // A refusal made before anything is sent (logged by runOperation), or
    // nullopt to go on. Guards run in their order; the first refusal wins.
    using Guard = std::optional<RetType> (*)(const Device& d, const Value& args);
    // The key's argument from the operation's arguments (none: the key alone).
    using Format = Value (*)(const Value& args);
    // The result made from a reply that came back OK.
    using Read = RetType (*)(RetType reply);
    // The same, for a reader that also needs the device (its web mode, its
    // logger) or the operation's arguments; used instead of `read` when set.
    using ReadOn = RetType (*)(const Device& d, const Value& args, RetType reply);
    // A line written just before the exchange, once every guard has passed
    // (a debug line of what goes out): the operation's arguments and the key's.
    using Note = void (*)(const Device& d, const Value& args, const Value& keyArg);
    // A failed exchange's message from the operation's arguments and the
    // exchange's result (its code, for one); see failCode.
    using FailText = std::string (*)(const Value& args, const RetType& reply);

    std::string_view key;
    Format format = nullptr;  // none: the arguments go out as they are
    Read read = nullptr;      // none: the reply is the result
    Guard guards[3] = {nullptr, nullptr, nullptr};
    // With a code other than OK, a failed exchange answers this code and
    // message (the exchange's own message is logged); with OK it is handed
    // back unchanged. A failText replaces the fixed message: it is logged at
    // error level and, with a code other than OK, answered with that code.
    RetCode failCode = RetCode::OK;
    std::string_view failMessage = {};
    FailText failText = nullptr;
    ReadOn readOn = nullptr;
    Note note = nullptr;
};

// Runs one row on a device: guards, argument, note, the key's exchange, the
// reader.
RetType runOperation(Device& d, const Operation& row, const Value& args = Value());

}  // namespace orvanta::device
