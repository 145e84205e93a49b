#include "orvanta/comm/connection_table.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <fstream>

namespace orvanta::comm {

bool establishedTo(const std::string& host, int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    bool found = false;
    while (std::getline(table, line)) {
        char local[64], remote[64];
        unsigned state = 0;
        if (std::sscanf(line.c_str(), " %*[^:]: %63s %63s %x", local, remote, &state) != 3) continue;
        unsigned addr = 0, rport = 0;
        if (std::sscanf(remote, "%x:%x", &addr, &rport) != 2) continue;
        // The kernel prints the address as the 32-bit word it stores, in
        // network order, so it goes back into s_addr unchanged.
        in_addr a{};
        a.s_addr = addr;
        if (a.s_addr == 0 && rport == 0) continue;  // no remote end (listening)
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a, text, sizeof text);
        if (host == text && static_cast<int>(rport) == port && state == 1 /* ESTABLISHED */) found = true;
    }
    return found;
}

}  // namespace orvanta::comm
