// The web-mode source of the table stores: a table database reached through
// its REST client, and the one exception of that path.
#pragma once

#include <stdexcept>
#include <string>

#include "orvanta/base/ret_type.hpp"

namespace orvanta::tables {

// A table-database request that failed (ERROR_DB_SERVER: no usable answer;
// ERROR_DB_FEEDBACK: the service reported an error). It carries the result
// its catcher returns; its text is that result's message.
class TableDbError : public std::runtime_error {
public:
    TableDbError(RetCode code, const std::string& msg) : std::runtime_error(msg), ret_(code, msg) {}
    const RetType& ret() const noexcept { return ret_; }

private:
    RetType ret_;
};

}  // namespace orvanta::tables
