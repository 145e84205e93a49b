/*
 * Runs one operation described by a table row. Guards run first, then the arguments are formatted
 * and the row's key is called. A failure is then turned into the row's code and message; a success
 * goes through its reader.
 */
#include "orvanta/device/operation.hpp"

#include <string>

namespace orvanta::device {

RetType runOperation(Device& d, const Operation& row, const Value& args) {
    // The first guard that returns a result ends the operation with that result, and its message
    // is logged. Empty guards are skipped.
    for (Operation::Guard guard : row.guards) {
        if (!guard) continue;
        if (std::optional<RetType> refused = guard(d, args)) {
            if (refused->msg) d.logger().log(log::ERROR, *refused->msg);
            return std::move(*refused);
        }
    }
    const Value keyArg = row.format ? row.format(args) : args;
    if (row.note) row.note(d, args, keyArg);
    RetType reply = d.callKey(row.key, keyArg);
    if (!reply.isOk()) {
        if (row.failText) {
            std::string message = row.failText(args, reply);
            d.logger().log(log::ERROR, message);
            // A failCode of OK keeps the call's own failure, after failText has been logged.
            if (row.failCode == RetCode::OK) return reply;
            return RetType(row.failCode, std::move(message));
        }
        if (row.failCode == RetCode::OK) return reply;
        if (reply.msg) d.logger().log(log::ERROR, std::string(row.failMessage) + ": " + *reply.msg);
        return RetType(row.failCode, std::string(row.failMessage));
    }
    // When both are set, readOn wins over read.
    if (row.readOn) return row.readOn(d, args, std::move(reply));
    return row.read ? row.read(std::move(reply)) : reply;
}

}  // namespace orvanta::device
