#include "orvanta/comm/lan_scanner.hpp"

#include "orvanta/base/text.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/comm/waits.hpp"

namespace orvanta::comm {

namespace {

using Clock = std::chrono::steady_clock;

std::string addressText(const sockaddr* sa) {
    if (sa == nullptr || sa->sa_family != AF_INET) return {};
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
    return buf;
}

std::string optionalAddressRepr(const sockaddr* sa) {
    std::string text = addressText(sa);
    return text.empty() ? "None" : pyfmt::reprText(text);
}

// Closes the socket on every path out of a discovery task.
class Socket {
public:
    Socket() = default;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    void reset(int fd) { fd_ = fd; }

private:
    int fd_ = -1;
};

[[noreturn]] void throwOsError(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// How often the waiting caller asks the host whether to stop.
constexpr auto kStopCheck = std::chrono::milliseconds(25);

// The scan's worker threads. The host runs its signal handlers on the
// caller's thread only, and a wait for threads is no call a signal cuts
// short: the caller waits in short steps and asks the host between them. A
// stop is handed to the workers, which end within a slice; every worker is
// joined before the scan's state goes, whichever way the scan ends.
class Workers {
public:
    explicit Workers(std::atomic<bool>& stop) : stop_(stop) {}
    ~Workers() {
        stop_ = true;
        // A destructor may not throw: should a join fail, the thread is let
        // go rather than the process ended.
        for (auto& t : threads_) {
            if (!t.joinable()) continue;
            try {
                t.join();
            } catch (const std::system_error&) {
                t.detach();
            }
        }
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Throws std::system_error when no thread is to be had.
    template <class F>
    void start(F task) {
        std::lock_guard lock(mutex_);
        threads_.emplace_back([this, task] {
            task();
            std::lock_guard done(mutex_);
            --running_;
            finished_.notify_all();
        });
        ++running_;
    }

    void waitAll() {
        std::unique_lock lock(mutex_);
        while (!finished_.wait_for(lock, kStopCheck, [this] { return running_ == 0; })) {
            if (stop_) continue;
            lock.unlock();
            const bool asked = base::interruptRequested();
            lock.lock();
            if (asked) stop_ = true;
        }
    }

private:
    std::atomic<bool>& stop_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::size_t running_ = 0;
    std::vector<std::thread> threads_;
};


}  // namespace

std::vector<NicAddress> listHostNics() {
    std::vector<NicAddress> out;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return out;
    for (ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        NicAddress nic;
        nic.address = addressText(a->ifa_addr);
        nic.up = (a->ifa_flags & IFF_UP) != 0;
        const sockaddr* peer = (a->ifa_flags & IFF_POINTOPOINT) ? a->ifa_dstaddr : nullptr;
        const sockaddr* bcast = (a->ifa_flags & IFF_BROADCAST) ? a->ifa_broadaddr : nullptr;
        nic.record = "snicaddr(family=<AddressFamily.AF_INET: 2>, address=" + pyfmt::reprText(nic.address) +
                     ", netmask=" + optionalAddressRepr(a->ifa_netmask) +
                     ", broadcast=" + optionalAddressRepr(bcast) + ", ptp=" + optionalAddressRepr(peer) + ")";
        out.push_back(std::move(nic));
    }
    freeifaddrs(all);
    return out;
}

LANScanner::LANScanner(NicLister lister) : DevScanner(DevInterface::LAN), slice_(0.1), lister_(std::move(lister)) {}

void LANScanner::setNicLister(NicLister lister) { lister_ = lister ? std::move(lister) : NicLister(listHostNics); }

std::vector<std::pair<std::string, bool>> LANScanner::getNICs() {
    std::vector<std::pair<std::string, bool>> nics;
    for (const auto& nic : lister_()) {
        // Substring tests on purpose: any address text holding these is skipped.
        if (nic.address.find("127.0.0.1") != std::string::npos) continue;
        if (nic.address.find("169.254") != std::string::npos) continue;
        // An interface without a known state is not broadcast from.
        const bool up = nic.up.value_or(false);
        logger_.debug("[{}] {}", up ? "UP" : "DOWN", nic.record);
        auto it = std::find_if(nics.begin(), nics.end(), [&](const auto& p) { return p.first == nic.address; });
        if (it != nics.end())
            it->second = up;
        else
            nics.emplace_back(nic.address, up);
    }
    return nics;
}

RetType LANScanner::scan(ScanMode scanMode) {
    logger_.info("Scan LAN");
    recvQueue_.clear();
    const auto mode = static_cast<std::size_t>(scanMode);
    // No listening window is defined for skipping; nothing is probed.
    if (mode >= std::size(RECV_TIMEOUT)) return RetType::ok(recvQueue_.toValue());
    // 0.6 / 0.1 is just below 6 in doubles: the fast window is 5 slices.
    const int scanCount = static_cast<int>(RECV_TIMEOUT[mode] / slice_);

    const auto nics = getNICs();
    std::vector<std::string> down;
    struct Task {
        std::string address;
        int port;
        RetType result;
    };
    std::vector<Task> tasks;
    for (std::size_t i = 0; i < nics.size(); ++i) {
        if (nics[i].second)
            tasks.push_back({nics[i].first, SRC_PORT + static_cast<int>(i), RetType()});
        else
            down.push_back(nics[i].first);
    }

    // Every address listens at the same time, so the scan lasts one window
    // whatever the number of interfaces.
    std::atomic<bool> stop{false};
    {
        Workers workers(stop);
        log::handOver();  // what led to the scan goes out before the workers' records
        for (auto& t : tasks) {
            if (stop) break;
            auto run = [this, &t, scanCount, &stop] { t.result = listen(t.address, t.port, scanCount, stop); };
            try {
                workers.start(run);
            } catch (const std::system_error& e) {
                // No thread to be had: this address is searched on the caller's
                // thread instead of being dropped.
                logger_.exception("[" + t.address + "] No worker thread for the scan", e);
                run();
            }
        }
        workers.waitAll();
    }

    for (auto& t : tasks) {
        if (!t.result.isOk()) {
            // Entries found through the other interfaces travel with the error.
            t.result.data = recvQueue_.toValue();
            return t.result;
        }
    }
    RetType ret = RetType::ok(recvQueue_.toValue());
    if (ret.data.asList().empty() && !down.empty()) {
        std::string list = "[";
        for (std::size_t i = 0; i < down.size(); ++i) {
            if (i) list += ", ";
            list += pyfmt::reprText(down[i]);
        }
        ret.msg = "Down interfaces: " + list + "]";
    }
    return ret;
}

RetType LANScanner::udpScanning(const std::string& bindIP, int bindPort, int scanCount) {
    std::atomic<bool> stop{false};
    return listen(bindIP, bindPort, scanCount, stop);
}

RetType LANScanner::listen(const std::string& bindIP, int bindPort, int scanCount, std::atomic<bool>& stop) {
    RetType ret;
    const std::string where = bindIP + ":" + pyfmt::repr(bindPort);
    Socket sock;
    try {
        try {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) throwOsError("socket");
            sock.reset(fd);
            const int one = 1;
            if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) throwOsError("SO_BROADCAST");
            if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) throwOsError("SO_REUSEADDR");
#ifdef __linux__
            if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) throwOsError("SO_REUSEPORT");
#endif
            const auto sliceUs = static_cast<long>(slice_ * 1e6);
            timeval tv{sliceUs / 1000000, sliceUs % 1000000};
            if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) throwOsError("SO_RCVTIMEO");

            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(static_cast<std::uint16_t>(bindPort));
            if (bindPort < 0 || bindPort > 65535 || inet_pton(AF_INET, bindIP.c_str(), &local.sin_addr) != 1) {
                errno = EINVAL;
                throwOsError("bind address");
            }
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) throwOsError("bind");

            sockaddr_in dest{};
            dest.sin_family = AF_INET;
            dest.sin_port = htons(BROADCAST_PORT);
            inet_pton(AF_INET, BROADCAST_IP, &dest.sin_addr);
            const std::string_view query(cmd);
            if (::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) !=
                static_cast<ssize_t>(query.size()))
                throwOsError("sendto");
        } catch (const std::system_error& e) {
            ret = RetType::error(RetCode::ERROR_SOCKET,
                                 "UDP bind error with " + where + ", please check RJ45 cable or network settings");
            logger_.exception(*ret.msg, e);
            return ret;
        }
    } catch (const std::exception& e) {
        ret = RetType::error(RetCode::ERROR_SOCKET, "UDP creation error with " + where);
        logger_.exception(*ret.msg, e);
        return ret;
    }

    // Replies are read in slices until the window ends, all of them: a busy
    // network does not cut the list short, however many answer.
    bool found = false;
    const auto start = Clock::now();
    const auto sliceLen = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(slice_));
    try {
        for (int k = 0; k < scanCount; ++k) {
            const auto sliceEnd = start + sliceLen * (k + 1);
            bool gotOne = false;
            while (true) {
                if (stop) throw Interrupted();
                const auto now = Clock::now();
                if (now >= sliceEnd) break;
                const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(sliceEnd - now);
                timespec ts{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
                pollfd pfd{sock.fd(), POLLIN, 0};
                const int rc = ::ppoll(&pfd, 1, &ts, nullptr);
                if (rc < 0) {
                    if (errno == EINTR) {
                        resumeOrStop();
                        continue;
                    }
                    throwOsError("poll");
                }
                if (rc == 0) break;
                char buf[BUF_SIZE];
                sockaddr_in from{};
                socklen_t fromLen = sizeof from;
                const ssize_t n =
                    ::recvfrom(sock.fd(), buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                    throwOsError("recvfrom");
                }
                gotOne = true;
                found = true;
                takeReply(bindIP, addressText(reinterpret_cast<const sockaddr*>(&from)),
                          std::string(buf, static_cast<std::size_t>(n)));
            }
            if (!gotOne && (k == 0 || k == scanCount - 1))
                logger_.debug("[{}] UDP Timeout at the count: {:2d}", bindIP, k);
        }
    } catch (const Interrupted&) {
        // The caller asked to stop, on this thread or on the one waiting for
        // it: every other address ends its window too.
        stop = true;
        ret = stoppedResult(RetCode::ERROR_SOCKET, "UDP scan");
        logger_.warning("[{}] {}", bindIP, *ret.msg);
    } catch (const std::exception& e) {
        ret = RetType::error(RetCode::ERROR_SOCKET, "UDP recv error");
        logger_.exception(*ret.msg, e);
    }
    if (!found) logger_.debug("[{}] Found nothing", bindIP);
    return ret;
}

void LANScanner::takeReply(const std::string& bindIP, const std::string& sender, std::string data) {
    logger_.info("[{}] Recv info from: {}", bindIP, sender);
    // Anyone on the LAN can answer on the port: a stray datagram is dropped
    // here and never spoils the entries of the instruments.
    if (!text::isValidUtf8(data)) {
        logger_.warning("[{}] Skipped a reply from {} that is not UTF-8 text: {}", bindIP, sender,
                        pyfmt::repr(Value::bytes(data)));
        return;
    }
    while (!data.empty() && data.back() == '\0') data.pop_back();
    auto entry = readDiscoveryReply(data);
    if (!entry) {
        logger_.warning("[{}] Skipped a malformed reply from {}: {}", bindIP, sender, pyfmt::reprText(data));
        return;
    }
    found(std::move(*entry));
}

}  // namespace orvanta::comm
