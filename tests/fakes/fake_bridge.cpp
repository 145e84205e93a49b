// A stand-in for the USB-to-SPI bridge library, built by the tests as
// libft4222.so and found through LD_LIBRARY_PATH. It exports the same C
// entry points the core resolves and behaves like bridges with a converter
// module on their SPI bus.
//
// Configuration, read from the environment at every call (so a test script
// may change it between calls):
//   FAKE_BRIDGE_DEVICES       "description|serial|location;..." attached bridges
//   FAKE_BRIDGE_PAYLOAD       hex bytes the module answers with (default 01 02 03 ...),
//                             cut or zero-padded to the room the read request leaves
//   FAKE_BRIDGE_ANSWERS       per command code, the payload in its place: "1020=01040207;1010=020A"
//                             (code and bytes in hex), as a Vesk module answers each query
//   FAKE_BRIDGE_RET_CODE      return code byte of the read acknowledgement (default 0)
//   FAKE_BRIDGE_WRITE_FAULTS  per write acknowledgement, in order: "ok" or "header"
//   FAKE_BRIDGE_READ_FAULTS   per read acknowledgement, in order: "ok", "header" or "cmd_id"
//                             (once a list is used up, acknowledgements are good; the
//                             connection's two-byte probe is a read request too)
//   FAKE_BRIDGE_FAIL          calls that return a non-zero status: "enumerate",
//                             "detail:<index>", "open", "init", "transfer", "close"
//   FAKE_BRIDGE_DELAY_MS      milliseconds each transfer takes, as a slow bus would
//   FAKE_BRIDGE_BEGUN         file that gets "begin <written hex>" as a transfer starts,
//                             before its delay (the trace line comes once it ended)
//   FAKE_BRIDGE_TRACE         file that gets one line per call:
//                             "open <serial>", "init <io> <clock> <cpol> <cpha> <ss>",
//                             "xfer <written hex> <read hex> <end of transaction>",
//                             "uninit", "close"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <time.h>

namespace {

using Dword = std::uint32_t;
using Status = std::uint32_t;

constexpr Status kOk = 0;
constexpr Status kDeviceNotFound = 2;
constexpr Status kDeviceNotOpened = 3;
constexpr Status kIoError = 4;
constexpr Status kInvalidParameter = 6;

struct Device {
    std::string description;
    std::string serial;
    Dword location = 0;
};

struct Handle {
    std::string serial;
    bool initialised = false;
};

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

std::vector<Device> devices() {
    std::vector<Device> out;
    for (const auto& entry : split(env("FAKE_BRIDGE_DEVICES"), ';')) {
        auto f = split(entry, '|');
        if (f.size() != 3) continue;
        out.push_back({f[0], f[1], static_cast<Dword>(std::strtoul(f[2].c_str(), nullptr, 0))});
    }
    return out;
}

bool failing(const std::string& call) {
    for (const auto& f : split(env("FAKE_BRIDGE_FAIL"), ','))
        if (f == call) return true;
    return false;
}

std::string hex(const std::uint8_t* b, std::size_t n) {
    std::string out;
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", b[i]);
        out += buf;
    }
    return out.empty() ? "-" : out;
}

void trace(const std::string& line) {
    std::string path = env("FAKE_BRIDGE_TRACE");
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// The next entry of a fault list; each list is consumed once per process.
std::string nextFault(const char* name, std::size_t& used) {
    auto list = split(env(name), ',');
    return used < list.size() ? list[used++] : "ok";
}

std::size_t writeFaultsUsed = 0;
std::size_t readFaultsUsed = 0;
int lastCmdId = -1;

std::vector<std::uint8_t> payload(int cmdId) {
    std::string h = env("FAKE_BRIDGE_PAYLOAD");
    for (const auto& entry : split(env("FAKE_BRIDGE_ANSWERS"), ';')) {
        auto f = split(entry, '=');
        if (f.size() == 2 && static_cast<int>(std::strtoul(f[0].c_str(), nullptr, 16)) == cmdId) {
            h = f[1];
            if (h.empty()) return {};
        }
    }
    std::vector<std::uint8_t> out;
    if (h.empty()) {
        for (int i = 1; i < 256; ++i) out.push_back(static_cast<std::uint8_t>(i));
        return out;
    }
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::strtoul(h.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// What the converter module clocks back while `w` is clocked out.
void answer(const std::uint8_t* w, std::uint8_t* r, std::size_t n) {
    std::memset(r, 0, n);
    bool readRequest = n >= 2 && w[0] == 0x00 && w[1] == 0x2F;
    std::string fault = readRequest ? nextFault("FAKE_BRIDGE_READ_FAULTS", readFaultsUsed)
                                    : nextFault("FAKE_BRIDGE_WRITE_FAULTS", writeFaultsUsed);
    std::uint8_t head[2] = {0xF0, 0xF0};
    if (fault == "header") head[0] = head[1] = 0xFF;
    for (std::size_t i = 0; i < n && i < 2; ++i) r[i] = head[i];
    if (!readRequest) {
        lastCmdId = n >= 2 ? (w[0] | (w[1] << 8)) : (n ? w[0] : -1);
        return;
    }
    int id = lastCmdId < 0 ? 0 : lastCmdId;
    if (fault == "cmd_id") id ^= 0x0101;
    std::uint8_t rest[4] = {static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8),
                            static_cast<std::uint8_t>(std::strtoul(env("FAKE_BRIDGE_RET_CODE").c_str(), nullptr, 0)),
                            0};
    for (std::size_t i = 2; i < n && i < 6; ++i) r[i] = rest[i - 2];
    auto p = payload(lastCmdId);
    for (std::size_t i = 6; i < n && i - 6 < p.size(); ++i) r[i] = p[i - 6];
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) Status FT_CreateDeviceInfoList(Dword* count) {
    if (!count) return kInvalidParameter;
    if (failing("enumerate")) return kIoError;
    *count = static_cast<Dword>(devices().size());
    return kOk;
}

__attribute__((visibility("default"))) Status FT_GetDeviceInfoDetail(Dword index, Dword* flags, Dword* type,
                                                                     Dword* id, Dword* location, char* serial,
                                                                     char* description, void** handle) {
    if (failing("detail:" + std::to_string(index))) return kIoError;
    auto all = devices();
    if (index >= all.size()) return kDeviceNotFound;
    const Device& d = all[index];
    if (flags) *flags = 0;
    if (type) *type = 12;
    if (id) *id = 0x0403601C;
    if (location) *location = d.location;
    if (serial) std::snprintf(serial, 16, "%s", d.serial.c_str());
    if (description) std::snprintf(description, 64, "%s", d.description.c_str());
    if (handle) *handle = nullptr;
    return kOk;
}

__attribute__((visibility("default"))) Status FT_OpenEx(void* arg, Dword how, void** handle) {
    if (!arg || !handle || how != 1) return kInvalidParameter;
    std::string serial(static_cast<const char*>(arg));
    trace("open " + serial);
    if (failing("open")) return kDeviceNotOpened;
    for (const auto& d : devices()) {
        if (d.serial == serial) {
            *handle = new Handle{serial};
            return kOk;
        }
    }
    return kDeviceNotFound;
}

__attribute__((visibility("default"))) Status FT_Close(void* handle) {
    if (!handle) return kInvalidParameter;
    trace("close");
    delete static_cast<Handle*>(handle);
    return failing("close") ? kIoError : kOk;
}

__attribute__((visibility("default"))) Status FT4222_UnInitialize(void* handle) {
    if (!handle) return kInvalidParameter;
    trace("uninit");
    return kOk;
}

__attribute__((visibility("default"))) Status FT4222_SPIMaster_Init(void* handle, int ioLine, int clock, int cpol,
                                                                    int cpha, std::uint8_t ssMap) {
    if (!handle) return kInvalidParameter;
    std::ostringstream line;
    line << "init " << ioLine << ' ' << clock << ' ' << cpol << ' ' << cpha << ' ' << int(ssMap);
    trace(line.str());
    if (failing("init")) return kIoError;
    static_cast<Handle*>(handle)->initialised = true;
    return kOk;
}

__attribute__((visibility("default"))) Status FT4222_SPIMaster_SingleReadWrite(void* handle, std::uint8_t* read,
                                                                               std::uint8_t* write,
                                                                               std::uint16_t size,
                                                                               std::uint16_t* transferred,
                                                                               int endTransaction) {
    if (!handle || !read || !write || !transferred) return kInvalidParameter;
    if (!static_cast<Handle*>(handle)->initialised) return kDeviceNotOpened;
    if (failing("transfer")) {
        trace("xfer " + hex(write, size) + " failed " + std::to_string(endTransaction));
        *transferred = 0;
        return kIoError;
    }
    if (const std::string begun = env("FAKE_BRIDGE_BEGUN"); !begun.empty()) {
        if (FILE* f = std::fopen(begun.c_str(), "a")) {
            std::fprintf(f, "begin %s\n", hex(write, size).c_str());
            std::fclose(f);
        }
    }
    if (const long ms = std::strtol(env("FAKE_BRIDGE_DELAY_MS").c_str(), nullptr, 10); ms > 0) {
        timespec t{ms / 1000, (ms % 1000) * 1000000};
        while (nanosleep(&t, &t) != 0) {
        }
    }
    answer(write, read, size);
    trace("xfer " + hex(write, size) + " " + hex(read, size) + " " + std::to_string(endTransaction));
    *transferred = size;
    return kOk;
}

}  // extern "C"
