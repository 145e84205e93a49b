/*
 * Creates web connections that share this service's callback and client id, and records each one
 * under its serial number.
 */
#include "orvanta/comm/web_comm_service.hpp"

namespace orvanta::comm {

VYXWebCommService::VYXWebCommService(WebCallback webCallback, std::string webClientId)
    : webCallback_(std::move(webCallback)), webClientId_(std::move(webClientId)) {}

void VYXWebCommService::setWebCallback(WebCallback webCallback) { webCallback_ = std::move(webCallback); }

std::shared_ptr<WebConn> VYXWebCommService::initDeviceConn(const std::string& sn) {
    auto conn = std::make_shared<WebConn>(sn, webCallback_, webClientId_);
    // A second call for the same sn replaces the map entry, so devConn_ holds only the newest
    // connection.
    devConn_[sn] = conn;
    return conn;
}

}  // namespace orvanta::comm
