// LAN discovery: from every IPv4 address of an up interface, one broadcast of
// the discovery query, then the instruments' answers within a fixed window.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvanta/comm/scanner.hpp"

namespace orvanta::comm {

// One IPv4 address of a network interface, as the interface listing gives it.
struct NicAddress {
    std::string address;
    // nullopt when the platform gave no state for the interface.
    std::optional<bool> up;
    // The whole address record, for the log.
    std::string record;
};

// Lists every IPv4 address of every interface, in the platform's order.
using NicLister = std::function<std::vector<NicAddress>()>;

// The host's own interfaces, through getifaddrs.
std::vector<NicAddress> listHostNics();

class LANScanner : public DevScanner {
public:
    static constexpr int SRC_PORT = 7025;
    static constexpr double RECV_TIMEOUT[2] = {2, 0.6};
    static constexpr int BUF_SIZE = 256;
    static constexpr const char* BROADCAST_IP = "255.255.255.255";
    static constexpr int BROADCAST_PORT = 5025;
    static constexpr const char* cmd = "IP? \n\r";

    explicit LANScanner(NicLister lister = listHostNics);

    RetType scan() override { return scan(ScanMode::SCAN_NORMAL); }
    RetType scan(ScanMode scanMode);

    // Address text to up flag, skipping loopback and link-local addresses.
    std::vector<std::pair<std::string, bool>> getNICs();

    // One discovery task: binds to (bindIP, bindPort), broadcasts the query
    // and listens for scanCount slices. Entries go to the shared list only.
    RetType udpScanning(const std::string& bindIP, int bindPort, int scanCount);

    double slice() const { return slice_; }
    void setNicLister(NicLister lister);

private:
    // udpScanning's task, ended early once `stop` is set; sets it itself when
    // the host asks its own thread to stop.
    RetType listen(const std::string& bindIP, int bindPort, int scanCount, std::atomic<bool>& stop);

    // Keeps a datagram as an entry when it is one; logs why not otherwise.
    void takeReply(const std::string& bindIP, const std::string& sender, std::string data);

    double slice_;
    NicLister lister_;
};

}  // namespace orvanta::comm
