// Communication service of web mode: no scanners and no transports, one web
// connection per serial number, all relaying to the host's callback.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "orvanta/comm/web_connection.hpp"

namespace orvanta::comm {

class VYXWebCommService {
public:
    VYXWebCommService(WebCallback webCallback, std::string webClientId);

    // Only connections created afterwards get the new callback.
    void setWebCallback(WebCallback webCallback);
    // Always a new connection, also for a known serial number; a device that
    // holds the previous one keeps using it with its own callback.
    std::shared_ptr<WebConn> initDeviceConn(const std::string& sn);

    const WebCallback& webCallback() const { return webCallback_; }
    const std::string& webClientId() const { return webClientId_; }
    const std::map<std::string, std::shared_ptr<WebConn>>& devConn() const { return devConn_; }

private:
    WebCallback webCallback_;
    std::string webClientId_;
    std::map<std::string, std::shared_ptr<WebConn>> devConn_;
};

}  // namespace orvanta::comm
