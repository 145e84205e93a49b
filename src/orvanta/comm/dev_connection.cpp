#include "orvanta/comm/dev_connection.hpp"

#include "orvanta/base/log_names.hpp"

namespace orvanta::comm {

DevConnection::DevConnection() : logger_(log::names::kComm) {}

DevConnection::~DevConnection() = default;

}  // namespace orvanta::comm
