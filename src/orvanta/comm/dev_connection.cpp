#include "orvanta/comm/dev_connection.hpp"

namespace orvanta::comm {

DevConnection::DevConnection() : logger_("Comm") {}

DevConnection::~DevConnection() = default;

}  // namespace orvanta::comm
