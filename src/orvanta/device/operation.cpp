#include "orvanta/device/operation.hpp"

#include <string>

namespace orvanta::device {

RetType runOperation(Device& d, const Operation& row, const Value& args) {
    for (Operation::Guard guard : row.guards) {
        if (!guard) continue;
        if (std::optional<RetType> refused = guard(d, args)) {
            if (refused->msg) d.logger().log(log::ERROR, *refused->msg);
            return std::move(*refused);
        }
    }
    RetType reply = d.callKey(row.key, row.format ? row.format(args) : args);
    if (!reply.isOk()) {
        if (row.failCode == RetCode::OK) return reply;
        if (reply.msg) d.logger().log(log::ERROR, std::string(row.failMessage) + ": " + *reply.msg);
        return RetType(row.failCode, std::string(row.failMessage));
    }
    return row.read ? row.read(std::move(reply)) : reply;
}

}  // namespace orvanta::device
